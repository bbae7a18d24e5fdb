#include "process/match/aligned_input.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "common/cli.h"
#include "common/failure.h"
#include "host/subprocess.h"
#include "process/match/aligned_threads.h"

namespace fxhost {

namespace {

// The frames near either end of IN1 left out of the comparison: beyond the
// fractional-delay filter's reach (kDelayReach), and beyond the rate
// converter's (about 143 frames at a ratio near 1), so that both leave the
// same frames compared.
constexpr int kReach = 160;
static_assert(kReach >= kDelayReach, "the compared frames must lie beyond the filter's reach");

// The rate converter's warm-up before the first frame asked for: enough for
// its filter to be filled with IN1's own frames there.
constexpr int kWarmUp = 256;
// IN1 frames read into the converter at a time.
constexpr int64_t kChunk = 4096;

}  // namespace

int ResamplerReach() { return kReach; }
int MaxRateConvertedChannels() { return 128; }

int AlignmentThreads() {
  if (const char* text = std::getenv("FXHOST_THREADS")) {
    const long n = std::strtol(text, nullptr, 10);
    if (n >= 1) return static_cast<int>(std::min<long>(n, 64));
  }
  return std::clamp(AvailableProcessors(), 1, 8);
}

double ReachOf(const Alignment& alignment) {
  if (!alignment.resample) return 0;
  return kReach * std::max(1.0, alignment.Step());
}

void FailAligningOutOfMemory(const InputFile& file, bool resampled, long block) {
  Fail(kExitUsage, std::string("out of memory for --match's ") +
                       (resampled ? "resampler of " : "shifted copy of ") + file.path() + " (" +
                       std::to_string(file.info().channels) + " channels, blocks of " +
                       std::to_string(block) + " frames); use a smaller --block");
}

struct AlignedInput::Converter {
  SRC_STATE* state = nullptr;
  double ratio = 1.0;  // output frames per input frame, as libsamplerate counts
  ~Converter() {
    if (state != nullptr) src_delete(state);
  }
};

AlignedInput::AlignedInput(InputFile* file, const Alignment& alignment)
    : file_(file), alignment_(alignment), channels_(file->info().channels) {
  alignment_.gains.resize(static_cast<size_t>(channels_), 1.0);
  if (!alignment_.resample) return;
  if (alignment_.rate == 1.0) {
    delay_ = std::make_unique<FractionalDelay>(file, alignment_.offset, alignment_.drift);
    return;
  }
  converter_ = std::make_unique<Converter>();
  int error = 0;
  converter_->state = src_new(SRC_SINC_BEST_QUALITY, channels_, &error);
  if (converter_->state == nullptr)
    Fail(kExitUnsuitable, std::string("the resampler cannot be set up: ") + src_strerror(error));
}

AlignedInput::~AlignedInput() = default;

void AlignedInput::Start(int64_t frame) {
  next_ = frame;
  if (delay_) delay_->Start(frame);
  if (!converter_) return;
  // The converter computes its first output at the position of its first
  // input frame, and each next one 1 / ratio input frames further on. It is
  // started kWarmUp whole frames before IN1's position at `frame` and run
  // kWarmUp outputs at the step that lands on that position exactly (the
  // fractional part included), then switched to IN1's rate against IN0's;
  // the warm-up outputs are dropped. Each output depends only on the input
  // around its position, so the switch leaves nothing behind.
  const double position = alignment_.PositionAt(static_cast<double>(frame));
  const double whole = std::floor(position);
  const double fraction = position - whole;
  src_reset(converter_->state);
  readNext_ = static_cast<int64_t>(whole) - kWarmUp;
  inputStart_ = inputFrames_ = 0;
  const double warmStep = (kWarmUp + fraction) / kWarmUp;
  converter_->ratio = 1.0 / warmStep;
  src_set_ratio(converter_->state, converter_->ratio);
  std::vector<float> dropped(static_cast<size_t>(kWarmUp) * static_cast<size_t>(channels_));
  Resample(dropped.data(), kWarmUp);
  converter_->ratio = 1.0 / alignment_.Step();
  src_set_ratio(converter_->state, converter_->ratio);
}

void AlignedInput::Refill() {
  const size_t channels = static_cast<size_t>(channels_);
  const size_t left = inputFrames_ - inputStart_;
  std::copy(input_.begin() + static_cast<std::ptrdiff_t>(inputStart_ * channels),
            input_.begin() + static_cast<std::ptrdiff_t>(inputFrames_ * channels), input_.begin());
  input_.resize((left + static_cast<size_t>(kChunk)) * channels);
  file_->ReadAt(readNext_, kChunk, input_.data() + left * channels);
  readNext_ += kChunk;
  inputStart_ = 0;
  inputFrames_ = left + static_cast<size_t>(kChunk);
}

void AlignedInput::Resample(float* out, int64_t frames) {
  const size_t channels = static_cast<size_t>(channels_);
  int64_t done = 0;
  while (done < frames) {
    if (inputStart_ == inputFrames_) Refill();
    SRC_DATA data{};
    data.data_in = input_.data() + inputStart_ * channels;
    data.input_frames = static_cast<long>(inputFrames_ - inputStart_);
    data.data_out = out + static_cast<size_t>(done) * channels;
    data.output_frames = static_cast<long>(std::min<int64_t>(frames - done, 1 << 20));
    data.src_ratio = converter_->ratio;
    data.end_of_input = 0;
    const int error = src_process(converter_->state, &data);
    if (error != 0)
      Fail(kExitUnsuitable, std::string("the resampler failed: ") + src_strerror(error));
    inputStart_ += static_cast<size_t>(data.input_frames_used);
    done += data.output_frames_gen;
    // All input taken and nothing made: the converter needs more input.
    if (data.output_frames_gen == 0 && inputStart_ < inputFrames_ && data.input_frames_used == 0)
      Fail(kExitUnsuitable, "the resampler made no progress");
  }
}

template <class T>
void AlignedInput::Read(T* interleaved, int64_t frames) {
  const size_t channels = static_cast<size_t>(channels_);
  const size_t samples = static_cast<size_t>(frames) * channels;
  const std::vector<double>& gains = alignment_.gains;
  auto scale = [&](const auto* from) {
    for (size_t i = 0; i < samples; i += channels)
      for (size_t c = 0; c < channels; ++c)
        interleaved[i + c] = static_cast<T>(gains[c] * static_cast<double>(from[i + c]));
  };
  if (delay_) {
    shifted_.resize(samples);
    delay_->Read(shifted_.data(), frames);
    scale(shifted_.data());
  } else if (converter_) {
    resampled_.resize(samples);
    Resample(resampled_.data(), frames);
    scale(resampled_.data());
  } else {
    shifted_.resize(samples);
    file_->ReadAt(next_ + static_cast<int64_t>(std::llround(alignment_.offset)), frames,
                  shifted_.data());
    scale(shifted_.data());
  }
  next_ += frames;
}

template void AlignedInput::Read(float*, int64_t);
template void AlignedInput::Read(double*, int64_t);

}  // namespace fxhost
