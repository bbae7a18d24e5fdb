#include "process/files/audio_files.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "common/cli.h"
#include "common/failure.h"
#include "plugin/host_records.h"
#include "process/files/file_ops.h"

namespace fxhost {

namespace {

const SampleFormat kFormats[] = {
    {SampleType::kU8, SF_FORMAT_PCM_U8, kSampleU8, "8-bit unsigned PCM", "u8"},
    {SampleType::kS16, SF_FORMAT_PCM_16, kSampleS16, "16-bit PCM", "s16"},
    {SampleType::kS24, SF_FORMAT_PCM_24, kSampleS32, "24-bit PCM", "s24"},
    {SampleType::kS32, SF_FORMAT_PCM_32, kSampleS32, "32-bit PCM", "s32"},
    {SampleType::kF32, SF_FORMAT_FLOAT, kSampleF32, "32-bit float", "f32"},
    {SampleType::kF64, SF_FORMAT_DOUBLE, kSampleF64Mask, "64-bit float", "f64"},
};

std::string FormatName(int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr)
    return info.name;
  char text[32];
  std::snprintf(text, sizeof text, "format 0x%X", static_cast<unsigned>(format));
  return text;
}

std::string FramesText(sf_count_t frames) { return std::to_string(static_cast<long long>(frames)); }

// The largest magnitude and the bit position of an integer sample type as
// the pins hold it: value * 2^(bits-1), shifted up by `shift` bits.
struct IntegerScale {
  double scale;
  double low, high;
  int shift;
};

IntegerScale ScaleOf(SampleType type) {
  switch (type) {
    case SampleType::kU8: return {128.0, -128.0, 127.0, 0};
    case SampleType::kS16: return {32768.0, -32768.0, 32767.0, 0};
    case SampleType::kS24: return {8388608.0, -8388608.0, 8388607.0, 8};
    default: return {2147483648.0, -2147483648.0, 2147483647.0, 0};
  }
}

// About a MiB of whole frames: the unit of raw reads and writes.
size_t StageBytes(size_t frameBytes) {
  const size_t target = size_t{1} << 20;
  return frameBytes == 0 ? target : std::max<size_t>(1, target / frameBytes) * frameBytes;
}

// Whether libsndfile's handle reads and writes file_'s samples as plain
// bytes: a container that holds them interleaved, in a format process runs.
RawSamples RawSamplesOf(SNDFILE* file, const SF_INFO& info) {
  RawSamples raw;
  switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_CAF:
      break;
    default:
      return raw;
  }
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8: raw.layout = SampleBytes::kU8; break;
    case SF_FORMAT_PCM_16: raw.layout = SampleBytes::kS16; break;
    case SF_FORMAT_PCM_24: raw.layout = SampleBytes::kS24; break;
    case SF_FORMAT_PCM_32: raw.layout = SampleBytes::kS32; break;
    case SF_FORMAT_FLOAT: raw.layout = SampleBytes::kF32; break;
    case SF_FORMAT_DOUBLE: raw.layout = SampleBytes::kF64; break;
    default: return raw;
  }
  raw.enabled = info.channels > 0;
  raw.swap = raw.layout != SampleBytes::kU8 &&
             sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
  raw.frameBytes = BytesPerSample(raw.layout) * static_cast<size_t>(std::max(info.channels, 0));
  return raw;
}

}  // namespace

// A device written as a stream: bytes go out in the order libsndfile writes
// them, and its seeks only move the position it is told.
struct OutputFile::Stream {
  int fd;
  sf_count_t position;
  sf_count_t length;
};

namespace {

sf_count_t StreamLength(void* user) { return static_cast<OutputFile::Stream*>(user)->length; }

sf_count_t StreamSeek(sf_count_t offset, int whence, void* user) {
  auto* s = static_cast<OutputFile::Stream*>(user);
  const sf_count_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? s->length : 0;
  s->position = base + offset;
  return s->position;
}

sf_count_t StreamRead(void*, sf_count_t, void*) { return 0; }

sf_count_t StreamWrite(const void* data, sf_count_t count, void* user) {
  auto* s = static_cast<OutputFile::Stream*>(user);
  const char* bytes = static_cast<const char*>(data);
  sf_count_t done = 0;
  while (done < count) {
    const unsigned chunk = static_cast<unsigned>(std::min<sf_count_t>(count - done, 1 << 20));
    const int n = WriteBytes(s->fd, bytes + done, chunk);
    if (n <= 0) break;
    done += n;
  }
  s->position += done;
  s->length = std::max(s->length, s->position);
  return done;
}

sf_count_t StreamTell(void* user) { return static_cast<OutputFile::Stream*>(user)->position; }

SF_VIRTUAL_IO kStreamIo = {StreamLength, StreamSeek, StreamRead, StreamWrite, StreamTell};

}  // namespace

