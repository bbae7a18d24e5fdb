#include "process/match/match_analysis.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <numeric>
#include <thread>
#include <tuple>

#include "common/cli.h"
#include "common/failure.h"
#include "common/text_format.h"
#include "process/files/file_ops.h"
#include "process/match/aligned_threads.h"
#include "process/match/cross_correlation.h"

namespace fxhost {

namespace {

// A window matches when the normalised correlation reaches this: the best
// gain then leaves a residual 1.25 dB below the signal at most. Uncorrelated
// noise stays far below it.
constexpr double kMinCorrelation = 0.5;
// A window is ambiguous when the best lag of another lobe correlates nearly
// as well (kAmbiguousShare of the best) and would leave less than
// kAmbiguousResidual times the best lag's residual: a correlation c leaves
// 1 - c^2 of IN0's energy.
constexpr double kAmbiguousShare = 0.99;
constexpr double kAmbiguousResidual = 2.0;
// Windows quieter than this (RMS, full scale 1.0: -120 dBFS) are silent.
constexpr double kSilentRms = 1e-6;
// The shortest IN0 that is matched.
constexpr int64_t kMinFrames = 1024;
// Windows whose coarse offsets lie within this of the model agree; after
// refinement, within the finer one.
constexpr double kCoarseTolerance = 2.0;
constexpr double kFineTolerance = 0.5;
// Refinement stops when no window's offset moves by more than kConverged
// frames, or after kMaxIterations rounds.
constexpr int kMaxIterations = 8;
constexpr double kConverged = 1e-6;
// Half the length of the differentiator, in frames.
constexpr int kDerivativeReach = 32;
// With drift, the coarse search looks at the middle of each window only, so
// that the offset changes little within it (300 ppm: 5 frames).
constexpr int64_t kDriftCoarseWindow = 16384;

std::string Seconds(int64_t frame, double rate) {
  return Format("%.1f s", static_cast<double>(frame) / rate);
}

// offset(frame) = intercept + slope * frame
struct Line {
  double intercept = 0;
  double slope = 0;
  double At(double frame) const { return intercept + slope * frame; }
};

Line FitLine(const std::vector<double>& x, const std::vector<double>& y,
             const std::vector<double>& w) {
  double sw = 0, sx = 0, sy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sw += w[i];
    sx += w[i] * x[i];
    sy += w[i] * y[i];
  }
  const double mx = sx / sw, my = sy / sw;
  double sxx = 0, sxy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sxx += w[i] * (x[i] - mx) * (x[i] - mx);
    sxy += w[i] * (x[i] - mx) * (y[i] - my);
  }
  Line line;
  line.slope = sxx > 0 ? sxy / sxx : 0;
  line.intercept = my - line.slope * mx;
  return line;
}

// The taps h[1..R] of a differentiator, d[n] = sum h[k] (y[n+k] - y[n-k]):
// the ideal one, (-1)^(k+1) / k, under a Blackman window. Its accuracy sets
// how fast the refinement converges, not where it ends.
std::vector<double> DerivativeTaps() {
  std::vector<double> taps(kDerivativeReach + 1, 0.0);
  const double pi = std::acos(-1.0);
  for (int k = 1; k <= kDerivativeReach; ++k) {
    const double t = pi * k / (kDerivativeReach + 1);
    const double window = 0.42 + 0.5 * std::cos(t) + 0.08 * std::cos(2 * t);
    taps[static_cast<size_t>(k)] = (k % 2 == 1 ? 1.0 : -1.0) / k * window;
  }
  return taps;
}

// One channel's sums over a window: x is IN0, y IN1 as aligned, d y's
// derivative, r the residual x - g y for the gain asked for.
struct Sums {
  double xx = 0, xy = 0, yy = 0, xd = 0, yd = 0, dd = 0, rr = 0;
  double rr1 = 0;  // the residual x - y, for a gain of 1
  double n = 0;    // frames summed
};

// IN1 as the analysis reads it, in the frames of IN1 at IN0's sample rate
// (IN1 itself when the rates are the same), inverted if asked: an alignment
// there, as IN1's own alignment.
Alignment InSecondFrames(Alignment alignment, double rate) {
  alignment.offset *= rate;
  alignment.rate = rate;
  if (rate != 1.0) alignment.resample = true;
  return alignment;
}

class Windows {
 public:
  Windows(InputFile* in0, InputFile* in1, int64_t window, double rate, bool invert)
      : in0_(in0), in1_(in1), channels_(in0->info().channels), window_(window),
        rate_(rate), invert_(invert), taps_(DerivativeTaps()) {
    const size_t ch = static_cast<size_t>(channels_);
    x_.resize(static_cast<size_t>(window) * ch);
    y_.resize(static_cast<size_t>(window + 2 * kDerivativeReach) * ch);
  }

