// Figures for the spectrum and loudness tests, written plainly from their
// definitions and independently of fxhost: a whole-signal FFT, a linear
// filter made exactly in the frequency domain, the A-weighting of
// IEC 61672-1 in its published form, the 1/3-octave band edges, and
// loudness after ITU-R BS.1770-4 (its 48 kHz K-weighting coefficients, 400 ms
// blocks every 100 ms, the absolute and relative gates).
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

namespace spectrum_reference {

using Complex = std::complex<double>;
const double kPi = std::acos(-1.0);

// In-place radix-2 FFT; the size a power of two. inverse: without the 1/n.
inline void Fft(std::vector<Complex>& a, bool inverse) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = 2 * kPi / static_cast<double>(len) * (inverse ? 1 : -1);
    for (size_t i = 0; i < n; i += len)
      for (size_t k = 0; k < len / 2; ++k) {
        const Complex w = std::polar(1.0, angle * static_cast<double>(k));
        const Complex u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
  }
}

// x (a power of two long) through the filter h(hz), exactly: the circular
// convolution of x with the filter's response, made in the frequency domain.
inline std::vector<double> Filtered(const std::vector<double>& x, double rate,
                                    const std::function<Complex(double)>& h) {
  const size_t n = x.size();
  std::vector<Complex> spectrum(x.begin(), x.end());
  Fft(spectrum, false);
  for (size_t k = 0; k <= n / 2; ++k) {
    const Complex g = h(static_cast<double>(k) * rate / static_cast<double>(n));
    spectrum[k] *= k == 0 || k == n / 2 ? Complex(g.real(), 0) : g;
    if (k > 0 && k < n / 2) spectrum[n - k] = std::conj(spectrum[k]);
  }
  Fft(spectrum, true);
  std::vector<double> y(n);
  for (size_t i = 0; i < n; ++i) y[i] = spectrum[i].real() / static_cast<double>(n);
  return y;
}

// A-weighting in dB as IEC 61672-1 publishes it (the +2.00 dB constant).
inline double ADb(double f) {
  const double f2 = f * f;
  const double ra = 12194.0 * 12194.0 * f2 * f2 /
                    ((f2 + 20.6 * 20.6) *
                     std::sqrt((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) *
                     (f2 + 12194.0 * 12194.0));
  return 20 * std::log10(ra) + 2.00;
}

// The mean square of x over its own length, each frequency weighted by
// weight(hz) (a power gain): x zero-padded to a power of two, transformed
// whole.
inline double WeightedMeanSquare(const std::vector<double>& x, double rate,
                                 const std::function<double(double)>& weight) {
  size_t n = 1;
  while (n < x.size()) n <<= 1;
  std::vector<Complex> spectrum(n, 0.0);
  std::copy(x.begin(), x.end(), spectrum.begin());
  Fft(spectrum, false);
  double sum = 0;
  for (size_t k = 0; k < n; ++k) {
    const size_t folded = k <= n / 2 ? k : n - k;
    sum += weight(static_cast<double>(folded) * rate / static_cast<double>(n)) * std::norm(spectrum[k]);
  }
  return sum / static_cast<double>(n) / static_cast<double>(x.size());
}

// The edges of the 1/3-octave band of base-10 index x (centre 1000 * 10^(x/10)).
inline void BandEdges(int x, double* lo, double* hi) {
  const double centre = 1000 * std::pow(10.0, x / 10.0);
  *lo = centre / std::pow(10.0, 0.05);
  *hi = centre * std::pow(10.0, 0.05);
}

// The mean of h over [lo, hi] (a flat spectrum's view of the band): the
// complex mean for the phase, the mean of |h|^2 for the gain.
inline void BandMean(const std::function<Complex(double)>& h, double lo, double hi,
                     Complex* mean, double* meanPower) {
  const int steps = 2000;
  *mean = 0;
  *meanPower = 0;
  for (int i = 0; i < steps; ++i) {
    const Complex g = h(lo + (hi - lo) * (i + 0.5) / steps);
    *mean += g / static_cast<double>(steps);
    *meanPower += std::norm(g) / steps;
  }
}

// What a band of x's spectrum sees of the filter h: over the bins of x's
// whole-signal FFT within [lo, hi], the mean of |h|^2 weighted by x's power
// (for the gain) and the phase of the sum of h weighted so (for the phase).
inline void BandTransfer(const std::vector<double>& x, double rate,
                         const std::function<Complex(double)>& h, double lo, double hi,
                         double* meanPower, double* phase) {
  std::vector<Complex> spectrum(x.begin(), x.end());
  Fft(spectrum, false);
  double power = 0, weighted = 0;
  Complex sum = 0;
  for (size_t k = 1; k < x.size() / 2; ++k) {
    const double hz = static_cast<double>(k) * rate / static_cast<double>(x.size());
    if (hz < lo || hz > hi) continue;
    const Complex g = h(hz);
    power += std::norm(spectrum[k]);
    weighted += std::norm(spectrum[k]) * std::norm(g);
    sum += std::norm(spectrum[k]) * g;
  }
  *meanPower = weighted / power;
  *phase = std::arg(sum);
}

// A biquad, direct form I.
struct Biquad {
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double Step(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Integrated loudness (LUFS) of interleaved samples at 48 kHz. Channel
// weights: 1 for the first three, 1.41 for the 4th and 5th (surrounds of a
// 5-channel file).
inline double IntegratedLoudness(const std::vector<double>& samples, int channels) {
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  std::vector<std::vector<double>> squares(static_cast<size_t>(channels));
  for (int c = 0; c < channels; ++c) {
    Biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                 0.73248077421585};
    Biquad highPass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    auto& sq = squares[static_cast<size_t>(c)];
    sq.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
      const double y = highPass.Step(shelf.Step(samples[i * static_cast<size_t>(channels) +
                                                        static_cast<size_t>(c)]));
      sq[i] = y * y;
    }
  }
  const size_t block = 19200, step = 4800;  // 400 ms, every 100 ms
  std::vector<double> powers;
  for (size_t start = 0; start + block <= frames; start += step) {
    double power = 0;
    for (int c = 0; c < channels; ++c) {
      const double g = c == 3 || c == 4 ? 1.41 : 1.0;
      double z = 0;
      for (size_t i = start; i < start + block; ++i) z += squares[static_cast<size_t>(c)][i];
      power += g * z / static_cast<double>(block);
    }
    powers.push_back(power);
  }
  auto loudness = [](double power) { return -0.691 + 10 * std::log10(power); };
  auto gatedMean = [&](double gate) {
    double sum = 0;
    int count = 0;
    for (double p : powers)
      if (loudness(p) > gate) {
        sum += p;
        ++count;
      }
    return count > 0 ? sum / count : 0.0;
  };
  const double relative = loudness(gatedMean(-70.0)) - 10.0;
  return loudness(gatedMean(std::max(-70.0, relative)));
}

}  // namespace spectrum_reference
