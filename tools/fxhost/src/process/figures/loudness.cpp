#include "process/figures/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "process/figures/null_stats.h"

namespace fxhost {

// Energies kept as sums in bins of 0.01 LU from the absolute gate (-70
// LUFS) up: a gate falls inside one bin, and only the blocks of that bin are
// within 0.01 LU of it; every other block counts exactly, in memory of a
// fixed size whatever the length.
struct GatedEnergies {
  static constexpr double kGate = -70.0, kBin = 0.01;
  static constexpr int kBins = 10000;  // up to +30 LUFS; louder blocks in the last
  std::vector<double> energy = std::vector<double>(kBins, 0.0);
  std::vector<int64_t> count = std::vector<int64_t>(kBins, 0);

  static double Lufs(double e) { return -0.691 + 10 * std::log10(e); }
  static double Energy(double lufs) { return std::pow(10.0, (lufs + 0.691) / 10); }
  void Add(double lufs) {
    if (!(lufs > kGate)) return;
    // Clamped before the conversion: a block of samples far beyond full
    // scale has an infinite loudness, which no int holds.
    const int bin = static_cast<int>(std::min((lufs - kGate) / kBin, kBins - 1.0));
    energy[static_cast<size_t>(bin)] += Energy(lufs);
    ++count[static_cast<size_t>(bin)];
  }
  // The first bin at or above `lufs - below`, where lufs is the loudness of
  // the mean energy of every block above the absolute gate; kBins if none.
  int RelativeGate(double below) const {
    double sum = 0;
    int64_t n = 0;
    for (int b = 0; b < kBins; ++b) {
      sum += energy[static_cast<size_t>(b)];
      n += count[static_cast<size_t>(b)];
    }
    if (n == 0) return kBins;
    const double relative = Lufs(sum / static_cast<double>(n)) - below;
    // Blocks of infinite energy: the gate is the loudest bin, where they are.
    if (std::isinf(relative)) return kBins - 1;
    for (int b = 0; b < kBins; ++b)
      if (kGate + (b + 0.5) * kBin > relative) return b;
    return kBins;
  }
  // BS.1770's integrated loudness: the mean energy of the blocks above the
  // relative gate 10 LU under the mean of those above the absolute gate.
  double Integrated() const {
    double sum = 0;
    int64_t n = 0;
    for (int b = RelativeGate(10.0); b < kBins; ++b) {
      sum += energy[static_cast<size_t>(b)];
      n += count[static_cast<size_t>(b)];
    }
    return n > 0 ? Lufs(sum / static_cast<double>(n)) : -std::numeric_limits<double>::infinity();
  }
  // EBU Tech 3342's loudness range: from the 10th to the 95th percentile of
  // the short-term loudness above the relative gate 20 LU under the mean (the
  // percentiles picked as a sorted list would, each the mean of its bin).
  double Range() const {
    const int gate = RelativeGate(20.0);
    int64_t n = 0;
    for (int b = gate; b < kBins; ++b) n += count[static_cast<size_t>(b)];
    if (n == 0) return 0;
    auto percentile = [&](double p) {
      const int64_t index = static_cast<int64_t>(static_cast<double>(n - 1) * p + 0.5);
      int64_t seen = 0;
      for (int b = gate; b < kBins; ++b) {
        seen += count[static_cast<size_t>(b)];
        if (seen > index)
          return Lufs(energy[static_cast<size_t>(b)] /
                      static_cast<double>(count[static_cast<size_t>(b)]));
      }
      return 0.0;
    };
    return percentile(0.95) - percentile(0.10);
  }
};

// The 400 ms blocks of the integrated loudness and the 3 s short-term
// loudness of the range, both every 100 ms as libebur128 steps them: the
// short-term one from the last 30 100-ms energies, every second once 3 s are
// in. So the meter keeps only 400 ms of filtered audio, not the 3 s its own
// loudness range would keep.
struct LoudnessMeter::State {
  ebur128_state* meter = nullptr;
  GatedEnergies blocks;      // 400 ms, every 100 ms
  GatedEnergies shortTerms;  // 3 s, every second
  double tenths[30] = {};    // the last 30 100-ms energies, a ring
  int64_t tenthsSeen = 0;
  int sinceShortTerm = 0;    // tenths since the last short-term measure