  // The sums of each channel over the window of IN0 from `start` on, IN1
  // aligned by `alignment` (its gains ignored) and residuals for `gains`.
  // Only frames whose counterpart `overlap` puts inside IN1, clear of the
  // resampler's reach at its ends, count.
  std::vector<Sums> Measure(int64_t start, Alignment alignment, const std::vector<double>& gains,
                            const Alignment& overlap) {
    const size_t ch = static_cast<size_t>(channels_);
    in0_->ReadAt(start, window_, x_.data());
    alignment.gains.clear();
    AlignedInput input(in1_, InSecondFrames(alignment, rate_));
    input.Start(start - kDerivativeReach);
    input.Read(y_.data(), window_ + 2 * kDerivativeReach);
    if (invert_)
      for (double& v : y_) v = -v;
    const Alignment own = InSecondFrames(overlap, rate_);
    const double reach = ResamplerReach() * std::max(1.0, own.Step());
    const double step = own.Step();
    const double first = std::ceil((reach - own.offset) / step) - static_cast<double>(start);
    const double last = std::floor((static_cast<double>(in1_->frames() - 1) - reach - own.offset) / step) -
                        static_cast<double>(start);
    const size_t from = static_cast<size_t>(std::clamp(first, 0.0, static_cast<double>(window_)));
    const size_t to = static_cast<size_t>(std::clamp(last + 1, 0.0, static_cast<double>(window_)));
    std::vector<Sums> sums(ch);
    for (size_t n = from; n < to; ++n) {
      const size_t m = n + kDerivativeReach;
      for (size_t c = 0; c < ch; ++c) {
        const double x = x_[n * ch + c];
        const double y = y_[m * ch + c];
        double d = 0;
        for (size_t k = 1; k <= kDerivativeReach; ++k)
          d += taps_[k] * (y_[(m + k) * ch + c] - y_[(m - k) * ch + c]);
        const double r = x - gains[c] * y;
        Sums& s = sums[c];
        s.xx += x * x;
        s.xy += x * y;
        s.yy += y * y;
        s.xd += x * d;
        s.yd += y * d;
        s.dd += d * d;
        s.rr += r * r;
        s.rr1 += (x - y) * (x - y);
        s.n += 1;
      }
    }
    return sums;
  }

 private:
  InputFile* in0_;
  InputFile* in1_;
  int channels_;
  int64_t window_;
  double rate_;
  bool invert_;
  std::vector<double> taps_;
  std::vector<double> x_, y_;
};

// Windows measured in threads: each thread has its own handles on the
// inputs and its own buffers; thread 0 uses the inputs given.
class WindowPool {
 public:
  WindowPool(InputFile* in0, InputFile* in1, int64_t window, double rate, bool invert,
             int threads) {
    windows_.push_back(std::make_unique<Windows>(in0, in1, window, rate, invert));
    for (int t = 1; t < threads; ++t) {
      files_.push_back(std::make_unique<InputFile>(in0->path()));
      files_.push_back(std::make_unique<InputFile>(in1->path()));
      windows_.push_back(std::make_unique<Windows>(files_[files_.size() - 2].get(),
                                                   files_.back().get(), window, rate, invert));
    }
  }

  // measure(windows, k) for k < count, in the threads; rethrows the first
  // failure.
  template <class F>
  void ForEach(size_t count, const F& measure) {
    const size_t threads = std::min(windows_.size(), count);
    std::vector<std::exception_ptr> failures(threads);
    auto serve = [&](size_t t) {
      try {
        for (size_t k = t; k < count; k += threads) measure(*windows_[t], k);
      } catch (...) {
        failures[t] = std::current_exception();
      }
    };
    std::vector<std::thread> running;
    for (size_t t = 1; t < threads; ++t) running.emplace_back(serve, t);
    if (threads > 0) serve(0);
    for (auto& thread : running) thread.join();
    for (auto& failure : failures)
      if (failure) std::rethrow_exception(failure);
  }

 private:
  std::vector<std::unique_ptr<InputFile>> files_;
  std::vector<std::unique_ptr<Windows>> windows_;
};

