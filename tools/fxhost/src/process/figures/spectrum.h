// What differs per frequency: averaged spectra of IN0, of IN1 as the plug-in
// got it and of output 2, the transfer function of IN1 against IN0, and the
// A-weighted and band-limited level of output 2. Accumulated segment by
// segment as the blocks pass, in memory that depends on the FFT length and
// the channel count, never on the length of the files.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace fxhost {

// A 1/3-octave band of the base-10 series: centre 1000 * 10^(x/10) Hz.
struct ThirdOctaveBand {
  int index = 0;       // x
  double nominal = 0;  // the centre as it is named: 20, 25, 31.5, ... 1000, 1250 ...
  double centre = 0;   // exact
  double lo = 0, hi = 0;  // edges, centre * 10^(-+1/20); hi clipped at Nyquist
};

// The bands from 20 Hz up to the last whose centre is below Nyquist.
std::vector<ThirdOctaveBand> ThirdOctaveBands(double sampleRate);

// The A-weighting of IEC 61672-1 as a power gain (0 dB at 1 kHz).
double AWeightingPower(double hz);

// The sums of one band over the averaged segments, in mean-square units of
// full scale (a band's power; the sum over all bands is about the signal's
// mean square).
//
// IN1 against IN0 is H1 = Sxy / Sxx per bin. Over a band, its gain is the
// power-weighted mean of |H1|^2 and the coherence that of |Sxy|^2 / (Sxx Syy),
// both bin by bin, so that a small delay between the inputs (whose phase
// turns within the band) costs neither; the phase is that of the band's
// summed cross-spectrum.
struct BandPowers {
  double in0 = 0, in1 = 0, residual = 0;  // Sxx, Syy and output 2's, summed
  std::complex<double> cross;  // Sxy = conj(IN0) * IN1, summed
  double transferPower = 0;    // |Sxy|^2 / Sxx, summed
  double coherentPower = 0;    // |Sxy|^2 / Syy, summed

  // |H1|; NaN where IN0 is silent.
  double Gain() const;
  // arg(Sxy) in radians; NaN where an input is silent.
  double Phase() const;
  // 0 to 1; NaN where an input is silent.
  double Coherence() const;
};

struct ChannelSpectrum {
  std::vector<BandPowers> bands;  // as ThirdOctaveBands gives them
  double aWeighted = 0;  // mean square of output 2, A-weighted
  double inBand = 0;     // mean square of output 2 within the band asked for
};

struct SpectrumResult {
  int fftLength = 0;   // as used: the one asked for, or shorter for a short file
  int64_t segments = 0;  // Hann segments averaged per channel
  double bandLo = 0, bandHi = 0;  // the band of inBand, clipped at Nyquist
  std::vector<ThirdOctaveBand> bands;
  std::vector<ChannelSpectrum> channels;
  // All channels together (mean over channels of their mean squares).
  double aWeighted = 0;
  double inBand = 0;
};

// The results of analyses of some channels each, as one of all channels in
// the order given.
SpectrumResult Combine(const std::vector<SpectrumResult>& parts);

class SpectrumAnalysis {
 public:
  // `fftLength` a power of two; shortened to the largest power of two within
  // the frames compared, [begin, end). The band [bandLo, bandHi] in Hz.
  // Analyses `channels` channels from channel `offset` on, of frames of
  // `stride` channels (0: of `channels`).
  SpectrumAnalysis(int channels, double sampleRate, int fftLength, double bandLo,
                   double bandHi, int64_t begin, int64_t end, int stride = 0, int offset = 0);
  ~SpectrumAnalysis();
  SpectrumAnalysis(const SpectrumAnalysis&) = delete;
  SpectrumAnalysis& operator=(const SpectrumAnalysis&) = delete;

  // n interleaved frames from frame `first` on: the inputs as the plug-in got
  // them and its output 2. Frames outside [begin, end) are left out, and
  // samples that are not finite count as 0.
  template <class T>
  void Add(const T* in0, const T* in1, const T* out, int64_t n, int64_t first);

  // The figures, once every frame was added.
  SpectrumResult Finish();

  int fftLength() const { return fftLength_; }
  // The bytes of its buffers (for the memory it takes).
  static uint64_t BufferBytes(int channels, int fftLength);
  // Compared frames fewer than this give no spectrum.
  static constexpr int kShortest = 16;

 private:
  struct Channel;
  // One segment of a channel: its sine-window sums, and with `full` (no
  // padding in it) its Hann-window sums.
  void Segment(Channel& ch, bool full);
  // A segment of every channel, then half a segment on.
  void Advance();

  int fftLength_;
  int stride_, offset_;
  double sampleRate_;
  double bandLo_, bandHi_;
  int64_t begin_, end_;
  int64_t compared_ = 0;  // frames added
  int filled_ = 0;         // frames in each channel's segment buffers
  bool padded_ = true;     // the segment being filled starts with silence
  int64_t segments_ = 0;   // full segments so far
  struct Plan;
  std::unique_ptr<Plan> plan_;
  std::vector<std::unique_ptr<Channel>> channels_;
};

}  // namespace fxhost
