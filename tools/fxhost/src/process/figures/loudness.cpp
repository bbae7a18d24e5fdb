#include "process/figures/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "process/figures/null_stats.h"

namespace fxhost {

// One libebur128 meter per signal: IN0, IN1, output 2.
struct LoudnessMeter::States {
  ebur128_state* meters[3] = {nullptr, nullptr, nullptr};
  ~States() {
    for (auto*& m : meters)
      if (m != nullptr) ebur128_destroy(&m);
  }
};

LoudnessMeter::LoudnessMeter(int channels, int sampleRate, int64_t begin, int64_t end,
                             int64_t binFrames, int bins)
    : channels_(channels),
      begin_(begin),
      end_(end),
      binFrames_(binFrames),
      bins_(bins),
      states_(std::make_unique<States>()) {
  const int mode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;
  for (auto*& m : states_->meters) {
    m = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate), mode);
    if (m == nullptr) {
      states_.reset();  // not measured
      break;
    }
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
void LoudnessMeter::Add(const T* in0, const T* in1, const T* out, int64_t n, int64_t first) {
  if (!states_) return;
  const int64_t from = std::max<int64_t>(0, begin_ - first);
  const int64_t to = std::min<int64_t>(n, end_ - first);
  if (to <= from) return;
  const size_t channels = static_cast<size_t>(channels_);
  const T* signals[3] = {in0, in1, out};
  const size_t count = static_cast<size_t>(to - from) * channels;
  for (int s = 0; s < 3; ++s) {
    scratch_[s].resize(count);
    const T* source = signals[s] + static_cast<size_t>(from) * channels;
    for (size_t i = 0; i < count; ++i) {
      const double v = Normalised(source[i]);
      scratch_[s][i] = std::isfinite(v) ? v : 0.0;
    }
  }
  // In pieces that end where the momentary loudness is read.
  int64_t frame = first + from;
  size_t offset = 0;
  while (frame < first + to) {
    const int64_t stepEnd = begin_ + ((frame - begin_) / step_ + 1) * step_;
    const int64_t pieceEnd = std::min(first + to, stepEnd);
    const double* pieces[3] = {scratch_[0].data() + offset, scratch_[1].data() + offset,
                               scratch_[2].data() + offset};
    Feed(pieces, pieceEnd - frame, pieceEnd);
    offset += static_cast<size_t>(pieceEnd - frame) * channels;
    frame = pieceEnd;
  }
}

void LoudnessMeter::Feed(const double* const signals[3], int64_t frames, int64_t endFrame) {
  for (int s = 0; s < 3; ++s)
    if (ebur128_add_frames_double(states_->meters[s], signals[s], static_cast<size_t>(frames)) !=
        EBUR128_SUCCESS)
      throw std::bad_alloc();
  if (momentary_.empty() || (endFrame - begin_) % step_ != 0) return;
  double lufs = 0;
  if (ebur128_loudness_momentary(states_->meters[2], &lufs) != EBUR128_SUCCESS) return;
  const size_t bin = static_cast<size_t>(
      std::min<int64_t>((endFrame - 1) / binFrames_, static_cast<int64_t>(bins_) - 1));
  momentary_[bin] = std::max(momentary_[bin], lufs);
}

LoudnessResult LoudnessMeter::Finish() {
  LoudnessResult result;
  if (!states_) return result;
  result.measured = true;
  Loudness* figures[3] = {&result.in0, &result.in1, &result.residual};
  for (int s = 0; s < 3; ++s) {
    ebur128_state* m = states_->meters[s];
    Loudness& l = *figures[s];
    if (ebur128_loudness_global(m, &l.integrated) != EBUR128_SUCCESS)
      l.integrated = -std::numeric_limits<double>::infinity();
    if (ebur128_loudness_range(m, &l.range) != EBUR128_SUCCESS) l.range = 0;
    for (int c = 0; c < channels_; ++c) {
      double peak = 0;
      if (ebur128_true_peak(m, static_cast<unsigned>(c), &peak) == EBUR128_SUCCESS)
        l.truePeak = std::max(l.truePeak, peak);
    }
  }
  result.momentary = momentary_;
  return result;
}

template void LoudnessMeter::Add(const uint8_t*, const uint8_t*, const uint8_t*, int64_t, int64_t);
template void LoudnessMeter::Add(const int16_t*, const int16_t*, const int16_t*, int64_t, int64_t);
template void LoudnessMeter::Add(const int32_t*, const int32_t*, const int32_t*, int64_t, int64_t);
template void LoudnessMeter::Add(const float*, const float*, const float*, int64_t, int64_t);
template void LoudnessMeter::Add(const double*, const double*, const double*, int64_t, int64_t);

}  // namespace fxhost
