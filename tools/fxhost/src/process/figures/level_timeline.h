// The levels of a null test along the files, for its picture: per channel
// and per stretch of frames, the RMS and peak of output 2 and the RMS of
// each input. A fixed number of stretches, whatever the length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fxhost {

class LevelTimeline {
 public:
  struct Bin {
    long double residualSquares = 0;  // output 2, over the compared frames
    double residualPeak = 0;
    int64_t compared = 0;  // its frames in the compared range (NaNs left out)
    long double in0Squares = 0;  // over all its frames
    long double in1Squares = 0;  // IN1 as fed to the plug-in
    int64_t frames = 0;
  };

  // `total` frames in at most `bins` stretches of equal length.
  LevelTimeline(int channels, int64_t total, int bins = 800);

  // Output 2 counts only in frames [begin, end) (matched inputs: where
  // they overlap).
  void Restrict(int64_t begin, int64_t end) {
    begin_ = begin;
    end_ = end;
  }

  // n frames of one channel from frame `first` on: the inputs as fed to the
  // plug-in and its output 2. NaNs are left out.
  template <class T>
  void Add(int channel, const T* in0, const T* in1, const T* out, int64_t n, int64_t first);

  int channels() const { return channels_; }
  int bins() const { return bins_; }
  int64_t binFrames() const { return binFrames_; }
  int64_t total() const { return total_; }
  const Bin& at(int channel, int bin) const {
    return bins_data_[static_cast<size_t>(channel) * static_cast<size_t>(bins_) +
                      static_cast<size_t>(bin)];
  }

 private:
  int channels_;
  int64_t total_;
  int64_t binFrames_;
  int bins_;
  int64_t begin_ = 0;
  int64_t end_ = INT64_MAX;
  std::vector<Bin> bins_data_;
};

}  // namespace fxhost
