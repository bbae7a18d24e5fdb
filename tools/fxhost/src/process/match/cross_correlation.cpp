/*
 * Finds the lag at which one window best matches a longer one, by multiplying their spectra and
 * normalising the result by energy. The constructor sizes the transforms and most of the buffers
 * once, and Find overwrites those buffers on each call, so calls on one object must not overlap.
 * Find adds up the correlations of the channels, divides by the energy under each lag, then
 * describes the highest value: its position between lags, its edge and its rivals.
 */
#include "process/match/cross_correlation.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace fxhost {

namespace {

// Padding to the length of b is enough: with 4 frames and maxLag 2 the size is at least 8, and the
// furthest product read, n = 3 at j = 4, touches b[7], so no lag wraps round.
int TransformSize(int64_t frames, int64_t maxLag) {
  int size = kiss_fftr_next_fast_size_real(static_cast<int>(frames + 2 * maxLag));
  if (size % 2 != 0) ++size;  // the real transform takes even sizes
  return size;
}

}  // namespace

struct CrossCorrelator::Plans {
  kiss_fftr_cfg forward = nullptr;
  kiss_fftr_cfg inverse = nullptr;
  std::vector<kiss_fft_cpx> spectrumA, spectrumB;
  ~Plans() {
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
  }
};

CrossCorrelator::CrossCorrelator(int64_t frames, int64_t maxLag)
    : frames_(frames), maxLag_(maxLag), size_(TransformSize(frames, maxLag)),
      plans_(std::make_unique<Plans>()) {
  plans_->forward = kiss_fftr_alloc(size_, 0, nullptr, nullptr);
  plans_->inverse = kiss_fftr_alloc(size_, 1, nullptr, nullptr);
  // plans_ is already built here, so its destructor frees whichever plan was allocated.
  if (plans_->forward == nullptr || plans_->inverse == nullptr) throw std::bad_alloc();
  const size_t bins = static_cast<size_t>(size_ / 2 + 1);
  plans_->spectrumA.resize(bins);
  plans_->spectrumB.resize(bins);
  time_.resize(static_cast<size_t>(size_));
  sum_.resize(static_cast<size_t>(2 * maxLag + 1));
  ncc_.resize(sum_.size());
  // One entry more than b has frames, for the leading zero of the running sums.
  energyB_.resize(static_cast<size_t>(frames + 2 * maxLag + 1));
}

// Defined here because unique_ptr needs the complete Plans to delete it.
CrossCorrelator::~CrossCorrelator() = default;

uint64_t CrossCorrelator::BufferBytes(int64_t frames, int64_t maxLag, int channels) {
  const uint64_t size = static_cast<uint64_t>(TransformSize(frames, maxLag));
  const uint64_t lags = static_cast<uint64_t>(2 * maxLag + 1);
  const uint64_t span = static_cast<uint64_t>(frames + 2 * maxLag);
  // The transforms' buffers and tables, the lags' sums and energies, and the
  // two windows the caller reads.
  return size * 4 + (size / 2 + 1) * 16 + size * 16 + lags * 16 + (span + 1) * 8 +
         static_cast<uint64_t>(channels) * (static_cast<uint64_t>(frames) + span) * 8;
}

