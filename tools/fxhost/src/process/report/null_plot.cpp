/*
 * Draws one null test as an SVG page. NullPlotSvg first scans the timeline's bins for a common
 * decibel scale, then stacks a level panel per channel, the legend, the offset panel of a matched
 * pair and the spectrum panels of an analysed one. Page gathers the elements as text in call
 * order, and SVG paints in document order, so a panel's frame has to be added before the shading
 * and curves that lie on it. The running y is the layout's shared state: it moves down past what
 * is drawn, and its final value is the height given to Page::Document.
 */
#include "process/report/null_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "common/text_format.h"
#include "process/figures/null_stats.h"
#include "process/files/file_ops.h"
#include "process/report/spectrum_plot.h"

namespace fxhost {

namespace {

// The page: panels one below the other, the same time axis in each.
constexpr double kWidth = 1000;
constexpr double kLeft = 72;    // room for the level axis
constexpr double kRight = 24;
// 904 units with the values above. Page::X spreads the whole duration over this width, and the
// spectrum panels are given the same left edge and width.
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kLevelHeight = 220;
constexpr double kOffsetHeight = 160;
constexpr double kGap = 56;  // between panels: their titles and the time labels

const char kPeakColour[] = "#f2a09a";
const char* const kRmsColour = kResidualColour;
const char kOffsetColour[] = "#1f5fbf";
const char kLoudnessColour[] = "#5a2d82";

// Takes a sum of squares, not a mean. The division is done in long double before narrowing, and a
// count of zero gives 0, which the callers treat as silence or as a missing point.
double RmsOf(long double squares, int64_t count) {
  return count > 0 ? std::sqrt(static_cast<double>(squares / count)) : 0.0;
}

// `step` is the distance between labels and sets their precision. From 60 s on they read as
// minutes and seconds, so 100 s with a step of 100 becomes 1:40; with a step of 0.05 the labels
// have two decimals.
std::string TimeLabel(double seconds, double step) {
  if (step >= 60) {
    const long long s = std::llround(seconds);
    return Format("%lld:%02lld", s / 60, s % 60);
  }
  const int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
  return Format("%.*f s", decimals, seconds);
}

// Collects the page's body as markup. Nothing is written out until Document wraps the body, so the
// page's height may be settled after the last element.
class Page {
 public:
  // `seconds` drawn, labelled from `start` on (a range's first frame).
  Page(double seconds, double start, const std::string& title) : seconds_(seconds), start_(start) {
    body_ += "<text x=\"" + Format("%.1f", kLeft) + "\" y=\"24\" class=\"title\">" +
             XmlText(title) + "</text>\n";
  }

  // `second` counts from the start of the drawn part, not from start_, which only shifts the
  // labels. With 10 s drawn, second 5 lands at 72 + 0.5 * 904 = 524. An empty timeline puts every
  // time at the left edge instead of dividing by zero.
  double X(double second) const {
    return kLeft + (seconds_ > 0 ? second / seconds_ : 0) * kPlotWidth;
  }

