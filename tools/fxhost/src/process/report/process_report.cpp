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

bool GainsLeftAtOne(const Alignment& a) {
  for (double g : a.gains)
    if (g != 1.0) return false;
  return true;
}

double GainDb(double gain) { return 20.0 * std::log10(gain); }

std::string DepthText(double db) {
  return std::isinf(db) ? (db > 0 ? "+inf dB" : "-inf dB") : Format("%.2f dB", db);
}

// The lines of what matching found and what it gave.
std::string MatchText(const PairSummary& s) {
  const MatchResult& m = s.match;
  const Alignment& a = m.alignment;
  const double ms = a.offset * 1000.0 / s.sampleRate;
  const double offset = Rounded(a.offset, 4);
  const char* side = offset > 0 ? ": IN1 is later" : offset < 0 ? ": IN1 is earlier" : "";
  std::string text =
      Format("match: offset %+.4f frames (%+.4f ms%s)", offset, Rounded(ms, 4), side);
  text += Format(", gain %+.3f dB applied to IN1", Rounded(MatchedGainDb(s), 3));
  if (s.drift) text += Format(", drift %+.3f ppm", Rounded(a.drift * 1e6, 3));
  text += "\n";
  text += Format("match: measured at %d of %d points along the files, within %.4f frames of the "
                 "result; IN1 %s\n",
                 m.pointsUsed, static_cast<int>(m.points.size()), m.spread,
                 a.resample ? "resampled (libsamplerate, best sinc)" : "moved by whole frames");
  const int64_t compared = m.comparedEnd - m.comparedBegin;
  text += Format("match: compared frames %lld to %lld (%.3f s), where the matched inputs overlap\n",
                 static_cast<long long>(m.comparedBegin), static_cast<long long>(m.comparedEnd - 1),
                 static_cast<double>(compared) / s.sampleRate);
  const ChannelStats total = s.stats.Total();
  text += "match: null depth " + DepthText(total.NullDepthDb()) + ", residual RMS " +
          DecibelText(total.Rms()) + "\n";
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
  return "weak";
}

Json Depth(double db) {
  if (std::isinf(db)) return db > 0 ? "+inf" : "-inf";
  return Fixed(db, 4);
}

Json MatchJson(const PairSummary& s) {
  const MatchResult& m = s.match;
  const Alignment& a = m.alignment;
  const ChannelStats total = s.stats.Total();
  Json match;
  match["offset_frames"] = Fixed(Rounded(a.offset, 6), 6);
  match["offset_ms"] = Fixed(Rounded(a.offset * 1000.0 / s.sampleRate, 6), 6);
  match["gain_db"] = Fixed(Rounded(MatchedGainDb(s), 4), 4);
  match["drift_ppm"] = s.drift ? Fixed(Rounded(a.drift * 1e6, 4), 4) : Json(nullptr);
  match["residual_rms_dbfs"] = Dbfs(total.Rms());
  match["null_depth_db"] = Depth(total.NullDepthDb());
  match["resampled"] = a.resample;
  match["processed_as"] = FormatOf(s.type).name;
  match["max_offset_ms"] = Fixed(s.maxOffsetMs, 3);
  match["compared"] = {{"first_frame", m.comparedBegin},
                       {"frames", m.comparedEnd - m.comparedBegin}};
  match["window_frames"] = m.window;
  match["points_used"] = m.pointsUsed;
  match["spread_frames"] = Fixed(m.spread, 6);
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

double Rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double rounded = std::nearbyint(value * scale) / scale;
  return rounded == 0 ? 0.0 : rounded;
}

double MatchedGainDb(const PairSummary& s) {
  return GainsLeftAtOne(s.match.alignment) ? 0.0 : GainDb(s.match.gainAll);
}

std::string DecibelText(double level) {
  if (level <= 0.0) return "-inf dBFS";
  if (std::isinf(level)) return "+inf dBFS";
  double db = ToDecibels(level);
  if (std::fabs(db) < 0.005) db = 0.0;  // no "-0.00" for a level a hair below full scale
  return Format("%.2f dBFS", db);
}