// The shift, in frames of y, that moves IN1 closer to IN0 in one window:
// per channel, x ~ a y + b d (y shifted by e is y + e d), so e = b / a;
// channels are weighted by how precisely they tell it. *weight receives the
// total.
double ShiftOf(const std::vector<Sums>& sums, double* weight) {
  double num = 0, den = 0;
  for (const Sums& s : sums) {
    const double det = s.yy * s.dd - s.yd * s.yd;
    if (!(det > 0) || !(s.yy > 0)) continue;
    const double a = (s.xy * s.dd - s.xd * s.yd) / det;
    const double b = (s.yy * s.xd - s.yd * s.xy) / det;
    if (!(a > 0)) continue;
    const double information = a * a * (s.dd - s.yd * s.yd / s.yy);
    num += information * (b / a);
    den += information;
  }
  *weight = den;
  return den > 0 ? num / den : 0.0;
}

// A simpler match (whole frames, a gain of 1) is taken when it leaves at most
// this much more residual than the best: 0.1 %, 0.004 dB, too little to show
// in the figures. Renders that are identical in part then stay identical
// there.
constexpr double kSimplerIsAsGood = 1.001;

// The residual of each channel over all windows, with the gains asked for
// and with a gain of 1.
struct Residuals {
  std::vector<double> scaled, unscaled;
};

Residuals ResidualsOf(const std::vector<std::vector<Sums>>& windows, size_t channels) {
  Residuals r{std::vector<double>(channels, 0.0), std::vector<double>(channels, 0.0)};
  for (const auto& sums : windows)
    for (size_t c = 0; c < channels; ++c) {
      r.scaled[c] += sums[c].rr;
      r.unscaled[c] += sums[c].rr1;
    }
  return r;
}

// Per channel, the gain of 1 where it is as good; *total receives the
// residual of the gains chosen.
std::vector<double> ChooseGains(const Residuals& r, const std::vector<double>& gains,
                                double* total) {
  std::vector<double> chosen = gains;
  *total = 0;
  for (size_t c = 0; c < gains.size(); ++c) {
    const bool unity = r.unscaled[c] <= kSimplerIsAsGood * r.scaled[c];
    if (unity) chosen[c] = 1.0;
    *total += unity ? r.unscaled[c] : r.scaled[c];
  }
  return chosen;
}

std::string PointList(const std::vector<MatchPoint>& points, double rate) {
  std::string list;
  int shown = 0;
  for (const MatchPoint& p : points) {
    if (p.state != MatchPoint::State::kUsed && p.state != MatchPoint::State::kOutlier) continue;
    if (shown++ == 6) {
      list += ", ...";
      break;
    }
    list += (list.empty() ? "" : ", ") + Format("%.2f", p.offset) + " at " + Seconds(p.frame, rate);
  }
  return list;
}


// ---------------------------------------------------------------- the phases
// MatchInputs runs them in this order; each takes what it needs and fails,
// with the message MatchInputs documents, where the inputs cannot be
// matched.

// What every phase reads: the files, the options and the sizes they give.
struct Setup {
  InputFile* in0;
  InputFile* in1;
  const MatchOptions& options;
  int channels;
  int64_t frames0, frames1;  // IN0's part analysed; IN1's length in frames of IN0
  double rate;
  int64_t begin;      // the part's first frame
  double rate1;       // IN1's sample rate over IN0's
  bool invert;        // IN1 is read inverted
  int64_t maxLag;     // the search range, +-frames
  int64_t window;     // frames in each window
  int count;          // windows along IN0
  std::string range;  // the search range as the messages give it
};

// The sizes of the analysis. Fails when an input is too short, or when the
// search range needs more memory than fxhost may take.
Setup PlanAnalysis(InputFile* in0, InputFile* in1, const MatchOptions& options) {
  const int channels = in0->info().channels;
  const int64_t begin = std::clamp<int64_t>(options.begin, 0, in0->frames());
  const int64_t end = options.end < 0 ? in0->frames() : std::clamp<int64_t>(options.end, begin, in0->frames());
  const int64_t frames0 = end - begin;
  const double rate1 = static_cast<double>(in1->info().samplerate) / in0->info().samplerate;
  const int64_t frames1 = static_cast<int64_t>(static_cast<double>(in1->frames()) / rate1);
  const double rate = in0->info().samplerate;
  const int64_t maxLag = std::max<int64_t>(1, std::llround(options.maxOffsetMs * rate / 1000.0));
  const std::string range = Format("+-%g ms", options.maxOffsetMs);

  if (frames0 < kMinFrames || frames1 < kMinFrames)
    Fail(kExitUnsuitable, "--match: " + (frames0 < kMinFrames ? in0->path() : in1->path()) +
                              (frames0 < kMinFrames && frames0 < in0->frames() ? "'s part compared" : "") +
                              " is too short to match (" + std::to_string(kMinFrames) +
                              " frames at least)");
  const int64_t window = std::min(kMatchWindow, frames0);
  const int count = static_cast<int>(std::clamp<int64_t>(frames0 / window, 1, kMatchPoints));
  if (options.drift && count < 2)
    Fail(kExitUnsuitable, "--match --drift: " + in0->path() + " is too short to measure drift (" +
                              std::to_string(2 * kMatchWindow) + " frames at least)");
  const uint64_t need = MatchBufferBytes(maxLag, channels);
  const uint64_t limit = BufferMemoryLimit();
  if (limit != 0 && need > limit)
    Fail(kExitUsage, "--max-offset " + Format("%g", options.maxOffsetMs) + " with " +
                         std::to_string(channels) + " channels needs " +
                         Format("%.0f", static_cast<double>(need) / (1 << 20)) +
                         " MiB for the analysis, more than fxhost may take here; use a smaller "
                         "--max-offset");
  return Setup{in0,   in1,   options, channels, frames0, frames1, rate,
               begin, rate1, false,   maxLag,   window,  count,   range};
}