const SampleFormat& FormatOf(SampleType type) {
  for (const auto& format : kFormats)
    if (format.type == type) return format;
  return kFormats[0];
}

const SampleFormat* FormatOfFile(int sfFormat) {
  for (const auto& format : kFormats)
    if ((sfFormat & SF_FORMAT_SUBMASK) == format.subformat) return &format;
  return nullptr;
}

const SampleFormat* FormatByOption(const std::string& option) {
  for (const auto& format : kFormats)
    if (option == format.option) return &format;
  return nullptr;
}

std::vector<std::string> FormatOptions() {
  std::vector<std::string> names;
  for (const auto& format : kFormats) names.push_back(format.option);
  return names;
}

std::string SubformatName(int sfFormat) { return FormatName(sfFormat & SF_FORMAT_SUBMASK); }
std::string ContainerName(int sfFormat) { return FormatName(sfFormat & SF_FORMAT_TYPEMASK); }

double FlacCompressionLevel() { return 2.0 / 8.0; }

int ContainerOfPath(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const struct {
    const char* ext;
    int container;
  } kContainers[] = {{"wav", SF_FORMAT_WAV},   {"flac", SF_FORMAT_FLAC}, {"aiff", SF_FORMAT_AIFF},
                     {"aif", SF_FORMAT_AIFF},  {"w64", SF_FORMAT_W64},   {"rf64", SF_FORMAT_RF64},
                     {"caf", SF_FORMAT_CAF},   {"au", SF_FORMAT_AU}};
  for (const auto& known : kContainers)
    if (ext == known.ext) return known.container;
  return 0;
}

int64_t IntegerOf(double value, SampleType type, bool* clipped) {
  const IntegerScale s = ScaleOf(type);
  double v = value * s.scale;
  *clipped = !(v >= s.low && v <= s.high);
  if (std::isnan(v)) return 0;
  v = std::clamp(v, s.low, s.high);
  return std::llrint(v);
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

// ---------------------------------------------------------------- inputs

InputFile::InputFile(const std::string& path) : path_(path) {
  std::string reason;
  switch (KindOf(path, &reason)) {
    case PathKind::kMissing:
      Fail(kExitInput, "cannot read " + path + ": " + reason);
    case PathKind::kDirectory:
      Fail(kExitInput, "cannot read " + path + ": it is a folder");
    default:
      break;
  }
  fd_ = OpenForReading(path, &reason);
  if (fd_ < 0) Fail(kExitInput, "cannot read " + path + ": " + reason);
  OpenLibrary();
}

struct InputFile::Memory {
  const unsigned char* data;
  sf_count_t size;
  sf_count_t position;
};

namespace {

sf_count_t MemoryLength(void* user) { return static_cast<InputFile::Memory*>(user)->size; }

sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<InputFile::Memory*>(user);
  const sf_count_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? m->size : 0;
  if (offset < -base || offset > m->size - base) return -1;
  m->position = base + offset;
  return m->position;
}

sf_count_t MemoryRead(void* data, sf_count_t count, void* user) {
  auto* m = static_cast<InputFile::Memory*>(user);
  const sf_count_t n = std::clamp<sf_count_t>(m->size - m->position, 0, std::max<sf_count_t>(count, 0));
  if (n > 0) std::memcpy(data, m->data + m->position, static_cast<size_t>(n));
  m->position += n;
  return n;
}

sf_count_t MemoryWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t MemoryTell(void* user) { return static_cast<InputFile::Memory*>(user)->position; }

SF_VIRTUAL_IO kMemoryIo = {MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};

}  // namespace

