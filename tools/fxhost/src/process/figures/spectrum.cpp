#include "process/figures/spectrum.h"

#include <kissfft.hh>

#include <algorithm>
#include <cmath>
#include <limits>

#include "process/figures/null_stats.h"

namespace fxhost {

namespace {

const double kPi = 3.14159265358979323846;

// The named centres of one decade, from 1 (x = 0 mod 10) up.
const double kDecade[10] = {1, 1.25, 1.6, 2, 2.5, 3.15, 4, 5, 6.3, 8};

int FloorDiv(int a, int b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

// The part of [a, b] that lies in [lo, hi].
double Overlap(double a, double b, double lo, double hi) {
  return std::max(0.0, std::min(b, hi) - std::max(a, lo));
}

}  // namespace

std::vector<ThirdOctaveBand> ThirdOctaveBands(double sampleRate) {
  std::vector<ThirdOctaveBand> bands;
  const double nyquist = sampleRate / 2;
  for (int x = -17;; ++x) {
    ThirdOctaveBand band;
    band.index = x;
    band.centre = 1000.0 * std::pow(10.0, x / 10.0);
    if (band.centre >= nyquist) break;
    const int decade = FloorDiv(x, 10);
    band.nominal = kDecade[x - 10 * decade] * std::pow(10.0, 3 + decade);
    band.lo = band.centre * std::pow(10.0, -1.0 / 20);
    band.hi = std::min(nyquist, band.centre * std::pow(10.0, 1.0 / 20));
    bands.push_back(band);
  }
  return bands;
}

double AWeightingPower(double hz) {
  // The poles of IEC 61672-1 (20.6, 107.7, 737.9 and 12194 Hz), as a power
  // gain normalised at 1 kHz.
  auto response = [](double f) {
    const double f2 = f * f;
    const double p1 = 20.598997 * 20.598997, p2 = 107.65265 * 107.65265;
    const double p3 = 737.86223 * 737.86223, p4 = 12194.217 * 12194.217;
    const double a = p4 * f2 * f2 / ((f2 + p1) * std::sqrt((f2 + p2) * (f2 + p3)) * (f2 + p4));
    return a * a;
  };
  static const double at1k = response(1000.0);
  return response(hz) / at1k;
}

double BandPowers::Gain() const {
  return in0 > 0 ? std::sqrt(transferPower / in0) : std::numeric_limits<double>::quiet_NaN();
}

double BandPowers::Phase() const {
  if (!(in0 > 0) || !(in1 > 0)) return std::numeric_limits<double>::quiet_NaN();
  return std::arg(cross);
}

double BandPowers::Coherence() const {
  if (!(in0 > 0) || !(in1 > 0)) return std::numeric_limits<double>::quiet_NaN();
  return std::min(1.0, coherentPower / in0);
}

// The FFT (KissFFT's C++ template, in double precision: the spectra of
// quiet bands beside loud ones, and the ratios taken in them, are then the
// same on every build) and the two windows: Hann for the spectra, and its
// square root, the sine window, for output 2's weighted levels. The squares
// of the sine window at 50 % overlap add up to exactly 1, so the segments'
// energies add up to the signal's own, whatever its shape in time (a click
// included): the weighted levels are those of the samples, not an estimate.
struct SpectrumAnalysis::Plan {
  explicit Plan(int n) : fft(static_cast<size_t>(n / 2), false) {
    hann.resize(static_cast<size_t>(n));
    sine.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const double s = std::sin(kPi * i / n);
      sine[static_cast<size_t>(i)] = s;
      hann[static_cast<size_t>(i)] = s * s;
      hannSquares += s * s * s * s;
    }
    time.resize(static_cast<size_t>(n));
    packed.resize(static_cast<size_t>(n / 2));
    for (auto& s : spectra) s.resize(static_cast<size_t>(n / 2 + 1));
  }

  // The one-sided spectrum (bins 0 to n/2) of the window times the samples.
  void Transform(const std::vector<double>& window, const double* samples, int which) {
    for (size_t i = 0; i < time.size(); ++i) time[i] = window[i] * samples[i];
    fft.transform_real(time.data(), packed.data());
    std::vector<std::complex<double>>& out = spectra[which];
    const size_t half = packed.size();
    out[0] = packed[0].real();
    out[half] = packed[0].imag();  // the Nyquist bin, packed beside DC
    for (size_t k = 1; k < half; ++k) out[k] = packed[k];
  }

