// The coarse search of matching: where a window of IN0 best matches IN1
// within a range of lags, by normalised cross-correlation computed with an
// FFT (KissFFT).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace fxhost {

struct CorrelationPeak {
  double energyA = 0;  // of the IN0 window, all channels
  double energyB = 0;  // of the IN1 window, all channels
  int64_t lag = 0;     // IN1 frame - IN0 frame at the best match
  double fraction = 0;  // the peak's position between lags, in -0.5 to 0.5
  double correlation = 0;  // normalised, -1 to 1: 1 is a perfect match
  // The best correlation outside the peak's own lobe: near `correlation`,
  // the window matches as well at another lag (a periodic signal).
  double runnerUp = 0;
  bool atEdge = false;  // the best lag is the first or last searched
  // The most negative correlation: near -1, IN1 matches with its polarity
  // inverted.
  double lowest = 0;
};

class CrossCorrelator {
 public:
  // Windows of IN0 `frames` long, searched at lags -maxLag to maxLag.
  CrossCorrelator(int64_t frames, int64_t maxLag);
  ~CrossCorrelator();
  CrossCorrelator(const CrossCorrelator&) = delete;
  CrossCorrelator& operator=(const CrossCorrelator&) = delete;

  // The bytes the buffers take for windows of this size, `channels` each.
  static uint64_t BufferBytes(int64_t frames, int64_t maxLag, int channels);

  // a: the IN0 window, frames() frames; b: IN1 from maxLag frames before the
  // window's start to maxLag frames after its end; both interleaved.
  // Channels are correlated each and their correlations added.
  CorrelationPeak Find(const double* a, const double* b, int channels);

  int64_t frames() const { return frames_; }

 private:
  struct Plans;
  int64_t frames_;
  int64_t maxLag_;
  int size_;  // of the transforms
  std::unique_ptr<Plans> plans_;
  std::vector<float> time_;
  std::vector<double> sum_;  // the correlation at each lag, all channels
  std::vector<double> ncc_;  // the same, normalised
  std::vector<double> energyB_;  // the energy of b over each lag's window
};

}  // namespace fxhost