InputFile::InputFile(const std::string& name, const void* data, size_t size)
    : path_(name),
      memory_(std::make_unique<Memory>(
          Memory{static_cast<const unsigned char*>(data), static_cast<sf_count_t>(size), 0})) {
  OpenLibrary();
}

void InputFile::OpenLibrary() {
  const std::string& path = path_;
  file_ = memory_ ? sf_open_virtual(&kMemoryIo, SFM_READ, &info_, memory_.get())
                  : sf_open_fd(fd_, SFM_READ, &info_, SF_FALSE);
  if (file_ == nullptr) {
    if (fd_ >= 0) CloseQuietly(fd_);
    fd_ = -1;
    const std::string reason = Trimmed(sf_strerror(nullptr));
    // libsndfile's words for a header whose rate, channel count or format
    // it cannot take (a sample rate of 0 or above 2^31, say).
    if (reason.find("SF_INFO struct incomplete") != std::string::npos)
      Fail(kExitInput, "cannot read " + path +
                           ": its header gives a sample rate, channel count or sample format "
                           "out of range (damaged file?)");
    Fail(kExitInput, path + " is not an audio file fxhost can read (libsndfile: " + reason + ")");
  }
  if (info_.frames == SF_COUNT_MAX) CountFrames();
  // After counting: the file may have been opened anew.
  raw_ = RawSamplesOf(file_, info_);
  if (fd_ >= 0) ReadSequentially(fd_);
}

void InputFile::CountFrames() {
  // A header may leave the length open (FLAC's 0, "unknown"); libsndfile
  // then gives the largest count. The frames are counted by reading them
  // once, and the file opened anew at its start.
  if (!info_.seekable)
    Fail(kExitInput, "cannot read " + path_ +
                         ": its header does not give its length, and it cannot be read twice "
                         "to count it (a pipe?)");
  std::vector<float> chunk(static_cast<size_t>(4096) * static_cast<size_t>(info_.channels));
  sf_count_t frames = 0;
  for (sf_count_t got; (got = sf_readf_float(file_, chunk.data(), 4096)) > 0;) frames += got;
  sf_close(file_);
  file_ = nullptr;
  if (memory_) {
    memory_->position = 0;
    file_ = sf_open_virtual(&kMemoryIo, SFM_READ, &info_, memory_.get());
  } else if (RewindDescriptor(fd_)) {
    file_ = sf_open_fd(fd_, SFM_READ, &info_, SF_FALSE);
  }
  if (file_ == nullptr) Fail(kExitInput, "cannot read " + path_ + " again from its start");
  info_.frames = frames;
}

InputFile::~InputFile() {
  if (file_ != nullptr) sf_close(file_);
  if (fd_ >= 0) CloseQuietly(fd_);
}

namespace {
sf_count_t ReadFrames(SNDFILE* f, double* p, sf_count_t n) { return sf_readf_double(f, p, n); }
sf_count_t ReadFrames(SNDFILE* f, float* p, sf_count_t n) { return sf_readf_float(f, p, n); }
sf_count_t ReadFrames(SNDFILE* f, int32_t* p, sf_count_t n) { return sf_readf_int(f, p, n); }
sf_count_t ReadFrames(SNDFILE* f, int16_t* p, sf_count_t n) { return sf_readf_short(f, p, n); }
sf_count_t WriteFrames(SNDFILE* f, const double* p, sf_count_t n) { return sf_writef_double(f, p, n); }
sf_count_t WriteFrames(SNDFILE* f, const float* p, sf_count_t n) { return sf_writef_float(f, p, n); }
sf_count_t WriteFrames(SNDFILE* f, const int32_t* p, sf_count_t n) { return sf_writef_int(f, p, n); }
sf_count_t WriteFrames(SNDFILE* f, const int16_t* p, sf_count_t n) { return sf_writef_short(f, p, n); }
}  // namespace

