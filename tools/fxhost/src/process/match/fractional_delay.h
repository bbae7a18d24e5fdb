// IN1 read between its samples: at position offset + n (1 + drift) for
// output frame n, through a windowed-sinc filter (Kaiser window) of 256 taps
// in double precision. A constant fraction (no drift) is one fixed filter,
// applied by the kernels' FIR loop; with drift each frame's taps are
// interpolated between the two nearest of 4096 precomputed phases. Blocks of
// 4096 frames at a time (with drift, ending at multiples of 4096 output
// frames); IN1 is read once, in order, whatever the pieces asked for. (An FFT convolution with the double-precision KissFFT measured
// 4 times slower here than the vector FIR loop.)
#pragma once

#include <cstdint>
#include <vector>

#include "process/files/audio_files.h"
#include "process/kernels/block_kernels.h"

namespace fxhost {

// The filter's taps and how far they reach to either side, in frames.
constexpr int kDelayTaps = 256;
constexpr int kDelayReach = kDelayTaps / 2;

// The taps c[i], i = 0 .. kDelayTaps-1, that give x(n + f) for 0 <= f <= 1
// as the sum of c[i] x[n - kDelayReach + 1 + i]; they sum to 1.
std::vector<double> FractionalDelayTaps(double fraction);

class FractionalDelay {
 public:
  // Frame n of the output is `file` at position offset + n (1 + drift);
  // silence beyond the file's ends.
  FractionalDelay(InputFile* file, double offset, double drift);
  ~FractionalDelay();
  FractionalDelay(const FractionalDelay&) = delete;
  FractionalDelay& operator=(const FractionalDelay&) = delete;

  // The next Read gives output frame `frame` onwards.
  void Start(int64_t frame);
  // The next `frames` frames, interleaved.
  void Read(double* interleaved, int64_t frames);

 private:
  void NextBlock();
  // Makes input_ hold IN1 frames [from, to), keeping what it holds of them.
  void Window(int64_t from, int64_t to);

  InputFile* file_;
  int channels_;
  double offset_, drift_;
  std::vector<double> taps_;  // without drift
  std::vector<double> input_;  // IN1 frames from windowStart_ on, interleaved
  int64_t windowStart_ = 0;
  int64_t windowFrames_ = 0;
  std::vector<std::vector<double>> channel_;  // channels of the window
  std::vector<std::vector<double>> filtered_;  // channels of the block
  std::vector<PhasedFrame> frames_;             // with drift: each frame's phase
  std::vector<double> output_;  // the block's output frames, interleaved
  int64_t blockStart_ = 0;      // the output frame of output_[0]
  size_t used_ = 0;             // frames of output_ already given
  size_t ready_ = 0;            // frames in output_
};

}  // namespace fxhost
