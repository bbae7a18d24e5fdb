#include "process/figures/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "process/figures/null_stats.h"

namespace fxhost {

struct LoudnessMeter::State {
  ebur128_state* meter = nullptr;
  ~State() {
    if (meter != nullptr) ebur128_destroy(&meter);
  }
};

LoudnessMeter::LoudnessMeter(int channels, int sampleRate, int64_t begin, int64_t end,
                             int64_t binFrames, int bins)
    : channels_(channels), begin_(begin), end_(end), binFrames_(binFrames), bins_(bins) {
  // The histogram keeps the gated measures in memory of a fixed size, however
  // long the files.
  const int mode =
      EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM;
  ebur128_state* meter =
      ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate), mode);
  if (meter != nullptr) {
    state_ = std::make_unique<State>();
    state_->meter = meter;
  }
  // The momentary loudness is read every 100 ms, or every stretch if they
  // are shorter; the loudest reading of a stretch stands for it.
  step_ = std::max<int64_t>(1, sampleRate / 10);
  if (bins_ > 0 && binFrames_ > 0) {
    step_ = std::min(step_, binFrames_);
    momentary_.assign(static_cast<size_t>(bins_), -std::numeric_limits<double>::infinity());
  }
}

LoudnessMeter::~LoudnessMeter() = default;

template <class T>
void LoudnessMeter::Add(const T* samples, int64_t n, int64_t first) {
  if (!state_) return;
  const int64_t from = std::max<int64_t>(0, begin_ - first);
  const int64_t to = std::min<int64_t>(n, end_ - first);
  if (to <= from) return;
  const size_t channels = static_cast<size_t>(channels_);
  const size_t count = static_cast<size_t>(to - from) * channels;
  scratch_.resize(count);
  const T* source = samples + static_cast<size_t>(from) * channels;
  for (size_t i = 0; i < count; ++i) {
    const double v = Normalised(source[i]);
    scratch_[i] = std::isfinite(v) ? v : 0.0;
  }
  // In pieces that end where the momentary loudness is read.
  int64_t frame = first + from;
  size_t offset = 0;
  while (frame < first + to) {
    const int64_t stepEnd = begin_ + ((frame - begin_) / step_ + 1) * step_;
    const int64_t pieceEnd = std::min(first + to, stepEnd);
    Feed(scratch_.data() + offset, pieceEnd - frame, pieceEnd);
    offset += static_cast<size_t>(pieceEnd - frame) * channels;
    frame = pieceEnd;
  }
}

void LoudnessMeter::Feed(const double* samples, int64_t frames, int64_t endFrame) {
  if (ebur128_add_frames_double(state_->meter, samples, static_cast<size_t>(frames)) !=
      EBUR128_SUCCESS)
    throw std::bad_alloc();
  if (momentary_.empty() || (endFrame - begin_) % step_ != 0) return;
  double lufs = 0;
  if (ebur128_loudness_momentary(state_->meter, &lufs) != EBUR128_SUCCESS) return;
  const size_t bin = static_cast<size_t>(
      std::min<int64_t>((endFrame - 1) / binFrames_, static_cast<int64_t>(bins_) - 1));
  momentary_[bin] = std::max(momentary_[bin], lufs);
}

Loudness LoudnessMeter::Finish() {
  Loudness l;
  if (!state_) return l;
  ebur128_state* m = state_->meter;
  if (ebur128_loudness_global(m, &l.integrated) != EBUR128_SUCCESS)
    l.integrated = -std::numeric_limits<double>::infinity();
  if (ebur128_loudness_range(m, &l.range) != EBUR128_SUCCESS) l.range = 0;
  for (int c = 0; c < channels_; ++c) {
    double peak = 0;
    if (ebur128_true_peak(m, static_cast<unsigned>(c), &peak) == EBUR128_SUCCESS)
      l.truePeak = std::max(l.truePeak, peak);
  }
  return l;
}

template void LoudnessMeter::Add(const uint8_t*, int64_t, int64_t);
template void LoudnessMeter::Add(const int16_t*, int64_t, int64_t);
template void LoudnessMeter::Add(const int32_t*, int64_t, int64_t);
template void LoudnessMeter::Add(const float*, int64_t, int64_t);
template void LoudnessMeter::Add(const double*, int64_t, int64_t);

}  // namespace fxhost
