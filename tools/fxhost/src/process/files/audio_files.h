// Reading and writing the audio files of fxhost process through libsndfile:
// the sample formats and the pin type each runs in, inputs, and outputs that
// reach their destination only when complete.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "process/files/sample_type.h"

namespace fxhost {

// A sample type with the libsndfile sample format that holds it and the pin
// type the plug-in runs it in.
struct SampleFormat {
  SampleType type;
  int subformat;      // SF_FORMAT_PCM_24, ...
  uint32_t pinFlags;  // the plug-in's sample-type flags
  const char* name;   // "24-bit PCM"
  const char* option; // "s24", as --as takes it
};

const SampleFormat& FormatOf(SampleType type);
// The format of a file's sample format, or null if process does not run it.
const SampleFormat* FormatOfFile(int sfFormat);
// The format named by --as's value, or null.
const SampleFormat* FormatByOption(const std::string& option);
// "u8, s16, s24, s32, f32, f64"
std::string FormatOptionList();

// libsndfile's names of a file's sample format and container.
std::string SubformatName(int sfFormat);
std::string ContainerName(int sfFormat);

// The C++ element type that holds a sample type in the plug-in's pins.
template <SampleType>
struct ElementOf;
template <> struct ElementOf<SampleType::kU8> { using type = uint8_t; };
template <> struct ElementOf<SampleType::kS16> { using type = int16_t; };
template <> struct ElementOf<SampleType::kS24> { using type = int32_t; };
template <> struct ElementOf<SampleType::kS32> { using type = int32_t; };
template <> struct ElementOf<SampleType::kF32> { using type = float; };
template <> struct ElementOf<SampleType::kF64> { using type = double; };

// An input file, open for reading. The constructor fails with kExitInput.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  // A file held in memory (size bytes at data, which must outlive this),
  // read through libsndfile's virtual I/O and called `name` in messages.
  InputFile(const std::string& name, const void* data, size_t size);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& path() const { return path_; }
  const SF_INFO& info() const { return info_; }
  sf_count_t frames() const { return info_.frames; }

  // Reads the next `frames` frames as `type`, and fails with kExitInput if
  // the file ends before them. A file of another sample format is converted:
  // to float by libsndfile (integers divided by 2^(bits-1)); to an integer
  // type from libsndfile's value in floating point, times 2^(bits-1),
  // rounded to the nearest and clipped at the type's limits.
  template <class T>
  void Read(T* interleaved, sf_count_t frames, SampleType type);

  sf_count_t consumed() const { return consumed_; }

  // Whether the file can be read again from another frame (not a pipe).
  bool seekable() const { return info_.seekable != 0; }
  // Moves to frame `frame` (0 to frames()); fails with kExitInput.
  void Seek(sf_count_t frame);
  // Reads `frames` frames from frame `start` on, as float or double through
  // libsndfile's conversion, with silence for the frames before the file's
  // start and after its end. Seeks only when `start` is not the next frame.
  template <class T>
  void ReadAt(int64_t start, int64_t frames, T* interleaved);

  struct Memory;  // the bytes of a file in memory, and the position read

 private:
  void OpenLibrary();
  void CountFrames();


  std::string path_;
  std::unique_ptr<Memory> memory_;  // null for a file read by its descriptor
  int fd_ = -1;
  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  sf_count_t consumed_ = 0;
  std::vector<short> scratch_;
  std::vector<double> converted_;
};

// An output file. A path that names a regular file or nothing yet is written
// to a temporary file in its folder and renamed over the path only by
// Commit: a failed or interrupted run leaves no partial file and an existing
// file untouched. A path that names a device or a FIFO is written into
// directly. The constructor fails with kExitOutput.
class OutputFile {
 public:
  OutputFile(const std::string& path, const SF_INFO& info);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }

  template <class T>
  void Write(const T* interleaved, sf_count_t frames, SampleType type);

  // Finishes the file (header, flush to disk); Commit then puts it in place.
  void Close();
  void Commit();

  struct Stream;

 private:
  std::string path_;
  std::string temp_;  // empty when written directly
  int channels_;
  int fd_ = -1;
  SNDFILE* file_ = nullptr;
  std::unique_ptr<Stream> stream_;  // a device written as a stream
  bool committed_ = false;
  std::vector<short> scratch_;
};

// libsndfile's compression level (0 to 1) for FLAC outputs: FLAC's level 2,
// which every build encodes to the same bytes.
double FlacCompressionLevel();

// Trims libsndfile's messages of their final full stop and new line.
std::string Trimmed(std::string text);

}  // namespace fxhost