CorrelationPeak CrossCorrelator::Find(const double* a, const double* b, int channels) {
  const size_t ch = static_cast<size_t>(channels);
  const size_t frames = static_cast<size_t>(frames_);
  const size_t span = static_cast<size_t>(frames_ + 2 * maxLag_);
  const size_t lags = sum_.size();
  const size_t bins = plans_->spectrumA.size();
  CorrelationPeak peak;

  std::fill(sum_.begin(), sum_.end(), 0.0);
  for (size_t c = 0; c < ch; ++c) {
    // Clears the padding too, where the previous channel's inverse transform left its output.
    std::fill(time_.begin(), time_.end(), 0.0f);
    for (size_t n = 0; n < frames; ++n) time_[n] = static_cast<float>(a[n * ch + c]);
    kiss_fftr(plans_->forward, time_.data(), plans_->spectrumA.data());
    std::fill(time_.begin(), time_.end(), 0.0f);
    for (size_t n = 0; n < span; ++n) time_[n] = static_cast<float>(b[n * ch + c]);
    kiss_fftr(plans_->forward, time_.data(), plans_->spectrumB.data());
    // conj(A) * B: its inverse at j is the sum of a[n] * b[n + j].
    for (size_t k = 0; k < bins; ++k) {
      const kiss_fft_cpx x = plans_->spectrumA[k];
      const kiss_fft_cpx y = plans_->spectrumB[k];
      plans_->spectrumB[k].r = x.r * y.r + x.i * y.i;
      plans_->spectrumB[k].i = x.r * y.i - x.i * y.r;
    }
    kiss_fftri(plans_->inverse, plans_->spectrumB.data(), time_.data());
    // KissFFT's inverse is unscaled, hence the division. Index j stands for lag j - maxLag_.
    for (size_t j = 0; j < lags; ++j) sum_[j] += time_[j] / static_cast<double>(size_);
  }

  for (size_t i = 0; i < frames * ch; ++i) peak.energyA += a[i] * a[i];
  // Running sums of b's energy: energyB_[j] is that of its first j frames.
  energyB_[0] = 0;
  for (size_t n = 0; n < span; ++n) {
    double e = 0;
    for (size_t c = 0; c < ch; ++c) e += b[n * ch + c] * b[n * ch + c];
    energyB_[n + 1] = energyB_[n] + e;
  }
  peak.energyB = energyB_[span];

  std::vector<double>& ncc = ncc_;
  std::fill(ncc.begin(), ncc.end(), 0.0);
  for (size_t j = 0; j < lags; ++j) {
    // The energy of b's frames j to j + frames - 1, those that a covers at this lag.
    const double e = energyB_[j + frames] - energyB_[j];
    const double denominator = std::sqrt(peak.energyA * std::max(e, 0.0));
    // Lags where IN1 is (nearly) silent match nothing.
    if (denominator > 1e-9 * peak.energyA && denominator > 0) ncc[j] = sum_[j] / denominator;
  }
  // If a is silent, all of ncc is 0 and best is 0, which reports correlation 0 at the edge.
  const size_t best = static_cast<size_t>(std::max_element(ncc.begin(), ncc.end()) - ncc.begin());
  const double lowest = *std::min_element(ncc.begin(), ncc.end());
  peak.correlation = ncc[best];
  peak.lag = static_cast<int64_t>(best) - maxLag_;
  peak.atEdge = best == 0 || best + 1 == lags;
  peak.lowest = lowest;

  // A parabola needs both neighbours. Sums 6, 10, 8 give curvature -6 and fraction 1/6, towards
  // the larger side. The peak was picked on normalised values, so the raw sums may not peak here;
  // hence the curvature test and the clamp.
  if (best > 0 && best + 1 < lags) {
    const double left = sum_[best - 1], middle = sum_[best], right = sum_[best + 1];
    const double curvature = left - 2 * middle + right;
    if (curvature < 0)
      peak.fraction = std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5);
  }
  // The peak's lobe: the lags around it where the correlation stays above
  // half the best.
  size_t from = best, to = best;
  while (from > 0 && ncc[from - 1] > 0.5 * peak.correlation) --from;
  while (to + 1 < lags && ncc[to + 1] > 0.5 * peak.correlation) ++to;
  // Correlations 0.2, 0.6, 0.9, 0.7, 0.4, 0.8 have their lobe at 0.6 to 0.7, so runnerUp is 0.8;
  // without the lobe it would be the peak's own neighbour.
  for (size_t j = 0; j < lags; ++j)
    if (j < from || j > to) peak.runnerUp = std::max(peak.runnerUp, ncc[j]);
  return peak;
}

}  // namespace fxhost