  // A panel of `height` from y = top, its title above it, a level axis of
  // labelled lines, and the time axis below it.
  void Panel(double top, double height, const std::string& title,
             const std::vector<std::pair<double, std::string>>& levels) {
    body_ += Format("<g class=\"panel\">\n<text x=\"%.1f\" y=\"%.1f\" class=\"heading\">", kLeft,
                    top - 8) +
             XmlText(title) + "</text>\n";
    body_ += Format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" class=\"frame\"/>\n",
                    kLeft, top, kPlotWidth, height);
    // The y values come ready in page units, so the caller's scale decides where the lines lie.
    // The label is set 4 units lower to centre it on its line.
    for (const auto& [y, label] : levels) {
      body_ += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"grid\"/>\n",
                      kLeft, y, kLeft + kPlotWidth, y);
      body_ += Format("<text x=\"%.1f\" y=\"%.1f\" class=\"axis\" text-anchor=\"end\">", kLeft - 6,
                      y + 4) +
               XmlText(label) + "</text>\n";
    }
    const double step = NiceStep(seconds_, 10);
    // Adding up `step` gathers rounding errors; the small tolerance keeps the line at the very end
    // from being dropped. With no duration NiceStep returns 1, and only the line at 0 is drawn.
    for (double t = 0; t <= seconds_ * (1 + 1e-9); t += step) {
      const double x = X(t);
      body_ += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"grid\"/>\n", x,
                      top, x, top + height);
      body_ += Format("<text x=\"%.1f\" y=\"%.1f\" class=\"axis\" text-anchor=\"middle\">", x,
                      top + height + 16) +
               XmlText(TimeLabel(start_ + t, step)) + "</text>\n";
    }
    body_ += "</g>\n";
  }

  // A line through the points, broken where a point is missing (NaN y).
  void Line(const std::vector<std::pair<double, double>>& points, const char* colour, double width,
            const char* dash, const std::string& name) {
    body_ += Format("<g class=\"series\" data-series=\"%s\">\n", name.c_str());
    // The coordinates of the stretch being built. flush writes them as one polyline and starts
    // afresh, and does nothing when no point was gathered, so several NaN points in a row leave no
    // empty elements.
    std::string run;
    int count = 0;
    auto flush = [&]() {
      if (count > 0)
        body_ += Format("<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"%.1f\"%s points=\"",
                        colour, width,
                        dash[0] != '\0' ? Format(" stroke-dasharray=\"%s\"", dash).c_str() : "") +
                 run + "\"/>\n";
      run.clear();
      count = 0;
    };
    for (const auto& [x, y] : points) {
      if (std::isnan(y)) {
        flush();
        continue;
      }
      // A lone point still shows, as a short horizontal stroke.
      run += Format("%s%.1f,%.1f", count == 0 ? "" : " ", x, y);
      ++count;
    }
    // The last stretch has no NaN after it to end it, so it is written here.
    flush();
    body_ += "</g>\n";
  }

  // Adds finished markup as it is. Any free text inside it must have gone through XmlText before.
  void Raw(const std::string& svg) { body_ += svg; }

  // The height comes in last because the number of panels decides it. The style rules stand ahead
  // of the body and define the classes that the panels and shading refer to.
  std::string Document(double height) const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
           Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                  "viewBox=\"0 0 %.0f %.0f\">\n",
                  kWidth, height, kWidth, height) +
           "<style>\n"
           "text { font-family: sans-serif; font-size: 12px; fill: #222; }\n"
           ".title { font-size: 16px; font-weight: bold; }\n"
           ".heading { font-size: 13px; font-weight: bold; }\n"
           ".axis { font-size: 11px; fill: #555; }\n"
           ".frame { fill: #fff; stroke: #444; stroke-width: 1; }\n"
           ".grid { stroke: #e2e2e2; stroke-width: 1; }\n"
           ".outside { fill: #f0f0f0; }\n"
           "</style>\n"
           "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n" +
           body_ + "</svg>\n";
  }

 private:
  double seconds_;
  double start_;
  std::string body_;
};

// The line under the title. Offset, gain and null depth appear for a matched pair only, and drift
// only when it was part of the match.
std::string SummaryLine(const PairSummary& s) {
  const ChannelStats total = s.stats.Total();
  std::string line = "output 2: peak " + DecibelText(total.peak) + ", RMS " +
                     DecibelText(total.Rms());
  if (s.matched) {
    const Alignment& a = s.match.alignment;
    line += Format("; null depth %s; offset %+.4f frames, gain %+.3f dB",
                   std::isinf(total.NullDepthDb()) ? "+inf dB"
                                                   : Format("%.2f dB", total.NullDepthDb()).c_str(),
                   Rounded(OffsetFrames(s), 4), Rounded(MatchedGainDb(s), 3));
    if (s.drift) line += Format(", drift %+.3f ppm", Rounded(a.drift * 1e6, 3));
  }
  return line;
}

}  // namespace

// The smallest of 1, 2 or 5 times a power of ten that splits `span` into at most `parts` steps. A
// span of 37 in 10 parts gives raw 3.7 and power 1, so 5 is returned. A span that is zero,
// negative or NaN gives 1, which keeps the callers' loops moving forward.
double NiceStep(double span, int parts) {
  if (!(span > 0)) return 1;
  const double raw = span / parts;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * power >= raw) return m * power;
  // Reached when raw lies above 5 times the power: a span of 70 in 10 parts has raw 7 and gets 10.
  return 10 * power;
}

