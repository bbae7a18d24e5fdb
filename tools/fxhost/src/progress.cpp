/*
 * Draws a progress bar over itself on one stderr line, using a carriage return instead of a new
 * line. Update drops calls that come too early or too soon after the last drawing, and records
 * what it drew so that Clear can blank it.
 */
#include "progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define FXHOST_STDERR_IS_TERMINAL() (_isatty(2) != 0)
#else
#include <unistd.h>
#define FXHOST_STDERR_IS_TERMINAL() (isatty(STDERR_FILENO) != 0)
#endif

namespace fxhost {

ProgressBar::ProgressBar() : enabled_(FXHOST_STDERR_IS_TERMINAL()) { start_ = last_ = Clock::now(); }

void ProgressBar::Update(int64_t done, int64_t total, const std::string& detail) {
  if (!enabled_) return;
  const auto now = Clock::now();
  // Only a run long enough to need one gets a bar, redrawn ten times a second.
  if (now - start_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(100))
    return;
  last_ = now;
  const int width = 40;
  // A total of zero counts as finished. With 3 of 12 done, part is 0.25, so 10 of the 40 cells are
  // filled.
  const double part = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  const int filled = static_cast<int>(part * width);
  const int length =
      std::fprintf(stderr, "\r[%.*s%.*s] %3d%%%s%s", filled,
                   "########################################", width - filled,
                   "                                        ", static_cast<int>(part * 100.0),
                   detail.empty() ? "" : "  ", detail.c_str());
  // Spaces over what a longer line before left.
  if (length - 1 < drawn_) std::fprintf(stderr, "%*s", drawn_ - (length - 1), "");
  if (length - 1 > drawn_) drawn_ = length - 1;
  std::fflush(stderr);
  shown_ = true;
}

void ProgressBar::Clear() {
  if (!shown_) return;
  std::fprintf(stderr, "\r%*s\r", drawn_, "");
  std::fflush(stderr);
  // With both fields reset, a second Clear, such as the destructor's, prints nothing.
  shown_ = false;
  drawn_ = 0;
}

}  // namespace fxhost
