#include "process/match/match_analysis.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

#include "common/cli.h"
#include "common/failure.h"
#include "common/text_format.h"
#include "process/files/file_ops.h"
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
};

class Windows {
 public:
  Windows(InputFile* in0, InputFile* in1, int64_t window)
      : in0_(in0), in1_(in1), channels_(in0->info().channels), window_(window),
        taps_(DerivativeTaps()) {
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
    AlignedInput input(in1_, alignment);
    input.Start(start - kDerivativeReach);
    input.Read(y_.data(), window_ + 2 * kDerivativeReach);
    const double reach = ResamplerReach();
    const double rate = 1.0 + overlap.drift;
    const double first = std::ceil((reach - overlap.offset) / rate) - static_cast<double>(start);
    const double last = std::floor((static_cast<double>(in1_->frames() - 1) - reach - overlap.offset) / rate) -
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
      }
    }
    return sums;
  }

 private:
  InputFile* in0_;
  InputFile* in1_;
  int channels_;
  int64_t window_;
  std::vector<double> taps_;
  std::vector<double> x_, y_;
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

}  // namespace

uint64_t MatchBufferBytes(int64_t maxLag, int channels) {
  const uint64_t window = static_cast<uint64_t>(kMatchWindow);
  return CrossCorrelator::BufferBytes(kMatchWindow, maxLag, channels) +
         static_cast<uint64_t>(channels) * (2 * window + 2 * kDerivativeReach) * 8 +
         static_cast<uint64_t>(channels) * kMatchPoints * sizeof(Sums);
}

