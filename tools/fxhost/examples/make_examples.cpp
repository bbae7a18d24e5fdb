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
// Usage: fxhost_examples DIR   (writes DIR/render-a.wav, DIR/render-b.wav,
//        DIR/render-a-24.wav, DIR/render-b-24.wav, DIR/render-a-float.wav and
//        DIR/render-b-float.wav)
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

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

bool Write(const std::string& path, int format, bool second) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = kChannels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "fxhost_examples: cannot write %s: %s\n", path.c_str(),
                 sf_strerror(nullptr));
    return false;
  }
  // No PEAK chunk: its time stamp would make every build's files differ.
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fxhost_examples DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const struct {
    const char* suffix;
    int format;
  } kinds[] = {{"", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
               {"-24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
               {"-float", SF_FORMAT_WAV | SF_FORMAT_FLOAT}};
  for (const auto& kind : kinds)
    for (const char* render : {"a", "b"})
      if (!Write(dir + "/render-" + render + kind.suffix + ".wav", kind.format, render[0] == 'b'))
        return 1;
  return 0;
}
