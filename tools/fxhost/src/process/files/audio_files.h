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
#include "process/kernels/block_kernels.h"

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
// The names --as takes, in order: u8, s16, s24, s32, f32, f64.
std::vector<std::string> FormatOptions();

// libsndfile's names of a file's sample format and container.
std::string SubformatName(int sfFormat);
std::string ContainerName(int sfFormat);

// The container an output path's extension names (.wav, .flac, .aiff or
// .aif, .w64, .rf64, .caf, .au; any case), as SF_FORMAT_* bits, or 0.
int ContainerOfPath(const std::string& path);

// A value read in floating point (full scale 1.0) as an integer type, as
// Read converts it: times 2^(bits-1), rounded to the nearest (ties to even)
// and clipped at the type's limits (NaN is 0); *clipped receives whether it
// was clipped (NaN included). Not shifted: 24-bit values are in 24 bits.
int64_t IntegerOf(double value, SampleType type, bool* clipped);

// The C++ element type that holds a sample type in the plug-in's pins.
template <SampleType>
struct ElementOf;
template <> struct ElementOf<SampleType::kU8> { using type = uint8_t; };
template <> struct ElementOf<SampleType::kS16> { using type = int16_t; };
template <> struct ElementOf<SampleType::kS24> { using type = int32_t; };
template <> struct ElementOf<SampleType::kS32> { using type = int32_t; };
template <> struct ElementOf<SampleType::kF32> { using type = float; };
template <> struct ElementOf<SampleType::kF64> { using type = double; };

// How a file's samples are read and written as bytes, past libsndfile's
// conversions: in blocks of about a MiB, converted by the kernels. Only for
// containers that hold plain interleaved samples of a format process runs.
struct RawSamples {
  bool enabled = false;
  SampleBytes layout = SampleBytes::kS16;
  bool swap = false;      // the file's byte order is not this processor's
  size_t frameBytes = 0;  // bytes of one frame
};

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

  // Samples clipped (or NaN made 0) by reading as an integer type, in all.
  int64_t clipped() const { return clipped_; }
  // The last Read: whether it converted to an integer type, the values it
  // converted (full scale 1.0, interleaved) and the indexes of those it
  // clipped.
  bool lastConverted() const { return lastConverted_; }
  const std::vector<double>& lastValues() const { return converted_; }
  const std::vector<size_t>& lastClipped() const { return lastClipped_; }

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
  // Reads frames through raw_, handing each run of n of them in the stage
  // to convert(bytes, first frame, n): the frames read.
  template <class Convert>
  sf_count_t ReadRaw(sf_count_t frames, const Convert& convert);

  std::string path_;
  std::unique_ptr<Memory> memory_;  // null for a file read by its descriptor
  int fd_ = -1;
  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  sf_count_t consumed_ = 0;
  std::vector<short> scratch_;
  std::vector<double> converted_;
  std::vector<int32_t> realScratch_;
  RawSamples raw_;
  // Bytes read ahead of consumed_: [stageStart_, stageEnd_) of stage_.
  std::vector<uint8_t> stage_;
  size_t stageStart_ = 0, stageEnd_ = 0;
  int64_t clipped_ = 0;
  bool lastConverted_ = false;
  std::vector<size_t> lastClipped_;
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

  // Writes frames of samples of `type`; a file of another sample format
  // gets each converted as InputFile::Read converts (to an integer type:
  // scaled, rounded to the nearest and clipped).
  template <class T>
  void Write(const T* interleaved, sf_count_t frames, SampleType type);
  // Samples clipped on writing (or NaN made 0) by a conversion to an integer
  // type.
  int64_t clipped() const { return clipped_; }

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
  RawSamples raw_;  // enabled only for a format process runs
  const SampleFormat* format_;  // the file's sample format
  std::vector<uint8_t> stage_;  // bytes not yet handed to libsndfile
  size_t staged_ = 0;
  uint64_t sinceWriteback_ = 0;  // bytes written since the last StartWriteback
  std::vector<double> values_;
  std::vector<int32_t> converted_;
  std::vector<uint8_t> elements_;  // samples converted for --format, as raw_ takes them
  int64_t clipped_ = 0;
  // Samples of the file's own type as plain bytes, staged into writes of
  // about a MiB.
  template <class T>
  void WriteRaw(const T* interleaved, sf_count_t frames);
  // Hands the staged bytes to libsndfile; fails with kExitOutput.
  void Flush();
};

// libsndfile's compression level (0 to 1) for FLAC outputs: FLAC's level 2,
// which every build encodes to the same bytes.
double FlacCompressionLevel();

// Trims libsndfile's messages of their final full stop and new line.
std::string Trimmed(std::string text);

}  // namespace fxhost
