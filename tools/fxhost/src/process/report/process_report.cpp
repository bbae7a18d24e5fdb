/*
 * Turns a PairSummary into the command's reports: TextSummary writes lines for people, JsonSummary
 * one JSON object, and JsonError a shorter object for an error. All of them only read the summary.
 * Inside it channels count from 0 and ranges end one past their last frame, while the reports
 * print channels from 1 and, where they name a last frame, the one still included.
 * FirstDifference, ChannelFirst and FirstBasis choose by the same condition which difference
 * counts as the first, so the text and the JSON agree and the three have to change together.
 */
#include "process/report/process_report.h"

#include <cmath>
#include <cstdio>

#include "common/json.h"
#include "common/text_format.h"
#include "process/files/audio_files.h"
#include "process/report/spectrum_report.h"

namespace fxhost {

namespace {

double Seconds(const PairSummary& s, int64_t frames) {
  return static_cast<double>(frames) / s.sampleRate;
}

bool IsFloat(SampleType type) { return type == SampleType::kF32 || type == SampleType::kF64; }

std::string Levels(const ChannelStats& c) {
  return "peak " + DecibelText(c.peak) + ", RMS " + DecibelText(c.Rms());
}

// Compares exactly and ignores the sign, so gains of 1 and -1 both count as left alone: an
// inversion by itself is not a change of level.
bool GainsLeftAtOne(const Alignment& a) {
  for (double g : a.gains)
    if (std::fabs(g) != 1.0) return false;
  return true;
}

// The gain's size in dB (an inverted IN1's gains are negative).
double GainDb(double gain) { return 20.0 * std::log10(std::fabs(gain)); }

std::string FrameText(const PairSummary& s, int64_t frame) {
  return Format("frame %lld (%.3f s)", static_cast<long long>(frame), Seconds(s, frame));
}

std::string MsText(const PairSummary& s, int64_t frames) {
  return Format("%lld frames (%.3f ms)", static_cast<long long>(frames),
                static_cast<double>(frames) * 1000.0 / s.sampleRate);
}

// The first difference the verdict gives: the first differing frame; after
// --match, the first above the threshold, or without one above the floor.
bool FirstDifference(const PairSummary& s, int64_t* frame, int* channel) {
  const Verdict& v = s.verdict;
  // Without matching, any differing sample counts. The same holds after matching when there is
  // neither a floor nor a threshold to measure against.
  if (!s.matched || (s.floor == 0 && s.thresholds.empty())) {
    *frame = v.frame;
    *channel = v.channel;
    return !v.identical;
  }
  // Thresholds win over the floor when both are there. Frame and channel are filled in whatever
  // the result, so a caller may use them only when true is returned.
  if (!s.thresholds.empty()) {
    *frame = v.aboveFrame;
    *channel = v.aboveChannel;
    return v.above;
  }
  *frame = v.floorFrame;
  *channel = v.floorChannel;
  return v.differsAboveFloor;
}

// A channel's first difference, as FirstDifference counts it.
int64_t ChannelFirst(const PairSummary& s, const ChannelStats& ch) {
  // A negative frame means that the channel has no such difference; the callers test for it before
  // printing.
  if (!s.matched || (s.floor == 0 && s.thresholds.empty())) return ch.firstDifference;
  return !s.thresholds.empty() ? ch.firstAbove : ch.firstAboveFloor;
}

// Names the basis of the first difference for the JSON, so that a reader can tell a null position
// after matching from identical inputs.
std::string FirstBasis(const PairSummary& s) {
  if (!s.matched || (s.floor == 0 && s.thresholds.empty())) return "any";
  return !s.thresholds.empty() ? "threshold" : "residual_floor";
}

// Whether all channels share one --fail-above threshold.
bool OneThreshold(const PairSummary& s) {
  // True for an empty list as well, so callers that then read the first threshold have to check
  // for emptiness themselves.
  for (double t : s.thresholds)
    if (t != s.thresholds[0]) return false;
  return true;
}

std::string ThresholdText(const PairSummary& s, double threshold) {
  std::string text = DecibelText(threshold);
  // The option's text is quoted together with its sample format only when a single threshold
  // serves all channels; otherwise one text could not be tied to one level.
  if (!s.lsbFormat.empty() && OneThreshold(s))
    text += Format(" (--fail-above %s, of %s)", s.failAboveText.c_str(), s.lsbFormat.c_str());
  else
    text += " (--fail-above)";
  return text;
}

std::string DepthText(double db) {
  return std::isinf(db) ? (db > 0 ? "+inf dB" : "-inf dB") : Format("%.2f dB", db);
}

// The lines of what matching found and what it gave.
std::string MatchText(const PairSummary& s) {
  const MatchResult& m = s.match;
  const Alignment& a = m.alignment;
  const double frames = OffsetFrames(s);
  const double ms = frames * 1000.0 / s.sampleRate;
  // Rounded before its sign is looked at, so the words agree with the digits: an offset of 0.00003
  // frames prints as +0.0000 and is called neither later nor earlier.
  const double offset = Rounded(frames, 4);
  const char* side = offset > 0 ? ": IN1 is later" : offset < 0 ? ": IN1 is earlier" : "";
  std::string text =
      Format("match: offset %+.4f frames (%+.4f ms%s)", offset, Rounded(ms, 4), side);
  text += Format(", gain %+.3f dB applied to IN1", Rounded(MatchedGainDb(s), 3));
  if (s.drift) text += Format(", drift %+.3f ppm", Rounded(a.drift * 1e6, 3));
  if (m.inverted) text += ", IN1 inverted";
  text += "\n";
  // A resampled IN1 is described by the rate change if the rates differ, and by the windowed sinc
  // if they are equal.
  const std::string moved =
      a.resample ? (s.in1Rate != s.sampleRate
                        ? Format("resampled (libsamplerate, best sinc) from %d Hz to %d Hz",
                                 s.in1Rate, s.sampleRate)
                        : std::string("resampled (windowed sinc, 256 taps)"))
                 : "moved by whole frames";
  // An empty knownFrom means that the offset was measured from these inputs. Otherwise it is the
  // word "given" or the source the corrections were taken from, and there are no measured points
  // to report.
  if (s.knownFrom.empty())
    text += Format("match: measured at %d of %d points along the files, within %.4f frames of the "
                   "result; IN1 %s\n",
                   m.pointsUsed, static_cast<int>(m.points.size()), m.spread, moved.c_str());
  else
    text += "match: corrections " +
            (s.knownFrom == "given" ? std::string("given") : "from " + s.knownFrom) +
            ", not measured; IN1 " + moved + "\n";
  // comparedEnd is one past the last compared frame, so the difference is the count, while the
  // text names the frame before it.
  const int64_t compared = m.comparedEnd - m.comparedBegin;
  text += Format("match: compared frames %lld to %lld (%.3f s), where the matched inputs overlap\n",
                 static_cast<long long>(m.comparedBegin), static_cast<long long>(m.comparedEnd - 1),
                 static_cast<double>(compared) / s.sampleRate);
  // What the match left out within the range at either end. With a range of 0 to 48000 and
  // compared frames 12 to 47990, that is 12 frames at the start and 10 at the end; at 48 kHz the
  // 12 frames are 0.250 ms.
  text += "match: not compared: " + MsText(s, m.comparedBegin - s.rangeBegin) + " at the start, " +
          MsText(s, s.rangeEnd - m.comparedEnd) + " at the end\n";
  // Explains which difference counts as first, in the same order of precedence as FirstDifference.
  // With neither a floor nor thresholds there is nothing to explain and no line.
  if (s.floor > 0 && s.thresholds.empty())
    text += "match: residual floor " + DecibelText(s.floor) +
            " (the analysis's residual RMS + 20 dB): the first difference is the first frame "
            "above it\n";
  else if (!s.thresholds.empty())
    text += "match: the first difference is the first frame above --fail-above\n";
  const ChannelStats total = s.stats.Total();
  text += "match: null depth " + DepthText(total.NullDepthDb()) + ", residual RMS " +
          DecibelText(total.Rms()) + "\n";
  // A single channel would only repeat the totals. The gains are indexed by channel, so the
  // alignment needs one for each.
  if (s.channels > 1)
    for (int c = 0; c < s.channels; ++c) {
      const ChannelStats& ch = s.stats.channel(c);
      text += Format("  channel %d: gain %+.3f dB, null depth %s, residual RMS %s\n", c + 1,
                     Rounded(GainDb(a.gains[static_cast<size_t>(c)]), 3),
                     DepthText(ch.NullDepthDb()).c_str(),
                     DecibelText(ch.Rms()).c_str());
    }
  return text;
}

const char* PointState(MatchPoint::State state) {
  switch (state) {
    case MatchPoint::State::kUsed: return "used";
    case MatchPoint::State::kSilent: return "silent";
    case MatchPoint::State::kWeak: return "weak";
    case MatchPoint::State::kAmbiguous: return "ambiguous";
    case MatchPoint::State::kOutlier: return "outlier";
  }
  // Reached only by a value outside the enumeration; each named state returns from the switch.
  return "weak";
}

// JSON has no number for infinity, so an infinite depth is given as a string. A reader of these
// fields has to accept both a number and a string.
Json Depth(double db) {
  if (std::isinf(db)) return db > 0 ? "+inf" : "-inf";
  return Fixed(db, 4);
}

Json MatchJson(const PairSummary& s) {
  const MatchResult& m = s.match;
  const Alignment& a = m.alignment;
  const ChannelStats total = s.stats.Total();
  Json match;
  // Tells measured corrections from given ones and from those of another source. The next field
  // holds that source's name and is null in the other two cases.
  match["source"] = s.knownFrom.empty() ? "--match" : s.knownFrom == "given" ? "given" : "--match-from";
  match["from"] = s.knownFrom.empty() || s.knownFrom == "given" ? Json(nullptr) : Json(s.knownFrom);
  match["offset_frames"] = Fixed(Rounded(OffsetFrames(s), 6), 6);
  match["offset_ms"] = Fixed(Rounded(OffsetFrames(s) * 1000.0 / s.sampleRate, 6), 6);
  match["gain_db"] = Fixed(Rounded(MatchedGainDb(s), 4), 4);
  // Null means that drift was not part of the match, as opposed to a drift found to be 0.
  match["drift_ppm"] = s.drift ? Fixed(Rounded(a.drift * 1e6, 4), 4) : Json(nullptr);
  match["residual_rms_dbfs"] = Dbfs(total.Rms());
  match["null_depth_db"] = Depth(total.NullDepthDb());
  match["inverted"] = m.inverted;
  match["resampled"] = a.resample;
  match["in1_sample_rate"] = s.in1Rate;
  match["residual_floor_dbfs"] = Dbfs(s.floor);
  match["processed_as"] = FormatOf(s.type).name;
  match["max_offset_ms"] = Fixed(s.maxOffsetMs, 3);
  // Given as a first frame and a count, unlike the text, which names the last frame.
  match["compared"] = {{"first_frame", m.comparedBegin},
                       {"frames", m.comparedEnd - m.comparedBegin}};
  const int64_t before = m.comparedBegin - s.rangeBegin, after = s.rangeEnd - m.comparedEnd;
  match["not_compared"] = {
      {"start_frames", before},
      {"start_ms", Fixed(static_cast<double>(before) * 1000.0 / s.sampleRate, 3)},
      {"end_frames", after},
      {"end_ms", Fixed(static_cast<double>(after) * 1000.0 / s.sampleRate, 3)}};
  match["window_frames"] = m.window;
  match["points_used"] = m.pointsUsed;
  match["spread_frames"] = Fixed(m.spread, 6);
  // All points are listed, with the state that says why one was not used; the plot draws only the
  // used ones and the outliers.
  Json points = Json::array();
  for (const MatchPoint& p : m.points)
    points.push_back({{"frame", p.frame},
                      {"offset_frames", Fixed(p.offset, 6)},
                      {"correlation", Fixed(p.correlation, 6)},
                      {"state", PointState(p.state)}});
  match["points"] = std::move(points);
  Json channels = Json::array();
  for (int c = 0; c < s.channels; ++c) {
    const ChannelStats& ch = s.stats.channel(c);
    channels.push_back({{"channel", c + 1},
                        {"gain_db", Fixed(Rounded(GainDb(a.gains[static_cast<size_t>(c)]), 4), 4)},
                        {"residual_rms_dbfs", Dbfs(ch.Rms())},
                        {"null_depth_db", Depth(ch.NullDepthDb())}});
  }
  match["channels"] = std::move(channels);
  return match;
}

}  // namespace

// Rounds for printing with a sign. At four decimals -0.00003 scales to -0.3 and rounds to negative
// zero, which would print as -0.0000; the comparison with 0 catches it and returns a plain 0.0.
double Rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double rounded = std::nearbyint(value * scale) / scale;
  return rounded == 0 ? 0.0 : rounded;
}