MatchResult MatchInputs(InputFile* in0, InputFile* in1, const MatchOptions& options) {
  const int channels = in0->info().channels;
  const size_t ch = static_cast<size_t>(channels);
  const int64_t frames0 = in0->frames();
  const int64_t frames1 = in1->frames();
  const double rate = in0->info().samplerate;
  MatchResult result;
  result.maxLag = std::max<int64_t>(1, std::llround(options.maxOffsetMs * rate / 1000.0));
  const int64_t maxLag = result.maxLag;
  const std::string range = Format("+-%g ms", options.maxOffsetMs);

  if (frames0 < kMinFrames || frames1 < kMinFrames)
    Fail(kExitUnsuitable, "--match: " + (frames0 < kMinFrames ? in0->path() : in1->path()) +
                              " is too short to match (" + std::to_string(kMinFrames) +
                              " frames at least)");
  const int64_t window = std::min(kMatchWindow, frames0);
  result.window = window;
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

  // The windows, spread evenly over IN0.
  std::vector<int64_t> starts;
  for (int k = 0; k < count; ++k) {
    const int64_t middle = std::llround((k + 0.5) * static_cast<double>(frames0) / count);
    starts.push_back(std::clamp<int64_t>(middle - window / 2, 0, frames0 - window));
  }

  // Coarse: the best whole lag of each window by cross-correlation, and its
  // place between lags by a parabola through the peak.
  int silent0 = 0, silent1 = 0, weak = 0, ambiguous = 0, edge = 0, inverted = 0;
  double best = -1, mostInverted = 0;
  {
    const int64_t coarse = options.drift ? std::min(window, kDriftCoarseWindow) : window;
    CrossCorrelator correlator(coarse, maxLag);
    const int64_t span = coarse + 2 * maxLag;
    std::vector<double> a(static_cast<size_t>(coarse) * ch);
    std::vector<double> b(static_cast<size_t>(span) * ch);
    for (int64_t start : starts) {
      const int64_t from = start + (window - coarse) / 2;
      in0->ReadAt(from, coarse, a.data());
      in1->ReadAt(from - maxLag, span, b.data());
      const CorrelationPeak peak = correlator.Find(a.data(), b.data(), channels);
      for (const auto& [energy, file, at] : {std::make_tuple(peak.energyA, in0, from),
                                             std::make_tuple(peak.energyB, in1, from - maxLag)})
        if (!std::isfinite(energy))
          Fail(kExitUnsuitable, "--match: " + file->path() +
                                    " holds samples that are not numbers or infinite after " +
                                    Seconds(std::max<int64_t>(at, 0), rate) +
                                    "; they cannot be matched");
      MatchPoint point;
      point.frame = start + window / 2;
      point.offset = static_cast<double>(peak.lag) + peak.fraction;
      point.correlation = peak.correlation;
      const double rmsA = std::sqrt(peak.energyA / static_cast<double>(coarse * channels));
      const double rmsB = std::sqrt(peak.energyB / static_cast<double>(span * channels));
      if (rmsA < kSilentRms || rmsB < kSilentRms) {
        point.state = MatchPoint::State::kSilent;
        ++(rmsA < kSilentRms ? silent0 : silent1);
      } else if (peak.correlation < kMinCorrelation || peak.atEdge) {
        point.state = MatchPoint::State::kWeak;
        if (-peak.lowest >= kMinCorrelation && -peak.lowest > peak.correlation) {
          ++inverted;
          mostInverted = std::min(mostInverted, peak.lowest);
        } else if (peak.atEdge && peak.correlation >= kMinCorrelation) {
          ++edge;
        } else {
          ++weak;
        }
        best = std::max(best, peak.correlation);
      } else if (peak.runnerUp >= kAmbiguousShare * peak.correlation &&
                 1 - peak.runnerUp * peak.runnerUp <
                     kAmbiguousResidual * (1 - peak.correlation * peak.correlation)) {
        point.state = MatchPoint::State::kAmbiguous;
        ++ambiguous;
      } else {
        point.state = MatchPoint::State::kUsed;
      }
      result.points.push_back(point);
    }
  }

  std::vector<size_t> used;
  for (size_t i = 0; i < result.points.size(); ++i)
    if (result.points[i].state == MatchPoint::State::kUsed) used.push_back(i);
  const std::string where =
      " at the " + std::to_string(count) + " point" + (count == 1 ? "" : "s") + " analysed";
  if (used.empty()) {
    if (silent0 == count)
      Fail(kExitUnsuitable, "--match: " + in0->path() + " is silent" + where +
                                "; there is nothing to match");
    if (silent0 + silent1 == count)
      Fail(kExitUnsuitable, "--match: " + in1->path() + " is silent where " + in0->path() +
                                " has sound" + where + "; there is nothing to match");
    if (inverted > 0)
      Fail(kExitUnsuitable, "--match: " + in1->path() + " matches " + in0->path() +
                                " only with its polarity inverted (correlation " +
                                Format("%.2f", mostInverted) +
                                "); --match needs the same polarity");
    if (ambiguous > weak + edge)
      Fail(kExitUnsuitable, "--match: " + in1->path() + " matches " + in0->path() +
                                " about equally well at several offsets within " + range +
                                " (a periodic signal?); there is no single offset to find");
    if (edge > 0)
      Fail(kExitUnsuitable, "--match: the best match of " + in1->path() + " to " + in0->path() +
                                " lies at the edge of the search, " + range +
                                ": the offset may be larger; raise --max-offset");
    Fail(kExitUnsuitable, "--match: " + in1->path() + " does not match " + in0->path() +
                              " within " + range + Format(" (the best correlation found is %.2f;", best) +
                              Format(" %.2f is needed)", kMinCorrelation) +
                              ": the inputs may be unrelated, or offset by more than --max-offset");
  }

  // The windows that agree: with one offset for all, those near the median;
  // with drift, those near the line through two windows that most agree with.
  std::vector<double> xs, ys;
  for (size_t i : used) {
    xs.push_back(static_cast<double>(result.points[i].frame));
    ys.push_back(result.points[i].offset);
  }
  auto agreeing = [&](const Line& line, double tolerance) {
    std::vector<size_t> inside;
    for (size_t j = 0; j < used.size(); ++j)
      if (std::fabs(ys[j] - line.At(xs[j])) <= tolerance) inside.push_back(j);
    return inside;
  };
  auto bestLine = [&]() {
    Line line;
    line.intercept = ys[0];
    size_t most = agreeing(line, kCoarseTolerance).size();
    for (size_t i = 0; i < used.size(); ++i)
      for (size_t j = i + 1; j < used.size(); ++j) {
        if (xs[j] == xs[i]) continue;
        Line candidate;
        candidate.slope = (ys[j] - ys[i]) / (xs[j] - xs[i]);
        candidate.intercept = ys[i] - candidate.slope * xs[i];
        const size_t n = agreeing(candidate, kCoarseTolerance).size();
        if (n > most) {
          most = n;
          line = candidate;
        }
      }
    return line;
  };
  Line median;
  {
    std::vector<double> sorted = ys;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                     sorted.end());
    median.intercept = sorted[sorted.size() / 2];
  }
  const Line coarse = options.drift ? bestLine() : median;
  std::vector<size_t> inside = agreeing(coarse, kCoarseTolerance);
  auto disagree = [&]() {
    std::string message = "--match: the offsets found along the files disagree (" +
                          PointList(result.points, rate) + " frames)";
    if (!options.drift && used.size() >= 3) {
      const Line line = bestLine();
      if (agreeing(line, kCoarseTolerance).size() * 4 >= used.size() * 3)
        message += Format("; they change steadily, by about %+.1f ppm: --drift matches clock drift",
                        line.slope * 1e6);
    }
    Fail(kExitUnsuitable, message);
  };
  // Most windows must agree: of two, both.
  if (used.size() > 1 && inside.size() * 2 <= used.size()) disagree();
  for (size_t j = 0; j < used.size(); ++j)
    if (std::find(inside.begin(), inside.end(), j) == inside.end())
      result.points[used[j]].state = MatchPoint::State::kOutlier;
  {
    std::vector<size_t> kept;
    for (size_t j : inside) kept.push_back(used[j]);
    used = kept;
  }

  // Refinement: each window's offset moved until IN1, aligned through the
  // resampler as it will be fed to the plug-in, matches IN0 best (a
  // Gauss-Newton step on the residual per round); with drift, the line
  // through the windows' offsets gives the rate for the next round.
  Windows windows(in0, in1, window);
  const std::vector<double> unity(ch, 1.0);
  std::vector<double> offsets, frames, weights(used.size(), 1.0);
  for (size_t i : used) {
    offsets.push_back(result.points[i].offset);
    frames.push_back(static_cast<double>(result.points[i].frame));
  }
  double slope = options.drift ? FitLine(frames, offsets, weights).slope : 0.0;
  std::vector<std::vector<Sums>> sums(used.size());
  auto windowAlignment = [&](size_t j) {
    Alignment alignment;
    alignment.drift = slope;
    alignment.offset = offsets[j] - frames[j] * slope;
    alignment.resample = true;
    return alignment;
  };
  for (int round = 0; round < kMaxIterations; ++round) {
    double largest = 0;
    for (size_t j = 0; j < used.size(); ++j) {
      sums[j] = windows.Measure(starts[used[j]], windowAlignment(j), unity, windowAlignment(j));
      const double step = std::clamp(ShiftOf(sums[j], &weights[j]) * (1.0 + slope), -1.0, 1.0);
      offsets[j] += step;
      largest = std::max(largest, std::fabs(step));
    }
    for (double& w : weights)
      if (!(w > 0)) w = 1e-300;
    if (options.drift) slope = FitLine(frames, offsets, weights).slope;
    if (largest < kConverged) break;
  }

  // The result: the line through the refined offsets, or their mean; the
  // windows that still disagree are left out.
  Line model;
  for (;;) {
    model = FitLine(frames, offsets, weights);
    if (!options.drift) {
      model.intercept = std::inner_product(offsets.begin(), offsets.end(), weights.begin(), 0.0) /
                        std::accumulate(weights.begin(), weights.end(), 0.0);
      model.slope = 0;
    }
    size_t worst = 0;
    double far = 0;
    for (size_t j = 0; j < used.size(); ++j) {
      const double distance = std::fabs(offsets[j] - model.At(frames[j]));
      if (distance > far) {
        far = distance;
        worst = j;
      }
    }
    result.spread = far;
    if (far <= kFineTolerance) break;
    result.points[used[worst]].state = MatchPoint::State::kOutlier;
    for (auto* list : {&offsets, &frames, &weights})
      list->erase(list->begin() + static_cast<std::ptrdiff_t>(worst));
    sums.erase(sums.begin() + static_cast<std::ptrdiff_t>(worst));
    used.erase(used.begin() + static_cast<std::ptrdiff_t>(worst));
    if (used.size() * 2 <= inside.size() || (options.drift && used.size() < 2)) disagree();
  }
  for (size_t j = 0; j < used.size(); ++j) result.points[used[j]].offset = offsets[j];
  result.pointsUsed = static_cast<int>(used.size());

  // The gains that leave the least residual, per channel and for all.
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
      Fail(kExitUnsuitable, "--match: channel " + std::to_string(c + 1) + " of " + in1->path() +
                                " matches " + in0->path() +
                                "'s only with its polarity inverted; --match needs the same "
                                "polarity");
  }
  result.gainAll = yyAll > 0 && xyAll > 0 ? xyAll / yyAll : 1.0;

  Alignment& alignment = result.alignment;
  alignment.offset = model.intercept;
  alignment.drift = model.slope;
  alignment.resample = true;
  alignment.gains = gains;
  // Simpler matches where they are as good, over the same frames: a gain of
  // 1 per channel, and without drift an offset of whole frames, which is a
  // plain shift.
  auto residualsOf = [&](const Alignment& candidate) {
    std::vector<std::vector<Sums>> measured;
    for (size_t i : used)
      measured.push_back(windows.Measure(starts[i], candidate, gains, alignment));
    return ResidualsOf(measured, ch);
  };
  double fractional = 0;
  const std::vector<double> fractionalGains = ChooseGains(residualsOf(alignment), gains, &fractional);
  alignment.gains = fractionalGains;
  if (!options.drift) {
    Alignment whole = alignment;
    whole.offset = std::nearbyint(alignment.offset) + 0.0;  // no -0
    whole.resample = false;
    double shifted = 0;
    whole.gains = ChooseGains(residualsOf(whole), gains, &shifted);
    if (shifted <= kSimplerIsAsGood * fractional) alignment = whole;
  }

  // The frames of IN0 whose counterparts lie wholly inside IN1.
  const double reach = alignment.resample ? ResamplerReach() : 0;
  const double rate1 = 1.0 + alignment.drift;
  const double first = std::ceil((reach - alignment.offset) / rate1);
  const double last = std::floor((static_cast<double>(frames1 - 1) - reach - alignment.offset) / rate1);
  result.comparedBegin = static_cast<int64_t>(std::clamp(first, 0.0, static_cast<double>(frames0)));
  result.comparedEnd =
      static_cast<int64_t>(std::clamp(last + 1, 0.0, static_cast<double>(frames0)));
  if (result.comparedEnd <= result.comparedBegin)
    Fail(kExitUnsuitable, "--match: after matching, " + in1->path() + " does not overlap " +
                              in0->path());
  return result;
}

}  // namespace fxhost
