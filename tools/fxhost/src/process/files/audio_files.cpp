#include "process/files/audio_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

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

std::string FormatOptionList() {
  std::string list;
  for (const auto& format : kFormats) list += std::string(list.empty() ? "" : ", ") + format.option;
  return list;
}

std::string SubformatName(int sfFormat) { return FormatName(sfFormat & SF_FORMAT_SUBMASK); }
std::string ContainerName(int sfFormat) { return FormatName(sfFormat & SF_FORMAT_TYPEMASK); }

double FlacCompressionLevel() { return 2.0 / 8.0; }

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

template <class T>
void InputFile::Read(T* interleaved, sf_count_t frames, SampleType type) {
  const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(info_.channels);
  const SampleFormat* own = FormatOfFile(info_.format);
  sf_count_t got;
  if (own != nullptr && own->type == type) {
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
    // libsndfile's own conversion: integers divided by 2^(bits-1).
    got = ReadFrames(file_, interleaved, frames);
  } else {
    // To an integer type: libsndfile reads the value (full scale 1.0), which
    // is scaled to the type, rounded to the nearest (ties to even) and
    // clipped. libsndfile's own float-to-integer reading does not scale.
    converted_.resize(samples);
    got = sf_readf_double(file_, converted_.data(), frames);
    const IntegerScale s = ScaleOf(type);
    for (size_t i = 0; i < samples; ++i) {
      double v = converted_[i] * s.scale;
      if (!(v >= s.low)) v = std::isnan(v) ? 0.0 : s.low;
      if (v > s.high) v = s.high;
      const long long n = std::llrint(v);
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
    : path_(path), channels_(format.channels) {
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
  // would differ from run to run. libsndfile adds one to float WAV and AIFF
  // files unless told not to; told so about a container that has none yet
  // (RF64), it adds one.
  const int container = format.format & SF_FORMAT_TYPEMASK;
  if (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_AIFF)
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // And the same bytes from every build: FLAC at level 2, the strongest
  // whose predictors are chosen in integers. From level 3 on the encoder
  // fits them in floating point, whose last bits differ between the maths
  // libraries and processors, and so do its choices.
  if (container == SF_FORMAT_FLAC) {
    double level = FlacCompressionLevel();
    sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) sf_close(file_);
  if (fd_ >= 0) CloseQuietly(fd_);
  if (!temp_.empty() && !committed_) RemoveTemp(temp_);
}

template <class T>
void OutputFile::Write(const T* interleaved, sf_count_t frames, SampleType) {
  sf_count_t written;
  if constexpr (std::is_same_v<T, uint8_t>) {
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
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

void OutputFile::Close() {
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
