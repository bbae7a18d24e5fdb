// Writes the small files that the hostile-input tests run fxhost on, into
// the folder given (natively, and under Wine in the Windows build, so that
// both builds make their own):
//   ulaw-{a,b}.wav, ima-{a,b}.wav, s8-{a,b}.aiff   pairs in formats process
//                       does not run itself (--match reads them as float)
//   nolength.flac       a FLAC file whose header gives its length as 0
//                       ("unknown", which FLAC allows), and nolength-b.flac
//                       its partner with the length given
//   rate0.wav, rate-huge.wav, rate-2ghz.wav   WAV headers with a sample
//                       rate of 0, of 3,000,000,000 Hz and of 2 GHz
//   ch256-{a,b}.wav     1,000 frames of 256 channels (a huge --block)
//   ch200-{a,b}.wav     200 channels (--match's own filter takes any number),
//                       and ch200-b-44k.wav at 44.1 kHz, more channels than
//                       the rate converter takes
//   cut-plugin          the first 20,000 bytes of the plug-in given as
//                       second argument
//   hostile-fixtures PLUGIN FOLDER
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool failed = false;

// A tone per channel, slightly different in the second file of a pair.
void WriteTone(const std::string& path, int format, int channels, int frames, double level,
               int rate = 48000) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "hostile-fixtures: %s: %s\n", path.c_str(), sf_strerror(nullptr));
    failed = true;
    return;
  }
  std::vector<double> data(static_cast<size_t>(frames) * static_cast<size_t>(channels));
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      data[static_cast<size_t>(i) * channels + c] =
          level * std::sin(2.0 * 3.14159265358979 * (220.0 + 10.0 * c) * i / rate);
  sf_writef_double(file, data.data(), frames);
  sf_close(file);
}

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(n));
  if (!out) {
    std::fprintf(stderr, "hostile-fixtures: cannot write %s\n", path.c_str());
    failed = true;
  }
}

// A canonical 44-byte WAV header's sample rate (and byte rate) replaced.
void WriteRate(const std::string& from, const std::string& to, uint32_t rate) {
  std::vector<unsigned char> bytes = ReadAll(from);
  if (bytes.size() < 44 || std::memcmp(&bytes[36], "data", 4) != 0) {
    std::fprintf(stderr, "hostile-fixtures: %s has no plain WAV header\n", from.c_str());
    failed = true;
    return;
  }
  const uint32_t byteRate = rate * 4;  // may wrap: it is nonsense either way
  for (int k = 0; k < 4; ++k) {
    bytes[24 + k] = static_cast<unsigned char>(rate >> (8 * k));
    bytes[28 + k] = static_cast<unsigned char>(byteRate >> (8 * k));
  }
  WriteAll(to, bytes, bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hostile-fixtures PLUGIN FOLDER\n");
    return 2;
  }
  const std::string plugin = argv[1];
  const std::string dir = std::string(argv[2]) + "/";

  WriteTone(dir + "ulaw-a.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 2, 4800, 0.5);
  WriteTone(dir + "ulaw-b.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 2, 4800, 0.49);
  WriteTone(dir + "ima-a.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 4800, 0.5);
  WriteTone(dir + "ima-b.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 4800, 0.49);
  WriteTone(dir + "s8-a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 2, 4800, 0.5);
  WriteTone(dir + "s8-b.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 2, 4800, 0.49);
  WriteTone(dir + "ch256-a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 256, 1000, 0.5);
  WriteTone(dir + "ch256-b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 256, 1000, 0.49);
  WriteTone(dir + "ch200-a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 200, 4800, 0.5);
  WriteTone(dir + "ch200-b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 200, 4800, 0.49);
  WriteTone(dir + "ch200-b-44k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 200, 4410, 0.49, 44100);

  // FLAC: STREAMINFO follows "fLaC" and its 4-byte block header; its total
  // sample count is the low 4 bits of byte 13 and bytes 14 to 17.
  WriteTone(dir + "nolength-b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 4800, 0.49);
  WriteTone(dir + "nolength.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 4800, 0.5);
  std::vector<unsigned char> flac = ReadAll(dir + "nolength.flac");
  if (flac.size() > 8 + 34 && std::memcmp(flac.data(), "fLaC", 4) == 0) {
    flac[8 + 13] &= 0xF0;
    for (int k = 14; k < 18; ++k) flac[8 + k] = 0;
    WriteAll(dir + "nolength.flac", flac, flac.size());
  } else {
    std::fprintf(stderr, "hostile-fixtures: no FLAC written (this libsndfile lacks it)\n");
    failed = true;
  }

  WriteTone(dir + "plain.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 4800, 0.5);
  WriteRate(dir + "plain.wav", dir + "rate0.wav", 0);
  WriteRate(dir + "plain.wav", dir + "rate-huge.wav", 3000000000u);
  WriteRate(dir + "plain.wav", dir + "rate-2ghz.wav", 2000000000u);

  const std::vector<unsigned char> library = ReadAll(plugin);
  if (library.size() <= 20000) {
    std::fprintf(stderr, "hostile-fixtures: %s is too small to cut\n", plugin.c_str());
    failed = true;
  } else {
    WriteAll(dir + "cut-plugin", library, 20000);
  }
  return failed ? 1 : 0;
}
