// Makes the two example signals of the README's main command: two "renders"
// of the same short stereo piece, 16-bit PCM at 48 kHz, 2 s long. They are
// identical until 0.75 s; from there the second render's right channel
// carries an extra 997 Hz tone at -60 dBFS, as a slightly different mix would.
//
// Usage: fxhost_examples DIR   (writes DIR/render-a.wav and DIR/render-b.wav)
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

short Quantised(double value) { return static_cast<short>(std::lround(value * 32767.0)); }

bool Write(const std::string& path, bool second) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = kChannels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "fxhost_examples: cannot write %s: %s\n", path.c_str(),
                 sf_strerror(nullptr));
    return false;
  }
  std::vector<short> samples(static_cast<size_t>(kFrames) * kChannels);
  for (int frame = 0; frame < kFrames; ++frame) {
    for (int channel = 0; channel < kChannels; ++channel) {
      double value = Piece(frame, channel);
      if (second && channel == 1 && frame >= kDifferenceFrom) {
        // Starts at its peak, so that the very first frame already differs.
        const double t = static_cast<double>(frame - kDifferenceFrom) / kRate;
        value += 0.001 * std::cos(2.0 * kPi * 997.0 * t);
      }
      samples[static_cast<size_t>(frame) * kChannels + channel] = Quantised(value);
    }
  }
  const bool ok = sf_writef_short(file, samples.data(), kFrames) == kFrames;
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
  return Write(dir + "/render-a.wav", false) && Write(dir + "/render-b.wav", true) ? 0 : 1;
}