// Makes text fit for element content and for quoted attributes. File names may hold arbitrary
// bytes, and a single malformed one would make an XML parser reject the whole picture.
std::string XmlText(const std::string& text) {
  std::string out;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&apos;"; continue;
      default: break;
    }
    // XML 1.0 does not allow most control characters, even as references, so all but the tab
    // become a question mark. A line break becomes one too.
    if (c < 0x20) {
      out += c == '\t' ? '\t' : '?';
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // A whole, shortest-form UTF-8 sequence passes as it is.
    const size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // The length check comes first, so a sequence cut off by the end of the text is not read past
    // it.
    bool valid = length > 0 && i + length <= n;
    for (size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (valid && length == 3) {
      const unsigned char d = static_cast<unsigned char>(text[i + 1]);
      valid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);  // overlong, surrogates
    }
    if (valid && length == 4) {
      const unsigned char d = static_cast<unsigned char>(text[i + 1]);
      valid = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    if (valid) {
      out.append(text, i, length);
      // The loop's own increment takes the last step, so only the bytes after the first are added
      // here.
      i += length - 1;
    } else {
      // Only this one byte is replaced and the next is examined afresh. A lone byte E9 becomes the
      // reference to character E9, which shows as the letter it stands for in Latin-1.
      out += Format("&#x%X;", c);
    }
  }
  return out;
}