  kissfft<double> fft;
  std::vector<double> hann, sine, time;
  double hannSquares = 0;  // the sum of the Hann window's squares
  std::vector<std::complex<double>> packed;
  std::vector<std::complex<double>> spectra[3];
};

// One channel: its last fftLength frames of each signal, and the sums per
// bin.
struct SpectrumAnalysis::Channel {
  explicit Channel(int n) {
    const size_t bins = static_cast<size_t>(n / 2 + 1);
    for (auto& b : frames) b.assign(static_cast<size_t>(n), 0.0);
    in0.assign(bins, 0.0);
    in1.assign(bins, 0.0);
    residual.assign(bins, 0.0);
    cross.assign(bins, 0.0);
    weighted.assign(bins, 0.0);
  }
  std::vector<double> frames[3];  // IN0, IN1, output 2
  std::vector<double> in0, in1, residual;  // |X|^2 under the Hann window
  std::vector<std::complex<double>> cross;
  std::vector<double> weighted;  // |output 2|^2 under the sine window
};

SpectrumAnalysis::SpectrumAnalysis(int channels, double sampleRate, int fftLength,
                                   double bandLo, double bandHi, int64_t begin, int64_t end,
                                   int stride, int offset)
    : fftLength_(fftLength),
      stride_(stride > 0 ? stride : channels),
      offset_(offset),
      sampleRate_(sampleRate),
      bandLo_(bandLo),
      bandHi_(std::min(bandHi, sampleRate / 2)),
      begin_(begin),
      end_(end) {
  const int64_t frames = std::max<int64_t>(0, end - begin);
  while (fftLength_ > frames) fftLength_ /= 2;
  if (fftLength_ < kShortest) {
    fftLength_ = 0;  // too short for a spectrum
    return;
  }
  plan_ = std::make_unique<Plan>(fftLength_);
  for (int c = 0; c < channels; ++c) channels_.push_back(std::make_unique<Channel>(fftLength_));
  // The sine window's segments start half a segment before the first frame.
  filled_ = fftLength_ / 2;
}

SpectrumAnalysis::~SpectrumAnalysis() = default;

uint64_t SpectrumAnalysis::BufferBytes(int channels, int fftLength) {
  const uint64_t n = static_cast<uint64_t>(fftLength);
  const uint64_t bins = n / 2 + 1;
  const uint64_t perChannel = 3 * n * sizeof(double) + bins * 6 * sizeof(double);
  const uint64_t plan = 4 * n * sizeof(double) + 4 * bins * 2 * sizeof(double);
  return plan + perChannel * static_cast<uint64_t>(channels);
}

void SpectrumAnalysis::Segment(Channel& ch, bool full) {
  Plan& p = *plan_;
  const size_t bins = ch.weighted.size();
  p.Transform(p.sine, ch.frames[2].data(), 0);
  for (size_t k = 0; k < bins; ++k) ch.weighted[k] += std::norm(p.spectra[0][k]);
  if (!full) return;
  for (int s = 0; s < 3; ++s) p.Transform(p.hann, ch.frames[s].data(), s);
  for (size_t k = 0; k < bins; ++k) {
    const std::complex<double> x = p.spectra[0][k], y = p.spectra[1][k];
    ch.in0[k] += std::norm(x);
    ch.in1[k] += std::norm(y);
    ch.residual[k] += std::norm(p.spectra[2][k]);
    ch.cross[k] += std::conj(x) * y;
  }
}

void SpectrumAnalysis::Advance() {
  const size_t half = static_cast<size_t>(fftLength_ / 2);
  for (auto& ch : channels_) {
    Segment(*ch, !padded_);
    for (auto& f : ch->frames) std::copy(f.begin() + static_cast<long>(half), f.end(), f.begin());
  }
  if (!padded_) ++segments_;
  padded_ = false;
  filled_ = static_cast<int>(half);
}

template <class T>
void SpectrumAnalysis::Add(const T* in0, const T* in1, const T* out, int64_t n, int64_t first) {
  if (fftLength_ == 0) return;
  const int64_t from = std::max<int64_t>(0, begin_ - first);
  const int64_t to = std::min<int64_t>(n, end_ - first);
  const size_t channels = channels_.size();
  const size_t stride = static_cast<size_t>(stride_), offset = static_cast<size_t>(offset_);
  const T* signals[3] = {in0, in1, out};
  for (int64_t i = from; i < to; ++i) {
    for (size_t c = 0; c < channels; ++c) {
      Channel& ch = *channels_[c];
      for (int s = 0; s < 3; ++s) {
        const double v = Normalised(signals[s][static_cast<size_t>(i) * stride + offset + c]);
        ch.frames[s][static_cast<size_t>(filled_)] = std::isfinite(v) ? v : 0.0;
      }
    }
    ++compared_;
    if (++filled_ == fftLength_) Advance();
  }
}

SpectrumResult SpectrumAnalysis::Finish() {
  SpectrumResult result;
  result.fftLength = fftLength_;
  result.bandLo = bandLo_;
  result.bandHi = bandHi_;
  result.bands = ThirdOctaveBands(sampleRate_);
  if (fftLength_ == 0 || compared_ == 0) return result;

  // Output 2's last frames: each is in two sine-window segments; those not
  // yet in both go into one more, or two, padded with silence.
  const size_t n = static_cast<size_t>(fftLength_);
  const size_t half = n / 2;
  const int passes = filled_ > static_cast<int>(half) ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (auto& ch : channels_) {
      std::fill(ch->frames[2].begin() + filled_, ch->frames[2].end(), 0.0);
      Segment(*ch, false);
      std::copy(ch->frames[2].begin() + static_cast<long>(half), ch->frames[2].end(),
                ch->frames[2].begin());
    }
    filled_ -= static_cast<int>(half);
  }

