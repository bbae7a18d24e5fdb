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

struct LoudnessResult {
  bool measured = false;  // false: libebur128 does not take this rate or channel count
  Loudness in0, in1, residual;
  // Output 2's momentary loudness (400 ms), the loudest of each stretch of
  // the picture's timeline, in LUFS; -inf where silent. Empty without one.
  std::vector<double> momentary;
};

class LoudnessMeter {
 public:
  // Measures frames [begin, end). With `bins` > 0, also output 2's
  // momentary loudness in stretches of `binFrames` frames from frame 0.
  LoudnessMeter(int channels, int sampleRate, int64_t begin, int64_t end, int64_t binFrames = 0,
                int bins = 0);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // n interleaved frames from frame `first` on, as SpectrumAnalysis::Add.
  template <class T>
  void Add(const T* in0, const T* in1, const T* out, int64_t n, int64_t first);

  LoudnessResult Finish();

 private:
  void Feed(const double* const signals[3], int64_t frames, int64_t endFrame);

  struct States;
  int channels_;
  int64_t begin_, end_;
  int64_t binFrames_;
  int bins_;
  int64_t step_;  // frames between readings of the momentary loudness
  std::unique_ptr<States> states_;
  std::vector<double> scratch_[3];
  std::vector<double> momentary_;
};

}  // namespace fxhost
