// Loudness after ITU-R BS.1770-4 and EBU R 128, through libebur128: the
// integrated loudness, loudness range and true peak of IN0, of IN1 as the
// plug-in got it and of output 2, and output 2's momentary loudness along
// the files for the picture.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace fxhost {

struct Loudness {
  double integrated = 0;  // LUFS; -inf for silence (nothing above the gates)
  double range = 0;       // LU
  double truePeak = 0;    // linear, full scale 1.0, the largest of the channels
};

// IN0's, IN1's and output 2's.
struct LoudnessResult {
  bool measured = false;  // false: libebur128 does not take this rate or channel count
  Loudness in0, in1, residual;
  // Output 2's momentary loudness (400 ms), the loudest of each stretch of
  // the picture's timeline, in LUFS; -inf where silent. Empty without one.
  std::vector<double> momentary;
};

// The memory one meter takes in libebur128: its 400 ms window of every
// channel, in double precision (the momentary loudness's block).
uint64_t LoudnessMeterBytes(int channels, int sampleRate);

// The meter of one signal.
class LoudnessMeter {
 public:
  // Measures frames [begin, end). With `bins` > 0, also the momentary
  // loudness in stretches of `binFrames` frames from frame 0.
  LoudnessMeter(int channels, int sampleRate, int64_t begin, int64_t end, int64_t binFrames = 0,
                int bins = 0);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // false: libebur128 does not take this rate or channel count.
  bool measured() const { return state_ != nullptr; }

  // n interleaved frames from frame `first` on. Frames outside [begin, end)
  // are left out, and samples that are not finite count as 0.
  template <class T>
  void Add(const T* samples, int64_t n, int64_t first);

  Loudness Finish();
  // The loudest momentary loudness of each stretch (LUFS; -inf where
  // silent); empty without stretches.
  const std::vector<double>& momentary() const { return momentary_; }

 private:
  void Feed(const double* samples, int64_t frames, int64_t endFrame);

  int channels_;
  int64_t begin_, end_;
  int64_t binFrames_;
  int bins_;
  int64_t step_;       // frames between readings of the momentary loudness
  int64_t blockStep_;  // frames between the gating's blocks (100 ms)
  struct State;
  std::unique_ptr<State> state_;
  std::vector<double> scratch_;
  std::vector<double> momentary_;
};

}  // namespace fxhost