  ~State() {
    if (meter != nullptr) ebur128_destroy(&meter);
  }
  void AddTenth(double lufs) {
    tenths[tenthsSeen % 30] = std::isfinite(lufs) ? GatedEnergies::Energy(lufs) : 0.0;
    ++tenthsSeen;
    if (tenthsSeen < 30 || ++sinceShortTerm < (tenthsSeen == 30 ? 1 : 10)) return;
    sinceShortTerm = 0;
    double sum = 0;
    for (double e : tenths) sum += e;
    if (sum > 0) shortTerms.Add(GatedEnergies::Lufs(sum / 30));
  }
};

uint64_t LoudnessMeterBytes(int channels, int sampleRate) {
  return (static_cast<uint64_t>(std::max(sampleRate, 0)) * 4 + 9) / 10 *
         static_cast<uint64_t>(std::max(channels, 0)) * sizeof(double);
}

LoudnessMeter::LoudnessMeter(int channels, int sampleRate, int64_t begin, int64_t end,
                             int64_t binFrames, int bins)
    : channels_(channels), begin_(begin), end_(end), binFrames_(binFrames), bins_(bins) {
  // libebur128 filters and measures each 400 ms block and each 100 ms, and
  // finds the true peak.
  const int mode = EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK;
  ebur128_state* meter =
      ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate), mode);
  if (meter != nullptr) {
    state_ = std::make_unique<State>();
    state_->meter = meter;
  }
  // The blocks of the gating start every 100 ms (libebur128's rounding of
  // it), the first once 400 ms are in. The momentary loudness for the
  // picture is read as often, or every stretch if they are shorter; the
  // loudest reading of a stretch stands for it.
  blockStep_ = std::max<int64_t>(1, (sampleRate + 5) / 10);
  step_ = blockStep_;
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
    const int64_t readEnd = begin_ + ((frame - begin_) / step_ + 1) * step_;
    const int64_t blockEnd = begin_ + ((frame - begin_) / blockStep_ + 1) * blockStep_;
    const int64_t pieceEnd = std::min({first + to, readEnd, blockEnd});
    Feed(scratch_.data() + offset, pieceEnd - frame, pieceEnd);
    offset += static_cast<size_t>(pieceEnd - frame) * channels;
    frame = pieceEnd;
  }
}

void LoudnessMeter::Feed(const double* samples, int64_t frames, int64_t endFrame) {
  if (ebur128_add_frames_double(state_->meter, samples, static_cast<size_t>(frames)) !=
      EBUR128_SUCCESS)
    throw std::bad_alloc();
  const int64_t measured = endFrame - begin_;
  const bool tenth = measured % blockStep_ == 0;
  const bool block = tenth && measured >= 4 * blockStep_;
  const bool reading = !momentary_.empty() && measured % step_ == 0;
  if (tenth) {
    double lufs = 0;
    if (ebur128_loudness_window(state_->meter, 100, &lufs) == EBUR128_SUCCESS)
      state_->AddTenth(lufs);
  }
  if (!block && !reading) return;
  double lufs = 0;
  if (ebur128_loudness_momentary(state_->meter, &lufs) != EBUR128_SUCCESS) return;
  if (block) state_->blocks.Add(lufs);
  if (!reading) return;
  const size_t bin = static_cast<size_t>(
      std::min<int64_t>((endFrame - 1) / binFrames_, static_cast<int64_t>(bins_) - 1));
  momentary_[bin] = std::max(momentary_[bin], lufs);
}

Loudness LoudnessMeter::Finish() {
  Loudness l;
  if (!state_) return l;
  ebur128_state* m = state_->meter;
  l.integrated = state_->blocks.Integrated();
  l.range = state_->shortTerms.Range();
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