// The first frame of each window, the windows spread evenly over IN0.
std::vector<int64_t> WindowStarts(const Setup& s) {
  std::vector<int64_t> starts;
  for (int k = 0; k < s.count; ++k) {
    const int64_t middle = std::llround((k + 0.5) * static_cast<double>(s.frames0) / s.count);
    starts.push_back(s.begin + std::clamp<int64_t>(middle - s.window / 2, 0, s.frames0 - s.window));
  }
  return starts;
}

// IN1's frames [start, start + frames) at IN0's sample rate, inverted if
// the setup says so.
void ReadSecond(const Setup& s, int64_t start, int64_t frames, double* out) {
  if (s.rate1 == 1.0) {
    s.in1->ReadAt(start, frames, out);
  } else {
    Alignment resampled;
    resampled.rate = s.rate1;
    resampled.resample = true;
    AlignedInput input(s.in1, resampled);
    input.Start(start);
    input.Read(out, frames);
  }
  if (s.invert)
    for (int64_t i = 0; i < frames * s.channels; ++i) out[i] = -out[i];
}

// Why windows are not used, for the message when none is.
struct CoarseTally {
  int silent0 = 0, silent1 = 0, weak = 0, ambiguous = 0, edge = 0, inverted = 0;
  double best = -1;         // the best correlation of a weak window
  double mostInverted = 0;  // the lowest correlation of an inverted one
};

// Coarse: the best whole lag of each window by cross-correlation, and its
// place between lags by a parabola through the peak; each window's point,
// judged used, silent, weak or ambiguous, is appended to *points. Fails on
// samples that are not numbers.
CoarseTally FindCoarseOffsets(const Setup& s, const std::vector<int64_t>& starts,
                              std::vector<MatchPoint>* points) {
  const size_t ch = static_cast<size_t>(s.channels);
  const int64_t window = s.window;
  const int64_t maxLag = s.maxLag;
  CoarseTally tally;
  const int64_t coarse = s.options.drift ? std::min(window, kDriftCoarseWindow) : window;
  CrossCorrelator correlator(coarse, maxLag);
  const int64_t span = coarse + 2 * maxLag;
  std::vector<double> a(static_cast<size_t>(coarse) * ch);
  std::vector<double> b(static_cast<size_t>(span) * ch);
  for (int64_t start : starts) {
    const int64_t from = start + (window - coarse) / 2;
    s.in0->ReadAt(from, coarse, a.data());
    ReadSecond(s, from - maxLag, span, b.data());
    const CorrelationPeak peak = correlator.Find(a.data(), b.data(), s.channels);
    for (const auto& [energy, file, at] : {std::make_tuple(peak.energyA, s.in0, from),
                                           std::make_tuple(peak.energyB, s.in1, from - maxLag)})
      if (!std::isfinite(energy))
        Fail(kExitUnsuitable, "--match: " + file->path() +
                                  " holds samples that are not numbers or infinite after " +
                                  Seconds(std::max<int64_t>(at, 0), s.rate) +
                                  "; they cannot be matched");
    MatchPoint point;
    point.frame = start + window / 2;
    point.offset = static_cast<double>(peak.lag) + peak.fraction;
    point.correlation = peak.correlation;
    const double rmsA = std::sqrt(peak.energyA / static_cast<double>(coarse * s.channels));
    const double rmsB = std::sqrt(peak.energyB / static_cast<double>(span * s.channels));
    if (rmsA < kSilentRms || rmsB < kSilentRms) {
      point.state = MatchPoint::State::kSilent;
      ++(rmsA < kSilentRms ? tally.silent0 : tally.silent1);
    } else if (peak.correlation < kMinCorrelation || peak.atEdge) {
      point.state = MatchPoint::State::kWeak;
      if (-peak.lowest >= kMinCorrelation && -peak.lowest > peak.correlation) {
        ++tally.inverted;
        tally.mostInverted = std::min(tally.mostInverted, peak.lowest);
      } else if (peak.atEdge && peak.correlation >= kMinCorrelation) {
        ++tally.edge;
      } else {
        ++tally.weak;
      }
      tally.best = std::max(tally.best, peak.correlation);
    } else if (peak.runnerUp >= kAmbiguousShare * peak.correlation &&
               1 - peak.runnerUp * peak.runnerUp <
                   kAmbiguousResidual * (1 - peak.correlation * peak.correlation)) {
      point.state = MatchPoint::State::kAmbiguous;
      ++tally.ambiguous;
    } else {
      point.state = MatchPoint::State::kUsed;
    }
    points->push_back(point);
  }
  return tally;
}

