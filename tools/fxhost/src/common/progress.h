// A progress bar on stderr for a long fxhost process run: shown only when
// stderr is a terminal and the run has taken half a second, with the time
// left once the run has taken a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace fxhost {

// The clock the progress code reads. It is the steady clock, unless the
// environment sets FXHOST_PROGRESS_TICK_MS=N: then every reading is N ms
// after the one before, so that a test sees the same bar however fast the
// machine runs.
class ProgressClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  static time_point Now();
};

class ProgressBar {
 public:
  ProgressBar();
  ~ProgressBar() { Clear(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(int64_t done, int64_t total) { Update(done, total, "", true); }
  // The bar followed by `detail` ("3/12 pairs, ...") and, with `timeLeft`,
  // the time left as the run's pace so far gives it.
  void Update(int64_t done, int64_t total, const std::string& detail, bool timeLeft);
  // Removes the bar from the terminal line.
  void Clear();

 private:
  bool enabled_;
  bool shown_ = false;
  int drawn_ = 0;  // characters on the line
  ProgressClock::time_point start_;
  ProgressClock::time_point last_;
};

// "0:42", "1:02:03": a time in whole seconds.
std::string Duration(double seconds);

}  // namespace fxhost