template <class Convert>
sf_count_t InputFile::ReadRaw(sf_count_t frames, const Convert& convert) {
  sf_count_t done = 0;
  while (done < frames) {
    if (stageStart_ == stageEnd_) {
      // libsndfile is at consumed_ + done: read ahead up to the file's end.
      const int64_t left = info_.frames - (consumed_ + done);
      if (left <= 0) break;
      if (stage_.empty()) stage_.resize(StageBytes(raw_.frameBytes));
      const size_t want = std::min<size_t>(stage_.size(), static_cast<size_t>(left) * raw_.frameBytes);
      const sf_count_t got = sf_read_raw(file_, stage_.data(), static_cast<sf_count_t>(want));
      stageStart_ = 0;
      stageEnd_ = got > 0 ? static_cast<size_t>(got) / raw_.frameBytes * raw_.frameBytes : 0;
      if (stageEnd_ == 0) break;
    }
    const size_t n = std::min<size_t>(static_cast<size_t>(frames - done),
                                      (stageEnd_ - stageStart_) / raw_.frameBytes);
    convert(stage_.data() + stageStart_, static_cast<size_t>(done), n);
    stageStart_ += n * raw_.frameBytes;
    done += static_cast<sf_count_t>(n);
  }
  return done;
}

namespace {

// Samples of a PCM or floating-point layout as float or double, as
// libsndfile converts them: integers left-justified in 32 bits times 2^-31
// (exact for up to 24 bits; 32 bits rounded once), 8-bit unsigned from 128.
template <class T>
void ToReal(const KernelTable& kernels, const uint8_t* bytes, const RawSamples& raw, T* out,
            size_t n, std::vector<int32_t>* scratch) {
  constexpr size_t kPiece = 4096;
  for (size_t start = 0; start < n; start += kPiece) {
    const size_t count = std::min(kPiece, n - start);
    const uint8_t* from = bytes + start * BytesPerSample(raw.layout);
    T* to = out + start;
    switch (raw.layout) {
      case SampleBytes::kF32: {
        float values[kPiece];
        kernels.fromBytes(from, raw.layout, raw.swap, values, count);
        for (size_t i = 0; i < count; ++i) to[i] = static_cast<T>(values[i]);
        break;
      }
      case SampleBytes::kF64: {
        double values[kPiece];
        kernels.fromBytes(from, raw.layout, raw.swap, values, count);
        for (size_t i = 0; i < count; ++i) to[i] = static_cast<T>(values[i]);
        break;
      }
      case SampleBytes::kU8: {
        for (size_t i = 0; i < count; ++i) to[i] = static_cast<T>(int32_t{from[i]} - 128) * T(1.0 / 128);
        break;
      }
      case SampleBytes::kS16: {
        int16_t values[kPiece];
        kernels.fromBytes(from, raw.layout, raw.swap, values, count);
        for (size_t i = 0; i < count; ++i) to[i] = static_cast<T>(values[i]) * T(1.0 / 32768);
        break;
      }
      default: {  // 24 and 32 bits, left-justified
        scratch->resize(kPiece);
        kernels.fromBytes(from, raw.layout, raw.swap, scratch->data(), count);
        for (size_t i = 0; i < count; ++i)
          to[i] = static_cast<T>((*scratch)[i]) * T(1.0 / 2147483648.0);
        break;
      }
    }
  }
}

}  // namespace