// The indexes of the points used.
std::vector<size_t> UsedPoints(const std::vector<MatchPoint>& points) {
  std::vector<size_t> used;
  for (size_t i = 0; i < points.size(); ++i)
    if (points[i].state == MatchPoint::State::kUsed) used.push_back(i);
  return used;
}

// Fails, when no window is used, with the reason the tally gives.
[[noreturn]] void FailUnmatched(const Setup& s, const CoarseTally& t) {
  const std::string& p0 = s.in0->path();
  const std::string& p1 = s.in1->path();
  const std::string where =
      " at the " + std::to_string(s.count) + " point" + (s.count == 1 ? "" : "s") + " analysed";
  if (t.silent0 == s.count)
    Fail(kExitUnsuitable, "--match: " + p0 + " is silent" + where + "; there is nothing to match");
  if (t.silent0 + t.silent1 == s.count)
    Fail(kExitUnsuitable, "--match: " + p1 + " is silent where " + p0 + " has sound" + where +
                              "; there is nothing to match");
  if (t.inverted > 0)
    Fail(kExitUnsuitable, "--match: " + p1 + " matches " + p0 +
                              " only with its polarity inverted (correlation " +
                              Format("%.2f", t.mostInverted) + "); --match needs the same polarity");
  if (t.ambiguous > t.weak + t.edge)
    Fail(kExitUnsuitable, "--match: " + p1 + " matches " + p0 +
                              " about equally well at several offsets within " + s.range +
                              " (a periodic signal?); there is no single offset to find");
  if (t.edge > 0)
    Fail(kExitUnsuitable, "--match: the best match of " + p1 + " to " + p0 +
                              " lies at the edge of the search, " + s.range +
                              ": the offset may be larger; raise --max-offset");
  Fail(kExitUnsuitable, "--match: " + p1 + " does not match " + p0 + " within " + s.range +
                            Format(" (the best correlation found is %.2f;", t.best) +
                            Format(" %.2f is needed)", kMinCorrelation) +
                            ": the inputs may be unrelated, or offset by more than --max-offset");
}

// The coarse offsets of the windows used, which lines are fitted to.
struct CoarseOffsets {
  std::vector<double> xs, ys;  // each window's middle and offset

  // The windows within `tolerance` of `line`.
  std::vector<size_t> Agreeing(const Line& line, double tolerance) const {
    std::vector<size_t> inside;
    for (size_t j = 0; j < xs.size(); ++j)
      if (std::fabs(ys[j] - line.At(xs[j])) <= tolerance) inside.push_back(j);
    return inside;
  }
  // Of the lines through two windows, the one that most windows agree with
  // (the first such); a flat line through the first window when none does
  // better.
  Line BestLine() const {
    Line line;
    line.intercept = ys[0];
    size_t most = Agreeing(line, kCoarseTolerance).size();
    const size_t n = xs.size();
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j) {
        if (xs[j] == xs[i]) continue;
        Line candidate;
        candidate.slope = (ys[j] - ys[i]) / (xs[j] - xs[i]);
        candidate.intercept = ys[i] - candidate.slope * xs[i];
        const size_t agree = Agreeing(candidate, kCoarseTolerance).size();
        if (agree > most) {
          most = agree;
          line = candidate;
        }
      }
    return line;
  }
  // A flat line at the median offset.
  Line Median() const {
    std::vector<double> sorted = ys;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                     sorted.end());
    Line median;
    median.intercept = sorted[sorted.size() / 2];
    return median;
  }
};

CoarseOffsets CoarseOffsetsOf(const std::vector<MatchPoint>& points,
                              const std::vector<size_t>& used) {
  CoarseOffsets coarse;
  for (size_t i : used) {
    coarse.xs.push_back(static_cast<double>(points[i].frame));
    coarse.ys.push_back(points[i].offset);
  }
  return coarse;
}