std::string TextSummary(const PairSummary& s) {
  const std::string& n0 = s.in[0];
  const std::string& n1 = s.in[1];
  std::string text = Format("output 2 = %s %s %s%s -> %s\n", n0.c_str(), s.sum ? "+" : "-",
                            n1.c_str(), s.matched ? " (matched)" : "", s.out.c_str());
  text += Format("format: %d channel%s, %d Hz, %s in %s, %lld frames (%.3f s)\n", s.channels,
                 s.channels == 1 ? "" : "s", s.sampleRate, FormatOf(s.type).name,
                 s.container.c_str(), static_cast<long long>(s.frames), Seconds(s, s.frames));
  if (s.as && !s.matched)  // matched: the next line says it
    text += Format("read as %s (--as %s): %s is %s, %s is %s\n", FormatOf(*s.as).name,
                   FormatOf(*s.as).option, n0.c_str(), s.inFormat[0].c_str(), n1.c_str(),
                   s.inFormat[1].c_str());
  if (s.matched)
    text += Format("matched in %s (--match): %s is %s, %s is %s\n", FormatOf(s.type).name,
                   n0.c_str(), s.inFormat[0].c_str(), n1.c_str(), s.inFormat[1].c_str());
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
        if (ch.identical())
          text += "; identical";
        else
          text += Format("; largest difference %s, first at frame %lld",
                         DecibelText(ch.largest).c_str(),
                         static_cast<long long>(ch.firstDifference));
      }
      text += "\n";
    }
  }
  if (total.nans > 0)
    text += Format("output 2: %lld NaN samples (not in the levels)\n",
                   static_cast<long long>(total.nans));
  if (total.fullScale > 0)
    text += Format("output 2: %lld samples %s\n", static_cast<long long>(total.fullScale),
                   IsFloat(s.type) ? "above full scale" : "at full scale (saturated or clipped)");
  if (!s.sum) {
    const Verdict& v = s.verdict;
    if (v.identical)
      text += "null test: bit-identical, the inputs are the same sample for sample\n";
    else
      text += Format(
          "null test: the inputs differ; largest difference %s; first difference at frame %lld "
          "(%.3f s), channel %d\n",
          DecibelText(v.largest).c_str(), static_cast<long long>(v.frame), Seconds(s, v.frame),
          v.channel + 1);
    if (s.failAboveDbfs)
      text += Format("null test: %s: the largest difference is %s %.2f dBFS (--fail-above)\n",
                     s.failedThreshold ? "FAILED" : "passed",
                     s.failedThreshold ? "above" : "not above", *s.failAboveDbfs);
  }
  if (s.analysed) text += SpectrumText(s);
  return text;
}

std::string JsonSummary(const PairSummary& s) {
  Json j;
  j["mode"] = s.sum ? "sum" : "difference";
  Json inputs = Json::array();
  for (int k = 0; k < 2; ++k)
    inputs.push_back(
        {{"path", s.in[k]}, {"sample_format", s.inFormat[k]}, {"frames", s.inFrames[k]}});
  j["inputs"] = std::move(inputs);
  j["output"] = s.out;
  j["format"] = {{"channels", s.channels},
                 {"sample_rate", s.sampleRate},
                 {"sample_format", FormatOf(s.type).name},
                 {"as", s.as ? Json(FormatOf(*s.as).option) : Json(nullptr)},
                 {"container", s.container},
                 {"frames", s.frames},
                 {"seconds", Fixed(Seconds(s, s.frames), 6)},
                 {"lengths", s.inFrames[0] == s.inFrames[1] ? "equal"
                             : s.matched                    ? "matched"
                             : s.padded                     ? "padded"
                                                            : "truncated"}};
  j["match"] = s.matched ? MatchJson(s) : Json(nullptr);

  const ChannelStats total = s.stats.Total();
  // Levels in dBFS; null stands for -inf (silence) or a level that is not finite.
  Json channels = Json::array();
  for (int c = 0; c < s.stats.channels(); ++c) {
    const ChannelStats& ch = s.stats.channel(c);
    Json channel = {{"channel", c + 1}, {"peak_dbfs", Dbfs(ch.peak)}, {"rms_dbfs", Dbfs(ch.Rms())}};
    if (!s.sum) {
      channel["identical"] = ch.identical();
      channel["first_difference_frame"] = ch.identical() ? Json(nullptr) : Json(ch.firstDifference);
      channel["largest_difference_dbfs"] = Dbfs(ch.largest);
    }
    channels.push_back(std::move(channel));
  }
  j["output2"] = {{"peak_dbfs", Dbfs(total.peak)},
                  {"rms_dbfs", Dbfs(total.Rms())},
                  {"nan_samples", total.nans},
                  {"full_scale_samples", total.fullScale},
                  {"channels", std::move(channels)}};

  Json verdict;  // null in sum mode
  if (!s.sum) {
    const Verdict& v = s.verdict;
    verdict["identical"] = v.identical;
    verdict["first_difference"] = v.identical ? Json(nullptr)
                                              : Json{{"frame", v.frame},
                                                     {"seconds", Fixed(Seconds(s, v.frame), 6)},
                                                     {"channel", v.channel + 1}};
    verdict["largest_difference_dbfs"] = Dbfs(v.largest);
    verdict["fail_above_dbfs"] = s.failAboveDbfs ? Fixed(*s.failAboveDbfs, 4) : Json(nullptr);
    verdict["passed"] = !s.failedThreshold;
  }
  j["verdict"] = std::move(verdict);
  if (s.analysed) j["spectrum"] = SpectrumJson(s);
  j["plugin_mismatches"] = s.mismatch.count;
  j["exit_status"] = s.status;
  return JsonText(j) + "\n";
}

}  // namespace fxhost