// The alignment's offset divided by its rate, which therefore must not be 0. The text, the JSON
// and the plot all take the offset from here, so they show the same figure.
double OffsetFrames(const PairSummary& s) { return s.match.alignment.offset / s.match.alignment.rate; }

// If every channel's gain has a magnitude of exactly 1, the answer is 0 dB whatever gainAll holds,
// since no change of level was applied to IN1.
double MatchedGainDb(const PairSummary& s) {
  return GainsLeftAtOne(s.match.alignment) ? 0.0 : GainDb(s.match.gainAll);
}

std::string DecibelText(double level) {
  // Zero is caught before the conversion, as its logarithm is not finite; silence therefore has
  // one fixed spelling.
  if (level <= 0.0) return "-inf dBFS";
  if (std::isinf(level)) return "+inf dBFS";
  double db = ToDecibels(level);
  if (std::fabs(db) < 0.005) db = 0.0;  // no "-0.00" for a level a hair below full scale
  return Format("%.2f dBFS", db);
}

namespace {

// The lines of the null test's verdict.
std::string VerdictText(const PairSummary& s) {
  const Verdict& v = s.verdict;
  std::string text;
  int64_t first = 0;
  int firstChannel = 0;
  // After matching there may be differences and still no first one, when none rises above the
  // threshold or the floor. The branches below need this answer.
  const bool hasFirst = FirstDifference(s, &first, &firstChannel);
  if (v.identical) {
    text += "null test: bit-identical, the inputs are the same sample for sample\n";
  } else {
    text += "null test: the inputs differ; largest difference " + DecibelText(v.largest);
    // The two cases without a first difference can arise only after matching; unmatched inputs
    // that differ always have one. The floor is named only when no threshold was set, as it plays
    // no part otherwise.
    if (hasFirst)
      text += Format("; first difference at frame %lld (%.3f s), channel %d\n",
                     static_cast<long long>(first), Seconds(s, first), firstChannel + 1);
    else if (!s.thresholds.empty())
      text += "; none above --fail-above\n";
    else
      text += "; none above the residual floor, " + DecibelText(s.floor) + "\n";
    text += "null test: the largest difference is at " + FrameText(s, v.largestFrame) +
            Format(", channel %d\n", v.largestChannel + 1);
    if (v.clippedEqual > 0)
      text += Format("null test: %lld samples differ only beyond full scale: reading them as %s "
                     "clipped them equal (their difference before clipping counts)\n",
                     static_cast<long long>(v.clippedEqual), FormatOf(s.type).name);
  }
  // Where it is above the threshold.
  if (!s.thresholds.empty() && v.above) {
    text += Format("null test: %lld samples above the threshold, from %s, channel %d, in %lld "
                   "stretch%s",
                   static_cast<long long>(v.samplesAbove), FrameText(s, v.aboveFrame).c_str(),
                   v.aboveChannel + 1, static_cast<long long>(v.stretchCount),
                   v.stretchCount == 1 ? "" : "es");
    // At most five stretches are written out, to keep the line readable; the JSON lists all that
    // the verdict holds.
    const size_t shown = std::min<size_t>(v.stretches.size(), 5);
    for (size_t k = 0; k < shown; ++k) {
      const Stretch& r = v.stretches[k];
      // `last` is the last frame of the stretch, so its end in time is one frame later. At 48 kHz,
      // frames 48000 to 48479 read as 1.000-1.010 s, and a stretch of one frame still has a
      // length.
      text += Format("%s%.3f-%.3f s", k == 0 ? ": " : ", ", Seconds(s, r.first),
                     Seconds(s, r.last + 1));
    }
    // Compared with the full count rather than the list's size, so the dots also appear when the
    // verdict itself holds fewer stretches than it counted.
    if (static_cast<int64_t>(shown) < v.stretchCount) text += ", ...";
    text += "\n";
  }
  // The checks.
  if (!s.thresholds.empty()) {
    // The failures of this one check, which decide between passed and FAILED and name the
    // channels. The pointers lead into s.failures, which stays unchanged here.
    std::vector<const FailedCheck*> above;
    for (const FailedCheck& f : s.failures)
      if (f.kind == FailedCheck::kFailAbove) above.push_back(&f);
    // One shared threshold gives a single line for the file; different thresholds give one line
    // for each failing channel, or one common line when all pass.
    if (OneThreshold(s)) {
      std::string channels;
      // Joins channel numbers as in prose: failures on channels 1, 2 and 4 become "1, 2 and 4",
      // and two channels are joined by "and" alone.
      for (size_t k = 0; k < above.size(); ++k)
        channels += (k == 0 ? "" : k + 1 == above.size() ? " and " : ", ") +
                    std::to_string(above[k]->channel + 1);
      text += Format("null test: %s: the largest difference is %s %s",
                     above.empty() ? "passed" : "FAILED", above.empty() ? "not above" : "above",
                     ThresholdText(s, s.thresholds[0]).c_str());
      if (!above.empty() && s.channels > 1)
        text += (above.size() == 1 ? ", on channel " : ", on channels ") + channels;
      text += "\n";
    } else if (above.empty()) {
      text += "null test: passed: no channel's largest difference is above its threshold "
              "(--fail-above " + s.failAboveText + ")\n";
    } else {
      for (const FailedCheck* f : above)
        text += Format("null test: FAILED: channel %d's largest difference %s is above its "
                       "threshold %s (--fail-above %s)\n",
                       f->channel + 1, DecibelText(f->value).c_str(),
                       DecibelText(f->threshold).c_str(), s.failAboveText.c_str());
    }
  }
  if (s.minNullDepthDb) {
    const double depth = s.stats.Total().NullDepthDb();
    // Written as a negation so that a depth of NaN fails; a plain test for "below" would let it
    // pass. A depth equal to the minimum passes.
    const bool failed = !(depth >= *s.minNullDepthDb);
    text += Format("null test: %s: the null depth %s is %s %.2f dB (--min-null-depth)\n",
                   failed ? "FAILED" : "passed", DepthText(depth).c_str(),
                   failed ? "below" : "not below", *s.minNullDepthDb);
  }
  // Without a threshold or a minimum depth there is no tolerance, and any difference at all is a
  // failure.
  if (!s.judged && !v.identical)
    text += "null test: FAILED: the inputs differ (--fail-above or --min-null-depth sets what "
            "may pass)\n";
  return text;
}

const char* CheckName(FailedCheck::Kind kind) {
  switch (kind) {
    case FailedCheck::kDiffers: return "differs";
    case FailedCheck::kFailAbove: return "fail-above";
    case FailedCheck::kMinNullDepth: return "min-null-depth";
  }
  return "";
}

// Null stands for "no such place", so a missing position cannot be mistaken for frame 0. Channels
// are numbered from 1 here.
Json Position(const PairSummary& s, bool found, int64_t frame, int channel) {
  if (!found) return Json(nullptr);
  return Json{{"frame", frame}, {"seconds", Fixed(Seconds(s, frame), 6)}, {"channel", channel + 1}};
}

Json VerdictJson(const PairSummary& s) {
  const Verdict& v = s.verdict;
  Json verdict;
  int64_t first = 0;
  int firstChannel = 0;
  const bool hasFirst = FirstDifference(s, &first, &firstChannel);
  verdict["identical"] = v.identical;
  verdict["first_difference"] = Position(s, hasFirst, first, firstChannel);
  verdict["first_difference_above"] = FirstBasis(s);
  verdict["largest_difference_dbfs"] = Dbfs(v.largest);
  // Identical inputs have no place of largest difference, whatever frame the verdict holds.
  verdict["largest_difference"] = Position(s, !v.identical, v.largestFrame, v.largestChannel);
  verdict["clipped_samples_differing"] = v.clippedDifferent;
  verdict["clipped_equal"] = v.clippedEqual;
  // The field takes three shapes: null without a threshold, one level when all channels share it,
  // and otherwise a list in channel order.
  if (s.thresholds.empty())
    verdict["fail_above_dbfs"] = nullptr;
  else if (OneThreshold(s))
    verdict["fail_above_dbfs"] = Dbfs(s.thresholds[0]);
  else {
    Json list = Json::array();
    for (double t : s.thresholds) list.push_back(Dbfs(t));
    verdict["fail_above_dbfs"] = std::move(list);
  }
  verdict["fail_above"] = s.thresholds.empty() ? Json(nullptr) : Json(s.failAboveText);
  verdict["lsb"] = s.lsbFormat.empty()
                       ? Json(nullptr)
                       : Json{{"of", s.lsbFormat}, {"dbfs", Dbfs(s.lsb)}};
  verdict["min_null_depth_db"] = s.minNullDepthDb ? Fixed(*s.minNullDepthDb, 4) : Json(nullptr);
  // Both branches write the same three keys, so a reader finds them in every verdict; null means
  // that no threshold was asked for, and a count of 0 that nothing exceeded it.
  if (!s.thresholds.empty()) {
    verdict["first_above"] = Position(s, v.above, v.aboveFrame, v.aboveChannel);
    verdict["samples_above"] = v.samplesAbove;
    Json stretches = Json::array();
    for (const Stretch& r : v.stretches)
      stretches.push_back({{"first_frame", r.first},
                           {"last_frame", r.last},
                           {"start_seconds", Fixed(Seconds(s, r.first), 6)},
                           {"end_seconds", Fixed(Seconds(s, r.last + 1), 6)},
                           {"largest_difference_dbfs", Dbfs(r.largest)},
                           {"channel", r.channel + 1}});
    // The count may be larger than the list beneath it. The merge gap is a literal here, not a
    // value read from the verdict.
    verdict["stretches_above"] = {{"count", v.stretchCount},
                                  {"merge_gap_ms", 10},
                                  {"listed", std::move(stretches)}};
  } else {
    verdict["first_above"] = nullptr;
    verdict["samples_above"] = nullptr;
    verdict["stretches_above"] = nullptr;
  }
  Json failed = Json::array();
  // Each entry names its value and its limit by the kind of check: a null depth against a minimum
  // depth, or a largest difference against a level. A plain "differs" has no limit and gets null,
  // as does the channel when its number is negative.
  for (const FailedCheck& f : s.failures) {
    const bool depth = f.kind == FailedCheck::kMinNullDepth;
    failed.push_back({{"check", CheckName(f.kind)},
                      {"channel", f.channel >= 0 ? Json(f.channel + 1) : Json(nullptr)},
                      {depth ? "null_depth_db" : "largest_difference_dbfs",
                       depth ? Depth(f.value) : Dbfs(f.value)},
                      {depth ? "min_null_depth_db" : "fail_above_dbfs",
                       depth ? Fixed(f.threshold, 4)
                             : f.kind == FailedCheck::kFailAbove ? Dbfs(f.threshold)
                                                                 : Json(nullptr)}});
  }
  verdict["failed"] = std::move(failed);
  verdict["passed"] = !s.failedThreshold;
  return verdict;
}

// The keys are those JsonSummary uses for mode, inputs and output, so both objects can be read the
// same way that far. `in` must point to two strings; an empty one becomes null.
Json BasicsJson(bool sum, const std::string in[2], const std::string& out) {
  Json j;
  j["mode"] = sum ? "sum" : "difference";
  // What the command line did not give (or could not be read for) is null.
  auto known = [](const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); };
  j["inputs"] = Json::array({Json{{"path", known(in[0])}}, Json{{"path", known(in[1])}}});
  j["output"] = known(out);
  return j;
}

}  // namespace