// Fails: the offsets along the files disagree. Without --drift, when the
// coarse offsets (of 3 windows at least) mostly lie on a line, the message
// gives its slope as a hint at --drift.
[[noreturn]] void FailDisagreeing(const Setup& s, const std::vector<MatchPoint>& points,
                                  const CoarseOffsets& coarse) {
  std::string message = "--match: the offsets found along the files disagree (" +
                        PointList(points, s.rate) + " frames)";
  const size_t n = coarse.xs.size();
  if (!s.options.drift && n >= 3) {
    const Line line = coarse.BestLine();
    if (coarse.Agreeing(line, kCoarseTolerance).size() * 4 >= n * 3)
      message += Format("; they change steadily, by about %+.1f ppm: --drift matches clock drift",
                        line.slope * 1e6);
  }
  Fail(kExitUnsuitable, message);
}

// The windows that agree: with one offset for all, those near the median;
// with drift, those near the line through two windows that most agree with.
// The others become outliers and leave *used; most windows must agree (of
// two, both), else it fails. Returns how many agreed.
size_t KeepAgreeing(const Setup& s, const CoarseOffsets& coarse, std::vector<size_t>* used,
                    std::vector<MatchPoint>* points) {
  const size_t n = used->size();
  const Line line = s.options.drift ? coarse.BestLine() : coarse.Median();
  const std::vector<size_t> inside = coarse.Agreeing(line, kCoarseTolerance);
  if (n > 1 && inside.size() * 2 <= n) FailDisagreeing(s, *points, coarse);
  for (size_t j = 0; j < n; ++j)
    if (std::find(inside.begin(), inside.end(), j) == inside.end())
      (*points)[(*used)[j]].state = MatchPoint::State::kOutlier;
  std::vector<size_t> kept;
  for (size_t j : inside) kept.push_back((*used)[j]);
  *used = kept;
  return inside.size();
}

// The windows being refined, in parallel: the point each is, its middle,
// its offset, how precisely its last round told it, and its sums there.
struct Refined {
  std::vector<size_t> used;
  std::vector<double> frames, offsets, weights;
  std::vector<std::vector<Sums>> sums;

  void Drop(size_t j) {
    const auto at = [j](auto& list) { list.erase(list.begin() + static_cast<std::ptrdiff_t>(j)); };
    at(used);
    at(frames);
    at(offsets);
    at(weights);
    at(sums);
  }
};

// Refinement: each window's offset moved until IN1, aligned through the
// resampler as it will be fed to the plug-in, matches IN0 best (a
// Gauss-Newton step on the residual per round); with drift, the line
// through the windows' offsets gives the rate for the next round.
Refined Refine(const Setup& s, WindowPool* windows, const std::vector<int64_t>& starts,
               const std::vector<MatchPoint>& points, const std::vector<size_t>& used) {
  const std::vector<double> unity(static_cast<size_t>(s.channels), 1.0);
  Refined r;
  r.used = used;
  r.weights.assign(used.size(), 1.0);
  for (size_t i : used) {
    r.offsets.push_back(points[i].offset);
    r.frames.push_back(static_cast<double>(points[i].frame));
  }
  double slope = s.options.drift ? FitLine(r.frames, r.offsets, r.weights).slope : 0.0;
  r.sums.resize(used.size());
  auto windowAlignment = [&](size_t j) {
    Alignment alignment;
    alignment.drift = slope;
    alignment.offset = r.offsets[j] - r.frames[j] * slope;
    alignment.resample = true;
    return alignment;
  };
  for (int round = 0; round < kMaxIterations; ++round) {
    double largest = 0;
    windows->ForEach(used.size(), [&](Windows& w, size_t j) {
      r.sums[j] = w.Measure(starts[used[j]], windowAlignment(j), unity, windowAlignment(j));
    });
    for (size_t j = 0; j < used.size(); ++j) {
      const double step = std::clamp(ShiftOf(r.sums[j], &r.weights[j]) * (1.0 + slope), -1.0, 1.0);
      r.offsets[j] += step;
      largest = std::max(largest, std::fabs(step));
    }
    for (double& w : r.weights)
      if (!(w > 0)) w = 1e-300;
    if (s.options.drift) slope = FitLine(r.frames, r.offsets, r.weights).slope;
    if (largest < kConverged) break;
  }
  return r;
}

