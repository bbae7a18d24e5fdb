#include "process/match/aligned_input.h"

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

// The frames near either end of IN1 left out of the comparison: more than
// the filter's reach (kDelayReach), as the converter used before reached
// about this far, so that the frames compared stay as they were.
constexpr int kReach = 160;
static_assert(kReach >= kDelayReach, "the compared frames must lie beyond the filter's reach");

}  // namespace

int ResamplerReach() { return kReach; }

int AlignmentThreads() {
  if (const char* text = std::getenv("FXHOST_THREADS")) {
    const long n = std::strtol(text, nullptr, 10);
    if (n >= 1) return static_cast<int>(std::min<long>(n, 64));
  }
  return std::clamp(AvailableProcessors(), 1, 8);
}

void FailAligningOutOfMemory(const InputFile& file, bool resampled, long block) {
  Fail(kExitUsage, std::string("out of memory for --match's ") +
                       (resampled ? "resampler of " : "shifted copy of ") + file.path() + " (" +
                       std::to_string(file.info().channels) + " channels, blocks of " +
                       std::to_string(block) + " frames); use a smaller --block");
}

AlignedInput::AlignedInput(InputFile* file, const Alignment& alignment)
    : file_(file), alignment_(alignment), channels_(file->info().channels) {
  alignment_.gains.resize(static_cast<size_t>(channels_), 1.0);
  if (alignment_.resample)
    delay_ = std::make_unique<FractionalDelay>(file, alignment_.offset, alignment_.drift);
}

AlignedInput::~AlignedInput() = default;

void AlignedInput::Start(int64_t frame) {
  next_ = frame;
  if (delay_) delay_->Start(frame);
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
