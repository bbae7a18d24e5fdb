// Makes the two example signals of the README's main command: two "renders"
// of the same short stereo piece, 16-bit PCM at 48 kHz, 2 s long. They are
// identical until 0.75 s; from there the second render's right channel
// carries an extra 997 Hz tone at -60 dBFS, as a slightly different mix would.
//
// The same two renders are also written as 24-bit PCM and as 32-bit float,
// for the tests that run the Linux and the Windows build on them: each ends
// with 0.1 s of full-scale samples of opposite signs in the two renders
// (where difference and sum saturate in integer formats), and the float
// renders go beyond full scale there.
//
// And a pair for process --match, 24-bit PCM at 48 kHz, 6 s: two bounces of
// a piece of many partials, the second 137.25 frames later and 0.5 dB
// quieter, with noise at -100 dBFS RMS added, as a second host's bounce
// would be (render-bounce-a.wav, render-bounce-b.wav). The later bounce is
// the piece evaluated at shifted times, which is exact.
//
// The renders are also written in the other containers both builds write
// (RF64, W64, CAF and IRCAM in float, AIFF and FLAC in 24-bit PCM, AU,
// PAF, VOC, PVF, AVR and MPC 2000 in 16-bit PCM), for the comparison of the
// builds. (Not MAT5: libsndfile writes the time into its header.)
//
// Usage: fxhost_examples DIR   (writes DIR/render-a.wav, DIR/render-b.wav,
//        DIR/render-a-24.wav, DIR/render-b-24.wav, DIR/render-a-float.wav,
//        DIR/render-b-float.wav, DIR/render-bounce-a.wav,
//        DIR/render-bounce-b.wav, and DIR/render-{a,b}-float.{rf64,w64,caf},
//        DIR/render-{a,b}-float.sf, DIR/render-{a,b}-24.{aiff,flac} and
//        DIR/render-{a,b}.{au,paf,voc,pvf,avr,mpc})
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/cli.h"
#include "common/utf8.h"
#include "noise.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 2 * kRate;
constexpr int kChannels = 2;
constexpr int kDifferenceFrom = kRate * 3 / 4;
const double kPi = std::acos(-1.0);

// A soft A minor chord with a slow attack and release, panned a little.
double Piece(int frame, int channel) {
  const double t = static_cast<double>(frame) / kRate;
  const double partials[3] = {220.0, 261.63, 329.63};
  double value = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double pan = channel == 0 ? 1.0 - 0.25 * k : 0.5 + 0.25 * k;
    value += pan * std::sin(2.0 * kPi * partials[k] * t) / 3.0;
  }
  const double envelope = std::fmin(1.0, t / 0.1) * std::fmin(1.0, (2.0 - t) / 0.3);
  return 0.5 * envelope * value;
}

// The samples of one render, full scale 1.0.
std::vector<double> Render(bool second, bool fullScaleEnd) {
  std::vector<double> samples(static_cast<size_t>(kFrames) * kChannels);
  for (int frame = 0; frame < kFrames; ++frame) {
    for (int channel = 0; channel < kChannels; ++channel) {
      double value = Piece(frame, channel);
      if (second && channel == 1 && frame >= kDifferenceFrom) {
        // Starts at its peak, so that the very first frame already differs.
        const double t = static_cast<double>(frame - kDifferenceFrom) / kRate;
        value += 0.001 * std::cos(2.0 * kPi * 997.0 * t);
      }
      if (fullScaleEnd && frame >= kFrames - kRate / 10) {
        // Opposite full-scale signs, alternating every 7 frames.
        const double sign = (frame / 7) % 2 == 0 ? 1.0 : -1.0;
        value = second ? -sign : sign;
      }
      samples[static_cast<size_t>(frame) * kChannels + channel] = value;
    }
  }
  return samples;
}

// Opens a file for writing; on Windows by its wide name, which keeps every
// character (sf_open takes a name in the ANSI code page there).
SNDFILE* Create(const std::string& path, SF_INFO* info) {
#if defined(_WIN32)
  return sf_wchar_open(fxhost::WidePath(path).c_str(), SFM_WRITE, info);
#else
  return sf_open(path.c_str(), SFM_WRITE, info);
#endif
}

bool Write(const std::string& path, int format, bool second) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = kChannels;
  info.format = format;
  SNDFILE* file = Create(path, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "fxhost_examples: cannot write %s: %s\n", path.c_str(),
                 sf_strerror(nullptr));
    return false;
  }
  // No PEAK chunk: its time stamp would make every build's files differ.
  // (Told so about a container without one, RF64, libsndfile adds one.)
  const int container = format & SF_FORMAT_TYPEMASK;
  if (container == SF_FORMAT_WAV || container == SF_FORMAT_AIFF)
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // FLAC at level 2, as fxhost writes it: the same bytes from every build.
  if (container == SF_FORMAT_FLAC) {
    double level = 2.0 / 8.0;
    sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
  const int subformat = format & SF_FORMAT_SUBMASK;
  std::vector<double> samples = Render(second, subformat != SF_FORMAT_PCM_16);
  bool ok;
  if (subformat == SF_FORMAT_PCM_16) {
    std::vector<short> pcm;
    for (double v : samples) pcm.push_back(static_cast<short>(std::lround(v * 32767.0)));
    ok = sf_writef_short(file, pcm.data(), kFrames) == kFrames;
  } else if (subformat == SF_FORMAT_PCM_24) {
    // Left-justified, as libsndfile takes 24-bit samples; +1.0 is the top.
    std::vector<int> pcm;
    for (double v : samples)
      pcm.push_back(static_cast<int>(std::lround(std::fmin(v * 8388608.0, 8388607.0))) * 256);
    ok = sf_writef_int(file, pcm.data(), kFrames) == kFrames;
  } else {
    std::vector<float> values;
    // The full-scale end goes beyond full scale, as float can.
    for (double v : samples) values.push_back(static_cast<float>(std::fabs(v) == 1.0 ? v * 1.25 : v));
    ok = sf_writef_float(file, values.data(), kFrames) == kFrames;
  }
  sf_close(file);
  if (!ok) std::fprintf(stderr, "fxhost_examples: cannot write %s\n", path.c_str());
  return ok;
}