// The result: the line through the refined offsets, or their mean; the
// windows that still disagree are left out (outliers in *result), one at a
// time, the farthest first, until the rest lie within kFineTolerance. Fails
// when that leaves half of the `agreed` windows or fewer (with drift, fewer
// than two). Sets the points' refined offsets, pointsUsed and spread.
Line FitModel(const Setup& s, const CoarseOffsets& coarse, size_t agreed, Refined* r,
              MatchResult* result) {
  Line model;
  for (;;) {
    model = FitLine(r->frames, r->offsets, r->weights);
    if (!s.options.drift) {
      model.intercept =
          std::inner_product(r->offsets.begin(), r->offsets.end(), r->weights.begin(), 0.0) /
          std::accumulate(r->weights.begin(), r->weights.end(), 0.0);
      model.slope = 0;
    }
    size_t worst = 0;
    double far = 0;
    for (size_t j = 0; j < r->used.size(); ++j) {
      const double distance = std::fabs(r->offsets[j] - model.At(r->frames[j]));
      if (distance > far) {
        far = distance;
        worst = j;
      }
    }
    result->spread = far;
    if (far <= kFineTolerance) break;
    result->points[r->used[worst]].state = MatchPoint::State::kOutlier;
    r->Drop(worst);
    if (r->used.size() * 2 <= agreed || (s.options.drift && r->used.size() < 2))
      FailDisagreeing(s, result->points, coarse);
  }
  for (size_t j = 0; j < r->used.size(); ++j) result->points[r->used[j]].offset = r->offsets[j];
  result->pointsUsed = static_cast<int>(r->used.size());
  return model;
}

// The gains that leave the least residual over the windows' last sums, per
// channel; *gainAll receives the one gain for all channels together. Fails
// on a channel that matches only with its polarity inverted.
std::vector<double> LeastResidualGains(const Setup& s, const std::vector<std::vector<Sums>>& sums,
                                       double* gainAll) {
  const size_t ch = static_cast<size_t>(s.channels);
  std::vector<double> gains(ch, 1.0);
  double xyAll = 0, yyAll = 0;
  for (size_t c = 0; c < ch; ++c) {
    double xy = 0, yy = 0;
    for (const auto& window_sums : sums) {
      xy += window_sums[c].xy;
      yy += window_sums[c].yy;
    }
    xyAll += xy;
    yyAll += yy;
    if (yy > 0 && xy != 0) gains[c] = xy / yy;
    if (!(gains[c] > 0))
      Fail(kExitUnsuitable, "--match: channel " + std::to_string(c + 1) + " of " + s.in1->path() +
                                " matches " + s.in0->path() +
                                "'s only with its polarity inverted; --match needs the same "
                                "polarity");
  }
  *gainAll = yyAll > 0 && xyAll > 0 ? xyAll / yyAll : 1.0;
  return gains;
}

// How IN1 is fed to the plug-in: the model with the gains, or simpler
// matches where they are as good, over the same frames: a gain of 1 per
// channel, and without drift an offset of whole frames, which is a plain
// shift.
Alignment ChooseAlignment(const Setup& s, WindowPool* windows, const std::vector<int64_t>& starts,
                          const std::vector<size_t>& used, const Line& model,
                          const std::vector<double>& gains, double* residualRms) {
  Alignment alignment;
  alignment.offset = model.intercept;
  alignment.drift = model.slope;
  alignment.resample = true;
  alignment.gains = gains;
  const Alignment overlap = alignment;
  double samples = 0;
  auto residualsOf = [&](const Alignment& candidate) {
    std::vector<std::vector<Sums>> measured(used.size());
    windows->ForEach(used.size(), [&](Windows& w, size_t k) {
      measured[k] = w.Measure(starts[used[k]], candidate, gains, overlap);
    });
    samples = 0;
    for (const auto& sums : measured)
      for (const Sums& sum : sums) samples += sum.n;
    return ResidualsOf(measured, static_cast<size_t>(s.channels));
  };
  double fractional = 0;
  const std::vector<double> fractionalGains = ChooseGains(residualsOf(alignment), gains, &fractional);
  alignment.gains = fractionalGains;
  double chosen = fractional;
  if (!s.options.drift && s.rate1 == 1.0) {
    Alignment whole = alignment;
    whole.offset = std::nearbyint(alignment.offset) + 0.0;  // no -0
    whole.resample = false;
    double shifted = 0;
    whole.gains = ChooseGains(residualsOf(whole), gains, &shifted);
    if (shifted <= kSimplerIsAsGood * fractional) {
      alignment = whole;
      chosen = shifted;
    }
  }
  *residualRms = samples > 0 ? std::sqrt(chosen / samples) : 0.0;
  return alignment;
}

}  // namespace

