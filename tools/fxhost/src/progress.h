// A progress bar on stderr for a long fxhost process run: shown only when
// stderr is a terminal and the run has taken half a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace fxhost {

class ProgressBar {
 public:
  ProgressBar();
  ~ProgressBar() { Clear(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(int64_t done, int64_t total) { Update(done, total, ""); }
  // The bar followed by `detail` ("3/12 pairs, ...").
  void Update(int64_t done, int64_t total, const std::string& detail);
  // Removes the bar from the terminal line.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  int drawn_ = 0;  // characters on the line
  Clock::time_point start_;
  Clock::time_point last_;
};

}  // namespace fxhost