// The --match pair. Its samples are the same bytes on every build: phases
// are reduced to one cycle before std::sin, and the noise is made without
// the maths library.
constexpr int kBounceFrames = 6 * kRate;
constexpr double kBounceOffset = 137.25;  // frames
constexpr double kBounceGainDb = -0.5;
constexpr double kBounceNoiseRms = 1e-5;  // -100 dBFS

struct Partial {
  double frequency;  // cycles per frame
  double amplitude;
  double phase;      // cycles
  double tremolo;    // cycles per frame of its slow amplitude change
};

using fxhost_signals::Noise;
using fxhost_signals::Unit;

std::vector<Partial> Partials(int channel) {
  std::vector<Partial> partials;
  for (int k = 0; k < 48; ++k) {
    const uint64_t seed = static_cast<uint64_t>(channel * 1000 + k) * 4;
    // 40 Hz to 18 kHz, louder low down, as music is.
    const double hz = 40.0 + 17960.0 * Unit(seed) * Unit(seed + 1);
    partials.push_back({hz / kRate, 0.02 * (1.0 - 0.8 * hz / 18000.0), Unit(seed + 2),
                        (0.3 + 2.7 * Unit(seed + 3)) / kRate});
  }
  return partials;
}

double Cycle(double cycles) { return 2.0 * kPi * (cycles - std::floor(cycles)); }

// The piece at time t, in frames (any real number).
double BouncePiece(const std::vector<Partial>& partials, double t) {
  double value = 0.0;
  for (const Partial& p : partials)
    value += p.amplitude * (1.0 + 0.5 * std::sin(Cycle(p.tremolo * t + p.phase))) *
             std::sin(Cycle(p.frequency * t + p.phase));
  return value;
}

bool WriteBounce(const std::string& path, bool second) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = kChannels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  SNDFILE* file = Create(path, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "fxhost_examples: cannot write %s: %s\n", path.c_str(),
                 sf_strerror(nullptr));
    return false;
  }
  const double gain = std::pow(10.0, kBounceGainDb / 20.0);
  const std::vector<Partial> partials[kChannels] = {Partials(0), Partials(1)};
  std::vector<int> pcm;
  for (int frame = 0; frame < kBounceFrames; ++frame)
    for (int channel = 0; channel < kChannels; ++channel) {
      double value = BouncePiece(partials[channel], second ? frame - kBounceOffset : frame);
      if (second)
        value = gain * value +
                kBounceNoiseRms * Noise(static_cast<uint64_t>(frame) * kChannels + channel);
      pcm.push_back(static_cast<int>(std::lround(std::fmin(value * 8388608.0, 8388607.0))) * 256);
    }
  const bool ok = sf_writef_int(file, pcm.data(), kBounceFrames) == kBounceFrames;
  sf_close(file);
  if (!ok) std::fprintf(stderr, "fxhost_examples: cannot write %s\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  const std::vector<std::string> args = fxhost::CommandLineArguments();
#else
  const std::vector<std::string> args(argv + 1, argv + argc);
#endif
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: fxhost_examples DIR\n");
    return 2;
  }
  const std::string& dir = args[0];
  // WAV in each sample format; the other containers that both builds
  // write, each in one of them.
  const struct {
    const char* suffix;
    const char* extension;
    int format;
  } kinds[] = {{"", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
               {"-24", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
               {"-float", ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
               {"-float", ".rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
               {"-float", ".w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT},
               {"-float", ".caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT},
               {"-24", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
               {"-24", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
               {"", ".au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
               {"", ".paf", SF_FORMAT_PAF | SF_FORMAT_PCM_16},
               {"", ".voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16},
               {"", ".pvf", SF_FORMAT_PVF | SF_FORMAT_PCM_16},
               {"", ".avr", SF_FORMAT_AVR | SF_FORMAT_PCM_16},
               {"", ".mpc", SF_FORMAT_MPC2K | SF_FORMAT_PCM_16},
               {"-float", ".sf", SF_FORMAT_IRCAM | SF_FORMAT_FLOAT}};
  for (const auto& kind : kinds)
    for (const char* render : {"a", "b"})
      if (!Write(dir + "/render-" + render + kind.suffix + kind.extension, kind.format,
                 render[0] == 'b'))
        return 1;
  for (const char* render : {"a", "b"})
    if (!WriteBounce(dir + "/render-bounce-" + render + ".wav", render[0] == 'b')) return 1;
  return 0;
}