uint64_t MatchBufferBytes(int64_t maxLag, int channels) {
  const uint64_t window = static_cast<uint64_t>(kMatchWindow);
  return CrossCorrelator::BufferBytes(kMatchWindow, maxLag, channels) +
         static_cast<uint64_t>(channels) * (2 * window + 2 * kDerivativeReach) * 8 +
         static_cast<uint64_t>(channels) * kMatchPoints * sizeof(Sums);
}

MatchResult MatchInputs(InputFile* in0, InputFile* in1, const MatchOptions& options) {
  Setup setup = PlanAnalysis(in0, in1, options);
  MatchResult result;
  result.maxLag = setup.maxLag;
  result.window = setup.window;
  try {
    const std::vector<int64_t> starts = WindowStarts(setup);
    FailAllocationIfAsked("match");
    CoarseTally tally = FindCoarseOffsets(setup, starts, &result.points);
    std::vector<size_t> used = UsedPoints(result.points);
    if (used.empty() && tally.inverted > 0) {
      // IN1 matches only inverted: matched so.
      setup.invert = true;
      result.points.clear();
      tally = FindCoarseOffsets(setup, starts, &result.points);
      used = UsedPoints(result.points);
    }
    if (used.empty()) FailUnmatched(setup, tally);
    const CoarseOffsets coarse = CoarseOffsetsOf(result.points, used);
    const size_t agreed = KeepAgreeing(setup, coarse, &used, &result.points);
    WindowPool windows(in0, in1, setup.window, setup.rate1, setup.invert, AlignmentThreads());
    Refined refined = Refine(setup, &windows, starts, result.points, used);
    const Line model = FitModel(setup, coarse, agreed, &refined, &result);
    const std::vector<double> gains = LeastResidualGains(setup, refined.sums, &result.gainAll);
    result.alignment = InSecondFrames(
        ChooseAlignment(setup, &windows, starts, refined.used, model, gains, &result.residualRms),
        setup.rate1);
    result.inverted = setup.invert;
    if (setup.invert)
      for (double& gain : result.alignment.gains) gain = -gain;
  } catch (const std::bad_alloc&) {
    Fail(kExitUsage, "out of memory for --match's analysis windows: --max-offset " +
                         Format("%g", options.maxOffsetMs) + " with " +
                         std::to_string(setup.channels) + " channels needs " +
                         Format("%.0f", static_cast<double>(MatchBufferBytes(
                                            setup.maxLag, setup.channels)) /
                                            (1 << 20)) +
                         " MiB; use a smaller --max-offset");
  }
  SetComparedFrames(in0, in1, setup.begin, setup.begin + setup.frames0, &result);
  return result;
}

namespace {

// Whether IN0 is silent over frames [from, to] (none of them need be in the
// file: beyond its ends a render is silent).
bool SilentBetween(InputFile* in0, double from, double to) {
  const int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::floor(from)));
  const int64_t last = std::min<int64_t>(in0->frames() - 1, static_cast<int64_t>(std::ceil(to)));
  if (last < first) return true;
  std::vector<double> samples(static_cast<size_t>(last - first + 1) *
                              static_cast<size_t>(in0->info().channels));
  in0->ReadAt(first, last - first + 1, samples.data());
  for (double v : samples)
    if (!(std::fabs(v) <= kSilentRms)) return false;
  return true;
}

}  // namespace

void SetComparedFrames(InputFile* in0, InputFile* in1, int64_t begin, int64_t end,
                       MatchResult* result) {
  const Alignment& a = result->alignment;
  const double reach = ReachOf(a);
  const double step = a.Step();
  const double last1 = static_cast<double>(in1->frames() - 1);
  auto frameAt = [&](double position) { return (position - a.offset) / step; };
  double low = reach, high = last1 - reach;
  if (reach > 0) {
    if (SilentBetween(in0, frameAt(-reach), frameAt(0))) low = 0;
    if (SilentBetween(in0, frameAt(last1), frameAt(last1 + reach))) high = last1;
  }
  const double first = std::ceil(frameAt(low));
  const double last = std::floor(frameAt(high));
  result->comparedBegin = static_cast<int64_t>(
      std::clamp(first, static_cast<double>(begin), static_cast<double>(end)));
  result->comparedEnd = static_cast<int64_t>(
      std::clamp(last + 1, static_cast<double>(begin), static_cast<double>(end)));
  if (result->comparedEnd <= result->comparedBegin)
    Fail(kExitUnsuitable, "after matching, " + in1->path() + " does not overlap " +
                              in0->path() + (begin > 0 || end < in0->frames() ? "'s part compared" : ""));
}

}  // namespace fxhost