  result.segments = segments_;
  const double df = sampleRate_ / static_cast<double>(n);
  const double nyquist = sampleRate_ / 2;
  const size_t bins = half + 1;
  // A bin stands for the frequencies within half a bin of its own, within
  // [0, Nyquist]; a band takes the part of each bin that it overlaps. DC and
  // Nyquist are single bins of the one-sided spectrum, the others count twice.
  auto binShare = [&](size_t k, double lo, double hi) {
    const double a = std::max(0.0, (static_cast<double>(k) - 0.5) * df);
    const double b = std::min(nyquist, (static_cast<double>(k) + 0.5) * df);
    return Overlap(a, b, lo, hi) / (b - a);
  };
  auto sides = [&](size_t k) { return k == 0 || k == half ? 1.0 : 2.0; };
  const double hannScale =
      segments_ > 0 ? 1.0 / (static_cast<double>(n) * plan_->hannSquares * static_cast<double>(segments_))
                    : 0.0;
  const double sineScale = 1.0 / (static_cast<double>(n) * static_cast<double>(compared_));

  for (const auto& chp : channels_) {
    const Channel& ch = *chp;
    ChannelSpectrum out;
    for (const ThirdOctaveBand& band : result.bands) {
      BandPowers p;
      const size_t k0 = static_cast<size_t>(std::max(0.0, std::floor(band.lo / df - 0.5)));
      const size_t k1 = std::min(bins - 1, static_cast<size_t>(std::ceil(band.hi / df + 0.5)));
      for (size_t k = k0; k <= k1; ++k) {
        const double w = binShare(k, band.lo, band.hi) * sides(k) * hannScale;
        if (w == 0) continue;
        p.in0 += w * ch.in0[k];
        p.in1 += w * ch.in1[k];
        p.residual += w * ch.residual[k];
        p.cross += w * ch.cross[k];
        const double cross = std::norm(ch.cross[k]);
        if (ch.in0[k] > 0) p.transferPower += w * cross / ch.in0[k];
        if (ch.in1[k] > 0) p.coherentPower += w * cross / ch.in1[k];
      }
      out.bands.push_back(p);
    }
    for (size_t k = 0; k < bins; ++k) {
      const double power = sides(k) * ch.weighted[k] * sineScale;
      out.aWeighted += AWeightingPower(static_cast<double>(k) * df) * power;
      out.inBand += binShare(k, bandLo_, bandHi_) * power;
    }
    result.aWeighted += out.aWeighted / static_cast<double>(channels_.size());
    result.inBand += out.inBand / static_cast<double>(channels_.size());
    result.channels.push_back(std::move(out));
  }
  return result;
}

SpectrumResult Combine(const std::vector<SpectrumResult>& parts) {
  SpectrumResult all;
  if (parts.empty()) return all;
  all = parts[0];
  all.channels.clear();
  all.aWeighted = all.inBand = 0;
  for (const SpectrumResult& part : parts)
    all.channels.insert(all.channels.end(), part.channels.begin(), part.channels.end());
  for (const ChannelSpectrum& ch : all.channels) {
    all.aWeighted += ch.aWeighted / static_cast<double>(all.channels.size());
    all.inBand += ch.inBand / static_cast<double>(all.channels.size());
  }
  return all;
}

template void SpectrumAnalysis::Add(const uint8_t*, const uint8_t*, const uint8_t*, int64_t,
                                    int64_t);
template void SpectrumAnalysis::Add(const int16_t*, const int16_t*, const int16_t*, int64_t,
                                    int64_t);
template void SpectrumAnalysis::Add(const int32_t*, const int32_t*, const int32_t*, int64_t,
                                    int64_t);
template void SpectrumAnalysis::Add(const float*, const float*, const float*, int64_t, int64_t);
template void SpectrumAnalysis::Add(const double*, const double*, const double*, int64_t,
                                    int64_t);

}  // namespace fxhost
