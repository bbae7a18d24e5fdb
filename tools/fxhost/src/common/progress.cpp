#include "common/progress.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/text_format.h"

#if defined(_WIN32)
#include <io.h>
#define FXHOST_STDERR_IS_TERMINAL() (_isatty(2) != 0)
#else
#include <unistd.h>
#define FXHOST_STDERR_IS_TERMINAL() (isatty(STDERR_FILENO) != 0)
#endif

namespace fxhost {

namespace {

// The tick of the test clock in ms, or 0 for the steady clock.
long TickMs() {
  static const long tick = [] {
    const char* text = std::getenv("FXHOST_PROGRESS_TICK_MS");
    if (text == nullptr) return 0L;
    const long value = std::strtol(text, nullptr, 10);
    return value > 0 ? value : 0L;
  }();
  return tick;
}

}  // namespace

ProgressClock::time_point ProgressClock::Now() {
  const long tick = TickMs();
  if (tick == 0) return std::chrono::steady_clock::now();
  static std::atomic<long long> readings{0};
  return time_point(std::chrono::milliseconds(tick * ++readings));
}

std::string Duration(double seconds) {
  const long long s = static_cast<long long>(seconds + 0.5);
  if (s >= 3600) return Format("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return Format("%lld:%02lld", s / 60, s % 60);
}

ProgressBar::ProgressBar() : enabled_(FXHOST_STDERR_IS_TERMINAL()) {
  start_ = last_ = ProgressClock::Now();
}

void ProgressBar::Update(int64_t done, int64_t total, const std::string& detail, bool timeLeft) {
  if (!enabled_) return;
  const auto now = ProgressClock::Now();
  // Only a run long enough to need one gets a bar, redrawn ten times a second.
  if (now - start_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(100))
    return;
  last_ = now;
  std::string text = detail;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  if (timeLeft && done > 0 && elapsed > 1) {
    const double left = elapsed * static_cast<double>(total - done) / static_cast<double>(done);
    text += (text.empty() ? "" : ", ") + Duration(left > 0 ? left : 0) + " left";
  }
  const int width = 40;
  const double part = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  const int filled = static_cast<int>(part * width);
  const int length =
      std::fprintf(stderr, "\r[%.*s%.*s] %3d%%%s%s", filled,
                   "########################################", width - filled,
                   "                                        ", static_cast<int>(part * 100.0),
                   text.empty() ? "" : "  ", text.c_str());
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
  shown_ = false;
  drawn_ = 0;
}

}  // namespace fxhost