// Builds the report from the general to the particular: files, format, reading, matching, levels,
// verdict, spectrum. Lines that would say nothing new are left out, so their number varies and a
// reader should go by their first words.
std::string TextSummary(const PairSummary& s) {
  const std::string& n0 = s.in[0];
  const std::string& n1 = s.in[1];
  std::string text = Format("output 2 = %s %s %s%s -> %s\n", n0.c_str(), s.sum ? "+" : "-",
                            n1.c_str(), s.matched ? " (matched)" : "", s.out.c_str());
  text += Format("format: %d channel%s, %d Hz, %s in %s, %lld frames (%.3f s)\n", s.channels,
                 s.channels == 1 ? "" : "s", s.sampleRate, FormatOf(s.type).name,
                 s.container.c_str(), static_cast<long long>(s.frames), Seconds(s, s.frames));
  // Only when the outputs differ in container or sample type from the format named just above. The
  // clipping on writing is reported within this line alone.
  if (s.outContainer != s.container || s.outType != s.type)
    text += Format("outputs: %s in %s", FormatOf(s.outType).name, s.outContainer.c_str()) +
            (s.outClipped > 0 ? Format("; output 2 had %lld samples clipped on writing",
                                       static_cast<long long>(s.outClipped))
                              : std::string()) +
            "\n";
  // rangeEnd is one past the last frame: the text names the frame before it, but gives the time at
  // which the range ends.
  if (s.ranged)
    text += Format("range: frames %lld to %lld of %s (%.3f s to %.3f s); the outputs and figures "
                   "cover that part, its frames counted as IN0's\n",
                   static_cast<long long>(s.rangeBegin), static_cast<long long>(s.rangeEnd - 1),
                   n0.c_str(), Seconds(s, s.rangeBegin), Seconds(s, s.rangeEnd));
  if (s.as && !s.matched)  // matched: the next line says it
    text += Format("read as %s (--as %s): %s is %s, %s is %s\n", FormatOf(*s.as).name,
                   FormatOf(*s.as).option, n0.c_str(), s.inFormat[0].c_str(), n1.c_str(),
                   s.inFormat[1].c_str());
  if (s.clipped[0] + s.clipped[1] > 0)
    text += Format("read as %s: samples clipped on reading (beyond its limits): %lld of %s, "
                   "%lld of %s\n",
                   FormatOf(s.type).name, static_cast<long long>(s.clipped[0]), n0.c_str(),
                   static_cast<long long>(s.clipped[1]), n1.c_str());
  if (s.matched)
    text += Format("matched in %s (%s): %s is %s, %s is %s\n", FormatOf(s.type).name,
                   s.knownFrom.empty() ? "--match" : "corrections", n0.c_str(),
                   s.inFormat[0].c_str(), n1.c_str(), s.inFormat[1].c_str());
  // A matched pair does not get the line about lengths, because MatchText already says how many
  // frames were left out at either end.
  if (s.matched)
    text += MatchText(s);
  else if (s.inFrames[0] != s.inFrames[1])
    text += Format("lengths: %s has %lld frames, %s has %lld; %s\n", n0.c_str(),
                   static_cast<long long>(s.inFrames[0]), n1.c_str(),
                   static_cast<long long>(s.inFrames[1]),
                   s.padded ? "the shorter was padded with silence" : "truncated to the shorter");
  const ChannelStats total = s.stats.Total();
  text += "output 2: " + Levels(total) + "\n";
  if (s.channels > 1) {
    for (int c = 0; c < s.channels; ++c) {
      const ChannelStats& ch = s.stats.channel(c);
      text += Format("  channel %d: %s", c + 1, Levels(ch).c_str());
      if (!s.sum) {
        // Three cases: an identical channel, one with a first difference, and one that differs but
        // stays within the threshold or floor and so has a largest difference without a first
        // frame.
        const int64_t first = ChannelFirst(s, ch);
        if (ch.identical())
          text += "; identical";
        else if (first >= 0)
          text += Format("; largest difference %s, first at frame %lld",
                         DecibelText(ch.largest).c_str(), static_cast<long long>(first));
        else
          text += Format("; largest difference %s", DecibelText(ch.largest).c_str());
      }
      text += "\n";
    }
  }
  if (total.nans > 0)
    text += Format("output 2: %lld NaN samples (not in the levels)\n",
                   static_cast<long long>(total.nans));
  // The count means different things by sample type. Floating point can go beyond full scale and
  // keep its value, while integer samples stop there, so a sample at the limit may have been cut.
  if (total.fullScale > 0)
    text += Format("output 2: %lld samples %s\n", static_cast<long long>(total.fullScale),
                   IsFloat(s.type) ? "above full scale" : "at full scale (saturated or clipped)");
  // A sum has no verdict, since its output says nothing about whether the inputs are equal.
  if (!s.sum) text += VerdictText(s);
  if (s.analysed) text += SpectrumText(s);
  return text;
}