template <class T>
void InputFile::Read(T* interleaved, sf_count_t frames, SampleType type) {
  const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(info_.channels);
  const SampleFormat* own = FormatOfFile(info_.format);
  sf_count_t got;
  lastConverted_ = false;
  lastClipped_.clear();
  const KernelTable& kernels = Kernels();
  const size_t channels = static_cast<size_t>(info_.channels);
  if (own != nullptr && own->type == type && raw_.enabled) {
    // The file holds the type itself as plain bytes.
    got = ReadRaw(frames, [&](const uint8_t* bytes, size_t first, size_t n) {
      kernels.fromBytes(bytes, raw_.layout, raw_.swap, interleaved + first * channels, n * channels);
    });
  } else if (own != nullptr && own->type == type) {
    // The file holds the type itself: read exactly.
    if constexpr (std::is_same_v<T, uint8_t>) {
      // 8-bit unsigned goes through libsndfile's 16-bit interface, which
      // reads byte v as (v - 128) << 8.
      scratch_.resize(samples);
      got = sf_readf_short(file_, scratch_.data(), frames);
      for (size_t i = 0; i < samples; ++i)
        interleaved[i] = static_cast<uint8_t>((scratch_[i] >> 8) + 128);
    } else {
      got = ReadFrames(file_, interleaved, frames);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (raw_.enabled) {
      // libsndfile's conversion (integers divided by 2^(bits-1)), here.
      got = ReadRaw(frames, [&](const uint8_t* bytes, size_t first, size_t n) {
        ToReal(kernels, bytes, raw_, interleaved + first * channels, n * channels, &realScratch_);
      });
    } else {
      // libsndfile's own conversion: integers divided by 2^(bits-1).
      got = ReadFrames(file_, interleaved, frames);
    }
  } else {
    // To an integer type: libsndfile reads the value (full scale 1.0), which
    // is scaled to the type, rounded to the nearest (ties to even) and
    // clipped. libsndfile's own float-to-integer reading does not scale.
    converted_.resize(samples);
    if (raw_.enabled) {
      // The values as libsndfile reads them as double, from the bytes here
      // (a read through libsndfile would not see the bytes staged ahead).
      got = ReadRaw(frames, [&](const uint8_t* bytes, size_t first, size_t n) {
        ToReal(kernels, bytes, raw_, converted_.data() + first * channels, n * channels, &realScratch_);
      });
    } else {
      got = sf_readf_double(file_, converted_.data(), frames);
    }
    lastConverted_ = true;
    const IntegerScale s = ScaleOf(type);
    for (size_t i = 0; i < samples; ++i) {
      bool clipped = false;
      const long long n = IntegerOf(converted_[i], type, &clipped);
      if (clipped) {
        ++clipped_;
        lastClipped_.push_back(i);
      }
      if constexpr (std::is_same_v<T, uint8_t>)
        interleaved[i] = static_cast<uint8_t>(n + 128);
      else
        interleaved[i] = static_cast<T>(static_cast<int64_t>(n) * (int64_t{1} << s.shift));
    }
  }
  if (got != frames)
    Fail(kExitInput, "cannot read " + path_ + ": it ends at frame " +
                         FramesText(consumed_ + std::max<sf_count_t>(got, 0)) + " of " +
                         FramesText(info_.frames) + " (damaged file?)");
  consumed_ += got;
}

void InputFile::Seek(sf_count_t frame) {
  if (frame == consumed_) return;
  stageStart_ = stageEnd_ = 0;  // libsndfile's position is set anew
  if (sf_seek(file_, frame, SEEK_SET) != frame)
    Fail(kExitInput, "cannot read " + path_ + " from frame " + FramesText(frame) + ": " +
                         Trimmed(sf_strerror(file_)));
  consumed_ = frame;
}

template <class T>
void InputFile::ReadAt(int64_t start, int64_t frames, T* interleaved) {
  static_assert(std::is_floating_point_v<T>, "ReadAt reads float or double");
  const size_t channels = static_cast<size_t>(info_.channels);
  const int64_t end = start + frames;
  const int64_t from = std::clamp<int64_t>(start, 0, info_.frames);
  const int64_t to = std::clamp<int64_t>(end, 0, info_.frames);
  std::fill(interleaved, interleaved + static_cast<size_t>(frames) * channels, T(0));
  if (to <= from) return;
  Seek(from);
  Read(interleaved + static_cast<size_t>(from - start) * channels, to - from,
       std::is_same_v<T, float> ? SampleType::kF32 : SampleType::kF64);
}

// ---------------------------------------------------------------- outputs

OutputFile::OutputFile(const std::string& path, const SF_INFO& format)
    : path_(path), channels_(format.channels), format_(FormatOfFile(format.format)) {
  const std::string dir = DirName(path);
  if (KindOf(dir) != PathKind::kDirectory)
    Fail(kExitOutput, "cannot write " + path + ": folder " + dir + " does not exist");
  std::string reason;
  switch (KindOf(path)) {
    case PathKind::kDirectory:
      Fail(kExitOutput, "cannot write " + path + ": it is a folder");
    case PathKind::kOther:
      // A device or FIFO: no temporary file, and nothing to rename over it.
      fd_ = OpenDirect(path, &reason);
      if (fd_ < 0) Fail(kExitOutput, "cannot write " + path + ": " + reason);
      break;
    default:
      fd_ = CreateTempBeside(path, &temp_, &reason);
      if (fd_ < 0) Fail(kExitOutput, "cannot write to folder " + dir + ": " + reason);
      break;
  }
  SF_INFO info = format;
  if (WriteAsStream(fd_)) {
    stream_ = std::make_unique<Stream>(Stream{fd_, 0, 0});
    file_ = sf_open_virtual(&kStreamIo, SFM_WRITE, &info, stream_.get());
  } else {
    file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
  }
  if (file_ == nullptr) {
    const std::string libraryReason = Trimmed(sf_strerror(nullptr));
    CloseQuietly(fd_);
    fd_ = -1;
    if (!temp_.empty()) RemoveTemp(temp_);
    Fail(kExitOutput, "cannot write " + path + ": " + libraryReason);
  }
  // The same inputs give the same bytes: no PEAK chunk, whose time stamp
  // would differ from run to run (and whose peaks the raw writes leave at 0).
  // libsndfile gives float WAV, AIFF and CAF files one, which this drops; an
  // RF64 file has none, and the same command would add one to it.
  const int container = format.format & SF_FORMAT_TYPEMASK;
  if (container != SF_FORMAT_RF64) sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // And the same bytes from every build: FLAC at level 2, the strongest
  // whose predictors are chosen in integers. From level 3 on the encoder
  // fits them in floating point, whose last bits differ between the maths
  // libraries and processors, and so do its choices.
  if (container == SF_FORMAT_FLAC) {
    double level = FlacCompressionLevel();
    sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
  raw_ = RawSamplesOf(file_, info);
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) sf_close(file_);
  if (fd_ >= 0) CloseQuietly(fd_);
  if (!temp_.empty() && !committed_) RemoveTemp(temp_);
}

namespace {
template <class T>
double ValueOf(T v) {
  if constexpr (std::is_floating_point_v<T>) return static_cast<double>(v);
  else if constexpr (std::is_same_v<T, uint8_t>) return (v - 128) / 128.0;
  else if constexpr (std::is_same_v<T, int16_t>) return v / 32768.0;
  else return v / 2147483648.0;
}
}  // namespace

template <class T>
void OutputFile::WriteRaw(const T* interleaved, sf_count_t frames) {
  if (stage_.empty()) stage_.resize(StageBytes(raw_.frameBytes));
  const size_t channels = static_cast<size_t>(channels_);
  const KernelTable& kernels = Kernels();
  sf_count_t done = 0;
  while (done < frames) {
    const size_t n = std::min<size_t>(static_cast<size_t>(frames - done),
                                      (stage_.size() - staged_) / raw_.frameBytes);
    kernels.toBytes(interleaved + static_cast<size_t>(done) * channels, raw_.layout, raw_.swap,
                    stage_.data() + staged_, n * channels);
    staged_ += n * raw_.frameBytes;
    done += static_cast<sf_count_t>(n);
    if (staged_ == stage_.size()) Flush();
  }
}

template <class T>
void OutputFile::Write(const T* interleaved, sf_count_t frames, SampleType type) {
  sf_count_t written;
  const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
  if (format_ != nullptr && format_->type != type) {
    // Another sample format than the one processed (--format): through its
    // value on the float scale.
    values_.resize(samples);
    for (size_t i = 0; i < samples; ++i) values_[i] = ValueOf(interleaved[i]);
    const SampleType to = format_->type;
    if (raw_.enabled) {
      // To the file's own elements, as libsndfile stores what the path
      // below hands it: floats rounded from the double, integers exact.
      auto convert = [&](auto* out) {
        using E = std::remove_pointer_t<decltype(out)>;
        for (size_t i = 0; i < samples; ++i) {
          if constexpr (std::is_floating_point_v<E>) {
            out[i] = static_cast<E>(values_[i]);
          } else {
            bool clipped = false;
            const int64_t n = IntegerOf(values_[i], to, &clipped);
            if (clipped) ++clipped_;
            if constexpr (std::is_same_v<E, uint8_t>)
              out[i] = static_cast<uint8_t>(n + 128);
            else if (to == SampleType::kS24)
              out[i] = static_cast<E>(static_cast<uint32_t>(n) << 8);
            else
              out[i] = static_cast<E>(n);
          }
        }
        WriteRaw(out, frames);
      };
      elements_.resize(samples * sizeof(double));
      void* buffer = elements_.data();
      switch (to) {
        case SampleType::kU8: convert(static_cast<uint8_t*>(buffer)); break;
        case SampleType::kS16: convert(static_cast<int16_t*>(buffer)); break;
        case SampleType::kS24:
        case SampleType::kS32: convert(static_cast<int32_t*>(buffer)); break;
        case SampleType::kF32: convert(static_cast<float*>(buffer)); break;
        case SampleType::kF64: convert(static_cast<double*>(buffer)); break;
      }
      return;
    }
    if (to == SampleType::kF32 || to == SampleType::kF64) {
      written = sf_writef_double(file_, values_.data(), frames);
    } else {
      // Left-justified in 32 bits, of which libsndfile keeps the top ones.
      const int shift = 32 - (to == SampleType::kU8    ? 8
                              : to == SampleType::kS16 ? 16
                              : to == SampleType::kS24 ? 24
                                                       : 32);
      converted_.resize(samples);
      for (size_t i = 0; i < samples; ++i) {
        bool clipped = false;
        const int64_t n = IntegerOf(values_[i], to, &clipped);
        if (clipped) ++clipped_;
        converted_[i] = static_cast<int32_t>(static_cast<uint32_t>(n) << shift);
      }
      written = sf_writef_int(file_, converted_.data(), frames);
    }
  } else if (raw_.enabled) {
    WriteRaw(interleaved, frames);
    return;
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    scratch_.resize(samples);
    for (size_t i = 0; i < samples; ++i)
      scratch_[i] = static_cast<short>((interleaved[i] - 128) * 256);
    written = sf_writef_short(file_, scratch_.data(), frames);
  } else {
    // 24-bit: libsndfile keeps the top 24 bits of each left-justified sample,
    // which are exact for everything the plug-in gives, saturation included.
    written = WriteFrames(file_, interleaved, frames);
  }
  if (written != frames)
    Fail(kExitOutput, "cannot write " + path_ + ": " + Trimmed(sf_strerror(file_)));
}

void OutputFile::Flush() {
  if (staged_ == 0) return;
  const sf_count_t written = sf_write_raw(file_, stage_.data(), static_cast<sf_count_t>(staged_));
  if (written != static_cast<sf_count_t>(staged_))
    Fail(kExitOutput, "cannot write " + path_ + ": " + Trimmed(sf_strerror(file_)));
  sinceWriteback_ += staged_;
  staged_ = 0;
  // A file of its own: its pages start out to the disk every few MiB.
  if (!temp_.empty() && sinceWriteback_ >= (uint64_t{8} << 20)) {
    StartWriteback(fd_);
    sinceWriteback_ = 0;
  }
}

void OutputFile::Close() {
  Flush();
  const int closed = sf_close(file_);
  file_ = nullptr;
  if (closed != 0) Fail(kExitOutput, "cannot write " + path_ + ": " + sf_error_number(closed));
  std::string reason;
  const int fd = fd_;
  fd_ = -1;
  if (!SyncAndClose(fd, &reason)) Fail(kExitOutput, "cannot write " + path_ + ": " + reason);
}

void OutputFile::Commit() {
  if (temp_.empty()) return;  // written in place
  std::string reason;
  if (!RenameOver(temp_, path_, &reason))
    Fail(kExitOutput, "cannot write " + path_ + ": " + reason);
  committed_ = true;
}

template void InputFile::Read(uint8_t*, sf_count_t, SampleType);
template void InputFile::Read(int16_t*, sf_count_t, SampleType);
template void InputFile::Read(int32_t*, sf_count_t, SampleType);
template void InputFile::Read(float*, sf_count_t, SampleType);
template void InputFile::Read(double*, sf_count_t, SampleType);
template void InputFile::ReadAt(int64_t, int64_t, float*);
template void InputFile::ReadAt(int64_t, int64_t, double*);
template void OutputFile::Write(const uint8_t*, sf_count_t, SampleType);
template void OutputFile::Write(const int16_t*, sf_count_t, SampleType);
template void OutputFile::Write(const int32_t*, sf_count_t, SampleType);
template void OutputFile::Write(const float*, sf_count_t, SampleType);
template void OutputFile::Write(const double*, sf_count_t, SampleType);

}  // namespace fxhost