std::string NullPlotSvg(const PairSummary& s, const LevelTimeline& t) {
  const double rate = s.sampleRate;
  const double seconds = static_cast<double>(t.total()) / rate;
  // The timeline's frames are counted from the range's first (IN0's own
  // frames elsewhere in the summary).
  const double origin = static_cast<double>(s.rangeBegin);
  // Times on the page run from 0; the range's start is passed separately so that the labels show
  // the time within IN0.
  Page page(seconds, origin / rate, "Null test: " + BaseName(s.in[0]) + " - " + BaseName(s.in[1]) +
                         (s.matched ? " (matched)" : ""));
  page.Raw(Format("<text x=\"%.1f\" y=\"44\">", kLeft) + XmlText(SummaryLine(s)) + "</text>\n");

  // One level scale for all channels: from 0 dBFS (or the highest peak
  // above it) down to below the quietest level drawn, in 20 dB steps.
  double highest = 0, lowest = 0;
  // Tells whether `lowest` holds a measured level yet. It starts at 0, and without the flag a pair
  // whose levels all lie above 0 dB would keep that 0 as its lowest.
  bool any = false;
  for (int c = 0; c < t.channels(); ++c)
    for (int b = 0; b < t.bins(); ++b) {
      const LevelTimeline::Bin& bin = t.at(c, b);
      for (double level : {RmsOf(bin.residualSquares, bin.compared), bin.residualPeak,
                           RmsOf(bin.in0Squares, bin.frames), RmsOf(bin.in1Squares, bin.frames)}) {
        // Silence has no finite level in decibels, and an infinite sample would stretch the scale
        // without end, so neither counts. The negated test also skips NaN.
        if (!(level > 0) || std::isinf(level)) continue;
        const double db = ToDecibels(level);
        highest = std::max(highest, db);
        lowest = any ? std::min(lowest, db) : db;
        any = true;
      }
    }
  // `highest` starts at 0, so the top is never below 0 dBFS; a peak of +3.5 dB raises it to 20.
  const double top = std::ceil(highest / 20.0) * 20.0;
  // The extra decibel keeps a level that falls on a grid line off the bottom edge: -96.3 gives
  // -100, but -100 gives -120. The scale spans at least 40 dB, so levelY never divides by zero,
  // and it ends at -240 at the latest. With nothing but silence it runs from 0 to -40.
  const double floor = std::max(-240.0, std::min(top - 40.0, std::floor((lowest - 1) / 20.0) * 20.0));

  double y = 80;
  for (int c = 0; c < t.channels(); ++c) {
    const ChannelStats& stats = s.stats.channel(c);
    std::string heading = Format("Channel %d: level in dBFS; output 2 RMS %s", c + 1,
                                 DecibelText(stats.Rms()).c_str());
    // The depth is left out for a sum, which is not a null test, and where it is infinite or IN0
    // is silent.
    if (!s.sum && !std::isinf(stats.NullDepthDb()) && stats.In0Rms() > 0)
      heading += Format(", null depth %.2f dB", stats.NullDepthDb());
    std::vector<std::pair<double, std::string>> levels;
    // Maps decibels to page units within the current panel. It reads y by reference, so it is
    // valid only until y moves on to the next channel. With a scale of 0 to -100, a level of -50
    // lies 110 units below the panel's top.
    auto levelY = [&](double db) {
      return y + (top - std::clamp(db, floor, top)) / (top - floor) * kLevelHeight;
    };
    for (double db = top; db >= floor - 1e-9; db -= 20) levels.push_back({levelY(db), Format("%.0f", db)});
    page.Panel(y, kLevelHeight, heading, levels);
    // Drawn after the panel's white frame, which would hide it, and before the curves, which stay
    // visible on top. The match counts in IN0's frames, so the origin is taken off first. Even a
    // few skipped frames get a strip one unit wide.
    if (s.matched) {
      // Frames outside the compared range: shaded, and not in output 2's line.
      const double begin = (static_cast<double>(s.match.comparedBegin) - origin) / rate;
      const double end = (static_cast<double>(s.match.comparedEnd) - origin) / rate;
      if (begin > 0)
        page.Raw(Format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" class=\"outside\"/>\n",
                        kLeft, y, std::max(1.0, page.X(begin) - kLeft), kLevelHeight));
      if (end < seconds)
        page.Raw(Format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" class=\"outside\"/>\n",
                        page.X(end), y, std::max(1.0, kLeft + kPlotWidth - page.X(end)), kLevelHeight));
    }
    std::vector<std::pair<double, double>> in0, in1, rms, peak;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int b = 0; b < t.bins(); ++b) {
      const LevelTimeline::Bin& bin = t.at(c, b);
      // Each bin's value is drawn at the middle of the time it covers.
      const double x = page.X((static_cast<double>(b) + 0.5) * static_cast<double>(t.binFrames()) / rate);
      // Keeps a missing value apart from silence: a bin with no frames gives NaN and breaks the
      // line, while a level of 0 is drawn along the bottom of the scale.
      auto at = [&](double level, bool present) {
        return present ? levelY(level > 0 ? ToDecibels(level) : floor) : nan;
      };
      in0.push_back({x, at(RmsOf(bin.in0Squares, bin.frames), bin.frames > 0)});
      in1.push_back({x, at(RmsOf(bin.in1Squares, bin.frames), bin.frames > 0)});
      rms.push_back({x, at(RmsOf(bin.residualSquares, bin.compared), bin.compared > 0)});
      peak.push_back({x, at(bin.residualPeak, bin.compared > 0)});
    }
    if (stats.samples > 0 && stats.peak == 0)
      page.Raw(Format("<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">", kLeft + 8, y + kLevelHeight - 8,
                      kRmsColour) +
               XmlText(s.sum ? "output 2 is silent" : "output 2 is silent: the inputs are identical") +
               "</text>\n");
    // The RMS of output 2 goes last of these four, so its line stays readable where it crosses the
    // others.
    page.Line(in0, kIn0Colour, 1.2, "", "in0-rms");
    page.Line(in1, kIn1Colour, 1.2, "4 3", "in1-rms");
    page.Line(peak, kPeakColour, 1.0, "", "output2-peak");
    page.Line(rms, kRmsColour, 1.6, "", "output2-rms");
    if (s.analysed && !s.loudness.momentary.empty()) {
      // --spectrum: output 2's momentary loudness, all channels together.
      std::vector<std::pair<double, double>> loudness;
      // The momentary values are taken by bin index, one for each bin; the second test stops at
      // the shorter of the two lists.
      for (int b = 0; b < t.bins() && b < static_cast<int>(s.loudness.momentary.size()); ++b) {
        const double lufs = s.loudness.momentary[static_cast<size_t>(b)];
        const LevelTimeline::Bin& bin = t.at(c, b);
        const double x = page.X((static_cast<double>(b) + 0.5) * static_cast<double>(t.binFrames()) / rate);
        // LUFS values share the dBFS axis. Minus infinity goes to the bottom, and bins without
        // compared frames break the line as they do for output 2's level.
        loudness.push_back({x, bin.compared > 0 ? levelY(std::isinf(lufs) ? floor : lufs) : nan});
      }
      page.Line(loudness, kLoudnessColour, 1.2, "2 2", "output2-momentary-lufs");
    }
    y += kLevelHeight + kGap;
  }

  // The legend, below the level panels.
  struct Key {
    const char* colour;
    const char* dash;
    std::string text;
  };
  std::vector<Key> keys = {{kRmsColour, "", s.sum ? "output 2 (IN0 + IN1), RMS" : "output 2 (the residual), RMS"},
              {kPeakColour, "", "output 2, peak"},
              {kIn0Colour, "", "IN0, RMS"},
              {kIn1Colour, "4 3", s.matched ? "IN1 as matched, RMS" : "IN1, RMS"}};
  double x = kLeft;
  // y already stands one gap below the last panel, so the legend's baseline is 36 units under that
  // panel, clear of the time labels at 16. With one channel, y is 356, the panel ends at 300 and
  // the legend sits at 336.
  const double legendY = y - kGap + 36;
  if (s.analysed && !s.loudness.momentary.empty())
    keys.push_back({kLoudnessColour, "2 2", "output 2, momentary loudness (LUFS)"});
  for (const auto& key : keys) {
    page.Raw(Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                    "stroke-width=\"2\"%s/>\n",
                    x, legendY - 4, x + 24, legendY - 4, key.colour,
                    key.dash[0] != '\0' ? Format(" stroke-dasharray=\"%s\"", key.dash).c_str() : ""));
    page.Raw(Format("<text x=\"%.1f\" y=\"%.1f\">", x + 30, legendY) + XmlText(key.text) +
             "</text>\n");
    // The text's real width is not known here, so 7 units per character are reckoned. The 28
    // characters of the residual's RMS entry move the next key 236 units to the right.
    x += 40 + 7.0 * static_cast<double>(key.text.size());
  }
  std::string note = Format("RMS and peak over %.3f s stretches; levels below the scale (silence) "
                            "at its bottom",
                            static_cast<double>(t.binFrames()) / rate);
  if (s.matched) note += "; shaded: frames outside the matched inputs' overlap, not compared";
  page.Raw(Format("<text x=\"%.1f\" y=\"%.1f\" class=\"axis\">", kLeft, legendY + 18) +
           XmlText(note) + "</text>\n");
  // Makes room for the legend and its note, which reach into the space before the next panel's
  // heading.
  y += 40;

  if (s.matched) {
    // The offset along the files: the points measured and the result.
    const MatchResult& m = s.match;
    const Alignment& a = m.alignment;
    // The points' offsets are in frames of IN0, as OffsetFrames gives it.
    auto model = [&](double frame) { return OffsetFrames(s) + a.drift * frame; };
    const double last = origin + static_cast<double>(t.total());
    // The model is a straight line, so its two ends are enough to bound it.
    double low = std::min(model(origin), model(last));
    double high = std::max(model(origin), model(last));
    // Silent, weak and ambiguous points are not drawn, so they must not stretch the scale either.
    // Outliers are drawn and do count.
    for (const MatchPoint& p : m.points)
      if (p.state == MatchPoint::State::kUsed || p.state == MatchPoint::State::kOutlier) {
        low = std::min(low, p.offset);
        high = std::max(high, p.offset);
      }
    // Without drift and with all points on the result, high equals low. The padding of at least
    // half a frame each way keeps offsetY from dividing by zero and puts the line in the middle.
    const double pad = std::max(0.5, 0.15 * (high - low));
    low -= pad;
    high += pad;
    const double step = NiceStep(high - low, 4);
    auto offsetY = [&](double v) { return y + (high - v) / (high - low) * kOffsetHeight; };
    std::vector<std::pair<double, std::string>> levels;
    // Starts at the first multiple of the step inside the scale. From -0.5 to 0.5 the step is 0.5,
    // giving the levels -0.5, 0.0 and 0.5.
    for (double v = std::ceil(low / step) * step; v <= high; v += step)
      levels.push_back({offsetY(v), Format(step < 0.1 ? "%.3f" : step < 1 ? "%.1f" : "%.0f", v)});
    std::string heading = Format("Offset of IN1 in frames: %+.4f", Rounded(OffsetFrames(s), 4));
    if (s.drift) heading += Format(" at the start, drift %+.3f ppm", Rounded(a.drift * 1e6, 3));
    heading += Format("; measured at %d of %d points", m.pointsUsed,
                      static_cast<int>(m.points.size()));
    page.Panel(y, kOffsetHeight, heading, levels);
    // Two points draw the whole model, from the range's first frame to the end of the timeline.
    page.Line({{page.X(0), offsetY(model(origin))}, {page.X(seconds), offsetY(model(last))}},
              kOffsetColour, 1.4, "", "offset-model");
    page.Raw("<g class=\"series\" data-series=\"offset-points\">\n");
    for (const MatchPoint& p : m.points) {
      if (p.state != MatchPoint::State::kUsed && p.state != MatchPoint::State::kOutlier) continue;
      // Points that went into the result are filled circles; outliers are hollow, with the same
      // outline.
      page.Raw(Format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"%s\" stroke=\"%s\"/>\n",
                      page.X((static_cast<double>(p.frame) - origin) / rate), offsetY(p.offset),
                      p.state == MatchPoint::State::kUsed ? kOffsetColour : "none", kOffsetColour));
    }
    page.Raw("</g>\n");
    y += kOffsetHeight + kGap;
  }
  if (s.analysed) {
    double height = 0;
    // The gap is taken off again, so these panels are placed from the bottom edge of the block
    // above; the height they report then moves y on.
    page.Raw(SpectrumPanelsSvg(s, y - kGap, kLeft, kPlotWidth, &height));
    y += height;
  }
  return page.Document(y);
}

}  // namespace fxhost
