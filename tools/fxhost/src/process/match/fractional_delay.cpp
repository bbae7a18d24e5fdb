#include "process/match/fractional_delay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fxhost {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The output frames of a block.
constexpr int kBlock = 4096;
// The phases of the table for drift: the taps of a fraction between two of
// them are interpolated linearly, within about 1e-8 of the exact taps.
constexpr int kPhases = 4096;
// The Kaiser window's shape for about 150 dB of stop-band attenuation
// (0.1102 (A - 8.7)): its pass-band ripple keeps the error of a signal
// below 0.46 of the sample rate near -150 dB.
constexpr double kBeta = 15.57;

// The modified Bessel function of the first kind, order 0, by its series.
double BesselI0(double x) {
  double sum = 1, term = 1;
  const double q = x * x / 4;
  for (int k = 1; k < 200 && term > sum * 1e-18; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

// Rows 0 .. kPhases of taps for the fractions k / kPhases, made once.
const std::vector<double>& PhaseTable() {
  static const std::vector<double> table = [] {
    std::vector<double> rows;
    rows.reserve(static_cast<size_t>(kPhases + 1) * kDelayTaps);
    for (int k = 0; k <= kPhases; ++k) {
      const std::vector<double> taps = FractionalDelayTaps(static_cast<double>(k) / kPhases);
      rows.insert(rows.end(), taps.begin(), taps.end());
    }
    return rows;
  }();
  return table;
}

}  // namespace

std::vector<double> FractionalDelayTaps(double fraction) {
  std::vector<double> taps(static_cast<size_t>(kDelayTaps));
  const double norm = BesselI0(kBeta);
  // sin(pi (j - f)) = -(-1)^j sin(pi f) for whole j, exact for any j.
  const double sinF = std::sin(kPi * fraction);
  double sum = 0;
  for (int i = 0; i < kDelayTaps; ++i) {
    const int j = i - kDelayReach + 1;
    const double t = j - fraction;
    const double r = t / kDelayReach;
    const double window = r * r < 1 ? BesselI0(kBeta * std::sqrt(1 - r * r)) / norm : 0.0;
    const double sinc = t == 0 ? 1.0 : ((j % 2 == 0) ? -sinF : sinF) / (kPi * t);
    taps[static_cast<size_t>(i)] = sinc * window;
    sum += taps[static_cast<size_t>(i)];
  }
  for (double& tap : taps) tap /= sum;  // a constant passes unchanged
  return taps;
}

FractionalDelay::FractionalDelay(InputFile* file, double offset, double drift)
    : file_(file), channels_(file->info().channels), offset_(offset), drift_(drift) {
  if (drift_ == 0) {
    taps_ = FractionalDelayTaps(offset - std::floor(offset));
  } else {
    PhaseTable();
    frames_.resize(kBlock);
  }
  const size_t channels = static_cast<size_t>(channels_);
  channel_.resize(channels);
  filtered_.assign(channels, std::vector<double>(kBlock));
  output_.resize(static_cast<size_t>(kBlock) * channels);
}

FractionalDelay::~FractionalDelay() = default;

void FractionalDelay::Start(int64_t frame) {
  blockStart_ = frame;
  used_ = ready_ = 0;
}

void FractionalDelay::Window(int64_t from, int64_t to) {
  const size_t channels = static_cast<size_t>(channels_);
  const int64_t end = windowStart_ + windowFrames_;
  int64_t kept = 0;
  if (from >= windowStart_ && from < end) {
    // What the last window holds of this one moves to its start.
    kept = std::min(end, to) - from;
    std::memmove(input_.data(), input_.data() + static_cast<size_t>(from - windowStart_) * channels,
                 static_cast<size_t>(kept) * channels * sizeof(double));
  }
  input_.resize(static_cast<size_t>(to - from) * channels);
  if (to > from + kept)
    file_->ReadAt(from + kept, to - from - kept, input_.data() + static_cast<size_t>(kept) * channels);
  windowStart_ = from;
  windowFrames_ = to - from;
}

void FractionalDelay::NextBlock() {
  const size_t channels = static_cast<size_t>(channels_);
  blockStart_ += static_cast<int64_t>(ready_);
  const KernelTable& kernels = Kernels();
  size_t count = static_cast<size_t>(kBlock);  // the block's frames
  if (drift_ == 0) {
    // Output frame n is the taps over IN1 frames n + whole - reach + 1 on.
    const int64_t first = blockStart_ + static_cast<int64_t>(std::floor(offset_)) - kDelayReach + 1;
    Window(first, first + kBlock + kDelayTaps - 1);
    for (size_t c = 0; c < channels; ++c) {
      channel_[c].resize(static_cast<size_t>(windowFrames_));
      kernels.f64.gather(input_.data(), channels, c, channel_[c].data(), channel_[c].size());
      kernels.fir(channel_[c].data(), taps_.data(), taps_.size(), filtered_[c].data(), kBlock);
    }
  } else {
    // Positions are counted from the last multiple of kBlock frames, its
    // own in long double, whose 64 bits keep a fraction of 1e-11 frames at
    // any frame of a long file; from it on, double suffices. A block ends at
    // the next multiple, so that a frame's position, and so its value, does
    // not depend on where reading started (--start, a thread's stretch).
    const int64_t within = ((blockStart_ % kBlock) + kBlock) % kBlock;  // also before frame 0
    const int64_t anchor = blockStart_ - within;
    const long double position =
        static_cast<long double>(offset_) +
        static_cast<long double>(anchor) * (1.0L + static_cast<long double>(drift_));
    const long double base = std::floor(position);
    const double fraction = static_cast<double>(position - base);
    const double step = 1.0 + drift_;
    const double skip = static_cast<double>(blockStart_ - anchor);
    count = static_cast<size_t>(kBlock - within);
    const double firstWhole = std::floor(fraction + skip * step);
    const int64_t first = static_cast<int64_t>(base) + static_cast<int64_t>(firstWhole) - kDelayReach + 1;
    const int64_t last = static_cast<int64_t>(base) +
                         static_cast<int64_t>(std::floor(fraction + (skip + static_cast<double>(count) - 1) * step)) +
                         kDelayReach + 1;
    Window(first, last + 1);
    for (size_t l = 0; l < count; ++l) {
      const double q = fraction + (skip + static_cast<double>(l)) * step;
      const double whole = std::floor(q);
      const double phase = (q - whole) * kPhases;
      const double row = std::min(std::floor(phase), static_cast<double>(kPhases - 1));
      frames_[l] = {static_cast<size_t>(row), phase - row, static_cast<size_t>(whole - firstWhole)};
    }
    std::vector<const double*> from(channels);
    std::vector<double*> to(channels);
    for (size_t c = 0; c < channels; ++c) {
      channel_[c].resize(static_cast<size_t>(windowFrames_));
      kernels.f64.gather(input_.data(), channels, c, channel_[c].data(), channel_[c].size());
      from[c] = channel_[c].data();
      to[c] = filtered_[c].data();
    }
    kernels.phased(PhaseTable().data(), kDelayTaps, frames_.data(), count, from.data(), channels,
                   to.data());
  }
  for (size_t c = 0; c < channels; ++c)
    kernels.f64.scatter(filtered_[c].data(), channels, c, output_.data(), count);
  used_ = 0;
  ready_ = count;
}

void FractionalDelay::Read(double* interleaved, int64_t frames) {
  const size_t channels = static_cast<size_t>(channels_);
  int64_t done = 0;
  while (done < frames) {
    if (used_ == ready_) NextBlock();
    const size_t n = std::min<size_t>(ready_ - used_, static_cast<size_t>(frames - done));
    std::memcpy(interleaved + static_cast<size_t>(done) * channels, output_.data() + used_ * channels,
                n * channels * sizeof(double));
    used_ += n;
    done += static_cast<int64_t>(n);
  }
}

}  // namespace fxhost
