// Interleaved frames for the block loop, from a file or from anything that
// stands in for one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "process/files/audio_files.h"

namespace fxhost {

// The sample value of silence: the middle of unsigned 8-bit, else 0.
template <class T>
T Silence() {
  if constexpr (std::is_same_v<T, uint8_t>) return 128;
  return T(0);
}

// Interleaved frames for the block loop to feed to one input pin.
template <class T>
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Fills exactly `frames` frames.
  virtual void Read(T* interleaved, int64_t frames) = 0;
};

// An input file, and silence once it has ended (--pad).
template <class T>
class FileSource : public FrameSource<T> {
 public:
  FileSource(InputFile* file, SampleType type) : file_(file), type_(type) {}
  void Read(T* interleaved, int64_t frames) override {
    const int channels = file_->info().channels;
    const int64_t left = std::max<int64_t>(0, file_->frames() - file_->consumed());
    const int64_t want = std::min(frames, left);
    if (want > 0) file_->Read(interleaved, want, type_);
    std::fill(interleaved + want * channels, interleaved + frames * channels, Silence<T>());
  }

 private:
  InputFile* file_;
  SampleType type_;
};

}  // namespace fxhost
