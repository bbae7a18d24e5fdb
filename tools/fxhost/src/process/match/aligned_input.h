// IN1 read on IN0's timeline: moved by the offset that matching found,
// resampled for the clock drift, and scaled by a gain per channel. Frame n of
// IN0 meets IN1 at position offset + n * rate * (1 + drift); a whole-frame
// offset without drift is a plain shift, a fractional offset or a drift at
// the same sample rate goes through a windowed-sinc filter
// (fractional_delay.h), and IN1 at another sample rate through
// libsamplerate's best sinc converter, whose cutoff follows the ratio (the
// fixed filter's would alias when IN1's rate is the higher).
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "common/failure.h"
#include "process/files/audio_files.h"
#include "process/files/frame_source.h"
#include "process/match/fractional_delay.h"

namespace fxhost {

// How IN1 lines up with IN0.
struct Alignment {
  double offset = 0;  // IN1's position at IN0 frame 0, in frames of IN1
  double drift = 0;   // the clock drift: 1e-6 is +1 ppm (IN1 runs fast)
  double rate = 1;    // IN1's sample rate over IN0's
  bool resample = false;      // false: offset is a whole number, drift 0 and rate 1
  std::vector<double> gains;  // per channel (negative: IN1 inverted); empty: 1 for all

  // IN1 frames per IN0 frame.
  double Step() const { return rate * (1.0 + drift); }
  // IN1's position at IN0 frame n.
  double PositionAt(double frame) const { return offset + frame * Step(); }
};

// The frames near either end of IN1 that the filter may compute partly from
// the silence beyond the file, in IN1 frames, at a ratio near 1; ReachOf:
// for an alignment (the rate converter's filter widens when IN1 is read
// faster than one frame per frame).
int ResamplerReach();
double ReachOf(const Alignment& alignment);
// The most channels the rate converter (libsamplerate, for IN1 at another
// sample rate) converts together.
int MaxRateConvertedChannels();

class AlignedInput {
 public:
  // Reads `file`, which this object then moves about in as it needs.
  AlignedInput(InputFile* file, const Alignment& alignment);
  ~AlignedInput();
  AlignedInput(const AlignedInput&) = delete;
  AlignedInput& operator=(const AlignedInput&) = delete;

  // The next Read gives IN0 frame `frame` onwards.
  void Start(int64_t frame);
  // The next `frames` frames, interleaved; silence where IN1 has none.
  template <class T>
  void Read(T* interleaved, int64_t frames);

 private:
  void Resample(float* out, int64_t frames);
  void Refill();

  InputFile* file_;
  Alignment alignment_;
  int channels_;
  int64_t next_ = 0;  // the IN0 frame the next Read gives
  // At the same sample rate: all but a shift by whole frames.
  std::unique_ptr<FractionalDelay> delay_;
  // At another sample rate: the converter, its pending input, and the next
  // IN1 frame to read into it.
  struct Converter;
  std::unique_ptr<Converter> converter_;
  std::vector<float> input_;
  size_t inputStart_ = 0;  // frames of input_ already used
  size_t inputFrames_ = 0;
  int64_t readNext_ = 0;
  std::vector<float> resampled_;
  std::vector<double> shifted_;
};

// Fails with kExitUsage: memory ran out for aligning `file` (through the
// resampler, or shifted by whole frames), a block of up to `block` frames at
// a time.
[[noreturn]] void FailAligningOutOfMemory(const InputFile& file, bool resampled, long block);

// AlignedInput as a block-loop source from IN0 frame `start` on, reading up
// to `block` frames at a time; fails with kExitUsage when memory runs out
// for it.
template <class T>
class AlignedSource : public FrameSource<T> {
 public:
  AlignedSource(InputFile* file, const Alignment& alignment, long block, int64_t start = 0)
      : file_(file), resampled_(alignment.resample), block_(block), input_(file, alignment) {
    try {
      FailAllocationIfAsked("resampler");
      input_.Start(start);
    } catch (const std::bad_alloc&) {
      FailAligningOutOfMemory(*file_, resampled_, block_);
    }
  }
  void Read(T* interleaved, int64_t frames) override {
    try {
      input_.Read(interleaved, frames);
    } catch (const std::bad_alloc&) {
      FailAligningOutOfMemory(*file_, resampled_, block_);
    }
  }

 private:
  InputFile* file_;
  bool resampled_;
  long block_;
  AlignedInput input_;
};

}  // namespace fxhost