// Writes the same summary as one JSON object with a line break at its end. Values that do not
// apply are mostly null rather than left out, so the keys stay the same from run to run.
std::string JsonSummary(const PairSummary& s) {
  Json j;
  j["mode"] = s.sum ? "sum" : "difference";
  Json inputs = Json::array();
  for (int k = 0; k < 2; ++k)
    inputs.push_back({{"path", s.in[k]},
                      {"sample_format", s.inFormat[k]},
                      {"sample_rate", k == 0 ? s.sampleRate : s.in1Rate},
                      {"frames", s.inFrames[k]},
                      {"clipped_samples", s.clipped[k]}});
  j["inputs"] = std::move(inputs);
  j["output"] = s.out;
  // In "lengths", equality is tested first, so a matched pair of equal length reads "equal". After
  // that, "matched" goes before the padding, which concerns unmatched pairs only.
  j["format"] = {{"channels", s.channels},
                 {"sample_rate", s.sampleRate},
                 {"sample_format", FormatOf(s.type).name},
                 {"as", s.as ? Json(FormatOf(*s.as).option) : Json(nullptr)},
                 {"container", s.container},
                 {"output_container", s.outContainer},
                 {"output_sample_format", FormatOf(s.outType).name},
                 {"output_clipped_samples", s.outClipped},
                 {"frames", s.frames},
                 {"seconds", Fixed(Seconds(s, s.frames), 6)},
                 {"lengths", s.inFrames[0] == s.inFrames[1] ? "equal"
                             : s.matched                    ? "matched"
                             : s.padded                     ? "padded"
                                                            : "truncated"}};
  // Null when the whole files were taken. The end is the time just after the last frame, so end
  // minus start is the range's duration.
  j["range"] = s.ranged ? Json{{"first_frame", s.rangeBegin},
                               {"frames", s.rangeEnd - s.rangeBegin},
                               {"start_seconds", Fixed(Seconds(s, s.rangeBegin), 6)},
                               {"end_seconds", Fixed(Seconds(s, s.rangeEnd), 6)}}
                        : Json(nullptr);
  j["match"] = s.matched ? MatchJson(s) : Json(nullptr);

  const ChannelStats total = s.stats.Total();
  // Levels in dBFS; null stands for -inf (silence) or a level that is not finite.
  Json channels = Json::array();
  for (int c = 0; c < s.stats.channels(); ++c) {
    const ChannelStats& ch = s.stats.channel(c);
    Json channel = {{"channel", c + 1}, {"peak_dbfs", Dbfs(ch.peak)}, {"rms_dbfs", Dbfs(ch.Rms())}};
    if (!s.sum) {
      // The first difference follows the basis named in the verdict, while first_above_frame below
      // always refers to the threshold.
      const int64_t first = ChannelFirst(s, ch);
      channel["identical"] = ch.identical();
      channel["first_difference_frame"] = first < 0 ? Json(nullptr) : Json(first);
      channel["largest_difference_dbfs"] = Dbfs(ch.largest);
      channel["largest_difference_frame"] = ch.identical() ? Json(nullptr) : Json(ch.largestFrame);
      // These keys exist only with thresholds, which must then hold one entry for each channel, as
      // they are indexed by it.
      if (!s.thresholds.empty()) {
        channel["fail_above_dbfs"] = Dbfs(s.thresholds[static_cast<size_t>(c)]);
        channel["first_above_frame"] = ch.firstAbove < 0 ? Json(nullptr) : Json(ch.firstAbove);
        channel["samples_above"] = ch.samplesAbove;
      }
    }
    channels.push_back(std::move(channel));
  }
  j["output2"] = {{"peak_dbfs", Dbfs(total.peak)},
                  {"rms_dbfs", Dbfs(total.Rms())},
                  {"nan_samples", total.nans},
                  {"full_scale_samples", total.fullScale},
                  {"channels", std::move(channels)}};
  j["verdict"] = s.sum ? Json(nullptr) : VerdictJson(s);  // null in sum mode
  // Unlike match and range, the spectrum is left out altogether when no analysis was made, and so
  // is the error when there is none.
  if (s.analysed) j["spectrum"] = SpectrumJson(s);
  j["plugin_mismatches"] = s.mismatch.count;
  if (!s.error.empty()) j["error"] = s.error;
  j["exit_status"] = s.status;
  return JsonText(j) + "\n";
}

// For a run that ends with a message. It holds only what the caller passes in, so no figures,
// format or verdict can be expected in it.
std::string JsonError(const std::string& message, int status, bool sum, const std::string in[2],
                      const std::string& out) {
  Json j = BasicsJson(sum, in, out);
  j["error"] = message;
  j["exit_status"] = status;
  return JsonText(j) + "\n";
}

}  // namespace fxhost
