/*
 * Draws the spectra of one pair as a fragment of SVG text: three stacked panels per channel over
 * one logarithmic frequency axis, then one legend and a note. A first pass turns the bands into
 * report figures and pools the levels, since the level scale shared by the channels must be known
 * before anything is drawn. The second pass moves a y position down the page, builds a scale for
 * each axis, draws the panel and then its lines. The page object appends to one string, so the
 * order of calls is the order of painting. The height used goes back through a pointer, so the
 * caller can place what follows.
 */
#include "process/report/spectrum_plot.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "common/text_format.h"
#include "process/report/spectrum_report.h"
#include "process/report/svg_parts.h"

namespace fxhost {

namespace {

// The gap below a panel holds its frequency labels, 16 under the edge, and the next panel's title,
// 8 above that panel's top.
constexpr double kSpectrumHeight = 200;
constexpr double kTransferHeight = 130;
constexpr double kGap = 56;

// The lines and the legend take their colours from the same constants, which keeps the two in
// step.
const char kGainColour[] = "#1f5fbf";
const char kPhaseColour[] = "#e08a1e";
const char kDepthColour[] = "#2e8b57";
const char kCoherenceColour[] = "#8a4fbf";

// A vertical scale: the value at the top and at the bottom of a panel.
struct Scale {
  // y is the panel's upper edge on the page. top and bottom must differ, as Y divides by their
  // difference.
  double top, bottom, y, height;
  // Values off the scale, infinities included, are clamped to the panel's edge. With top 0, bottom
  // -120, y 100 and height 200, -30 lands at 100 + 30 / 120 * 200 = 150.
  double Y(double v) const {
    return y + (top - std::clamp(v, std::min(top, bottom), std::max(top, bottom))) /
                   (top - bottom) * height;
  }
};

class Panels {
 public:
  // Both frequencies must be above zero and must differ: their logarithms are taken here, and X
  // divides by the distance between them.
  Panels(double left, double width, double loHz, double hiHz)
      : left_(left), width_(width), logLo_(std::log10(loHz)), logHi_(std::log10(hiHz)) {}

  // Equal ratios get equal widths: from 10 to 1000 Hz, 100 Hz lies in the middle.
  double X(double hz) const { return left_ + (std::log10(hz) - logLo_) / (logHi_ - logLo_) * width_; }

  // A panel with its title, the frequency axis (1-2-5 steps) and the value
  // axes: labels at the left and, if given, at the right.
  void Panel(double top, double height, const std::string& title, const Scale& leftScale,
             const char* leftFormat, const Scale* rightScale = nullptr,
             const char* rightFormat = nullptr) {
    svg_ += Format("<g class=\"spectrum-panel\">\n<text x=\"%.1f\" y=\"%.1f\" class=\"heading\">",
                   left_, top - 8) +
            XmlText(title) + "</text>\n";
    svg_ += Format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" class=\"frame\"/>\n",
                   left_, top, width_, height);
    // Only the left scale draws grid lines. The right one adds labels alone, so its ticks need not
    // meet a line.
    auto axis = [&](const Scale& scale, const char* format, bool right) {
      const double span = std::fabs(scale.top - scale.bottom);
      const double step = NiceStep(span, 4);
      const double low = std::min(scale.top, scale.bottom), high = std::max(scale.top, scale.bottom);
      // Starts at the first multiple of the step inside the scale: low -120 with a step of 50
      // gives -100, -50, 0. The small slack keeps a tick at either end that rounding would push
      // just outside.
      for (double v = std::ceil(low / step - 1e-9) * step; v <= high + 1e-9; v += step) {
        const double y = scale.Y(v);
        if (!right)
          svg_ += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"grid\"/>\n",
                         left_, y, left_ + width_, y);
        // A tick within 1e-12 of zero is written as plain 0, since repeated adding can leave a
        // tiny remainder and ceil can give a negative zero.
        svg_ += Format("<text x=\"%.1f\" y=\"%.1f\" class=\"axis\" text-anchor=\"%s\" "
                       "data-value=\"%g\">",
                       right ? left_ + width_ + 4 : left_ - 6, y + 4, right ? "start" : "end",
                       std::fabs(v) < 1e-12 ? 0.0 : v) +
                Format(format, std::fabs(v) < 1e-12 ? 0.0 : v) + "</text>\n";
      }
    };
    axis(leftScale, leftFormat, false);
    if (rightScale != nullptr) axis(*rightScale, rightFormat, true);
    // Begins at the power of ten at or below the left edge, so the first marks may fall outside
    // and are skipped below. For 20 Hz to 20 kHz, 10 is skipped, 20 and 50 are drawn, and 50k is
    // skipped at the end.
    for (double decade = std::pow(10.0, std::floor(logLo_)); decade < std::pow(10.0, logHi_);
         decade *= 10)
      for (double m : {1.0, 2.0, 5.0}) {
        const double hz = m * decade;
        if (std::log10(hz) < logLo_ - 1e-9 || std::log10(hz) > logHi_ + 1e-9) continue;
        const double x = X(hz);
        svg_ += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"grid\"/>\n",
                       x, top, x, top + height);
        const std::string label = hz >= 1000 ? Format("%gk", hz / 1000) : Format("%g", hz);
        svg_ += Format("<text x=\"%.1f\" y=\"%.1f\" class=\"axis\" text-anchor=\"middle\" "
                       "data-hz=\"%g\">",
                       x, top + height + 16, hz) +
                label + "</text>\n";
      }
    svg_ += "</g>\n";
  }

  // A line through (hz, value) points, broken where a value is NaN; each
  // point also a small circle, filled unless `hollow` says otherwise.
  void Line(const std::vector<std::pair<double, double>>& points, const Scale& scale,
            const char* colour, const char* dash, const std::string& name,
            const std::vector<bool>& hollow = {}) {
    // The name is put into the attribute without escaping, so it must hold no markup characters;
    // the callers pass fixed words.
    svg_ += Format("<g class=\"series\" data-series=\"%s\">\n", name.c_str());
    std::string run;
    int count = 0;
    // Ends the current stretch as a polyline of its own. With no points gathered it writes
    // nothing, so leading, trailing or repeated NaNs leave no empty element.
    auto flush = [&]() {
      if (count > 0)
        svg_ += Format("<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.4\"%s points=\"",
                       colour, dash[0] != '\0' ? Format(" stroke-dasharray=\"%s\"", dash).c_str() : "") +
                run + "\"/>\n";
      run.clear();
      count = 0;
    };
    // The circles are gathered apart and written after the polylines, so that the white fill of a
    // hollow point covers the line beneath it.
    std::string circles;
    for (size_t i = 0; i < points.size(); ++i) {
      const auto& [hz, v] = points[i];
      // Only NaN breaks the line; an infinite value goes on and is clamped to the edge by the
      // scale.
      if (std::isnan(v)) {
        flush();
        continue;
      }
      const double x = X(hz), y = scale.Y(v);
      run += Format("%s%.1f,%.1f", count == 0 ? "" : " ", x, y);
      ++count;
      // The flags go by point index, NaN points counted too. A list that is shorter, or empty,
      // leaves the remaining points filled.
      const bool open = i < hollow.size() && hollow[i];
      circles += Format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.2\" fill=\"%s\" stroke=\"%s\"/>\n", x,
                        y, open ? "#fff" : colour, colour);
    }
    // The last stretch has no NaN after it to end it.
    flush();
    svg_ += circles + "</g>\n";
  }

  // The entries stand in one row without wrapping. Text width is estimated at 7 units a byte, so
  // "IN0" moves the next entry on by 40 + 21 = 61.
  void Legend(double y, const std::vector<std::pair<const char*, std::string>>& keys) {
    double x = left_;
    for (const auto& [colour, text] : keys) {
      svg_ += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                     "stroke-width=\"2\"/>\n",
                     x, y - 4, x + 24, y - 4, colour);
      svg_ += Format("<text x=\"%.1f\" y=\"%.1f\">", x + 30, y) + XmlText(text) + "</text>\n";
      x += 40 + 7.0 * static_cast<double>(text.size());
    }
  }

  void Raw(const std::string& svg) { svg_ += svg; }
  const std::string& svg() const { return svg_; }

 private:
  double left_, width_, logLo_, logHi_;
  std::string svg_;
};

// Finite values, or a default range when there are none.
std::pair<double, double> RangeOf(const std::vector<double>& values, double lo, double hi) {
  // Tells whether a finite value has been seen: the first one sets both ends, later ones widen
  // them. For -inf, -30 and -80 the result is (-80, -30), and the defaults go unused.
  bool any = false;
  double a = 0, b = 0;
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    a = any ? std::min(a, v) : v;
    b = any ? std::max(b, v) : v;
    any = true;
  }
  return any ? std::make_pair(a, b) : std::make_pair(lo, hi);
}

}  // namespace

std::string SpectrumPanelsSvg(const PairSummary& s, double top, double left, double width,
                              double* height) {
  const SpectrumResult& sp = s.spectrum;
  *height = 0;
  // Must come before the bands are read: front() and back() below need at least one band, in
  // rising order of frequency.
  if (sp.channels.empty()) return "";
  width -= 36;  // room for the right-hand axes' labels
  Panels page(left, width, sp.bands.front().lo, sp.bands.back().hi);

  // One level scale for all channels, 20 dB steps, from the loudest band down
  // to the quietest (at most 160 dB below it).
  std::vector<double> levels;
  // Kept by channel and band, so the drawing loop uses the very figures the level scale was made
  // from.
  std::vector<std::vector<BandReport>> reports;
  for (const ChannelSpectrum& ch : sp.channels) {
    reports.emplace_back();
    for (size_t b = 0; b < sp.bands.size(); ++b) {
      reports.back().push_back(ReportBand(sp.bands[b], ch.bands[b]));
      const BandReport& r = reports.back().back();
      levels.insert(levels.end(), {r.in0Db, r.in1Db, r.residualDb});
    }
  }
  const auto [quietest, loudest] = RangeOf(levels, -120, 0);
  const double levelTop = std::ceil(loudest / 20.0) * 20.0;
  // Taking 1 dB off first keeps a quietest band at exactly -80 off the bottom line, where silence
  // is drawn: -81 rounds down to -100.
  const double levelBottom = std::max(levelTop - 160.0, std::floor((quietest - 1) / 20.0) * 20.0);
  // The scale spans at least 40 dB. Levels from -10 to -3 give a top of 0 and a bottom of -20,
  // which is lowered to -40.
  const double levelFloor = std::min(levelBottom, levelTop - 40.0);

  double y = top + 24;
  page.Raw(Format("<text x=\"%.1f\" y=\"%.1f\" class=\"heading\">", left, y) +
           XmlText(Format("Spectra (%d-point FFT, Hann window, %lld segments averaged), "
                          "1/3-octave bands",
                          sp.fftLength, static_cast<long long>(sp.segments))) +
           "</text>\n");
  // Leaves room between the heading and the first panel's title.
  y += 40;
  for (size_t c = 0; c < sp.channels.size(); ++c) {
    const std::vector<BandReport>& r = reports[c];
    // The spectra: band levels in dBFS, silence at the bottom.
    const Scale level{levelTop, levelFloor, y, kSpectrumHeight};
    page.Panel(y, kSpectrumHeight, Format("Channel %zu: band level in dBFS", c + 1), level, "%.0f");
    std::vector<std::pair<double, double>> in0, in1, residual;
    // NaN passes through unchanged, and so breaks the line when it is drawn.
    auto shown = [&](double db) { return std::isinf(db) ? levelFloor : db; };
    for (size_t b = 0; b < r.size(); ++b) {
      const double hz = sp.bands[b].centre;
      in0.push_back({hz, shown(r[b].in0Db)});
      in1.push_back({hz, shown(r[b].in1Db)});
      residual.push_back({hz, shown(r[b].residualDb)});
    }
    page.Line(in0, level, kIn0Colour, "", "in0-band");
    // Dashed and painted over IN0, so that IN0's colour shows in the gaps where the two coincide.
    page.Line(in1, level, kIn1Colour, "4 3", "in1-band");
    page.Line(residual, level, kResidualColour, "", "output2-band");
    y += kSpectrumHeight + kGap;

    // IN1 against IN0: gain (left axis) and phase (right axis); a hollow
    // point where the coherence is below 0.99, the gain there less sure.
    std::vector<double> gains, phases, depths;
    std::vector<bool> unsure;
    for (const BandReport& b : r) {
      gains.push_back(b.gainDb);
      phases.push_back(b.phaseDeg);
      depths.push_back(b.nullDepthDb);
      // Written as a negated comparison so that a NaN coherence counts as unsure too.
      unsure.push_back(!(b.coherence >= 0.99));
    }
    auto [gainLo, gainHi] = RangeOf(gains, -1, 1);
    // The scale is made symmetrical about zero and reaches at least 1 dB each way. Gains from -0.2
    // to 2.3 give 2.3, which a step of 1 would round up to an edge of 3.
    const double gainSpan = std::max(1.0, std::max(std::fabs(gainLo), std::fabs(gainHi)));
    const double gainStep = NiceStep(2 * gainSpan, 4);
    const double gainEdge = std::ceil(gainSpan / gainStep) * gainStep;
    const Scale gain{gainEdge, -gainEdge, y, kTransferHeight};
    auto [phaseLo, phaseHi] = RangeOf(phases, -10, 10);
    const double phaseSpan = std::max(10.0, std::max(std::fabs(phaseLo), std::fabs(phaseHi)));
    const double phaseStep = NiceStep(2 * phaseSpan, 4);
    // Rounding up to a step could pass half a turn, so the edge stops at 180. This scale is
    // symmetrical like the gain's, so 0 dB and 0 degrees share the middle line.
    const double phaseEdge = std::min(180.0, std::ceil(phaseSpan / phaseStep) * phaseStep);
    const Scale phase{phaseEdge, -phaseEdge, y, kTransferHeight};
    page.Panel(y, kTransferHeight,
               Format("Channel %zu: IN1 against IN0, gain in dB (left) and phase in degrees (right)",
                      c + 1),
               gain, "%+g", &phase, "%+g");
    std::vector<std::pair<double, double>> gainPoints, phasePoints, depthPoints, coherencePoints;
    for (size_t b = 0; b < r.size(); ++b) {
      gainPoints.push_back({sp.bands[b].centre, r[b].gainDb});
      phasePoints.push_back({sp.bands[b].centre, r[b].phaseDeg});
    }
    page.Line(gainPoints, gain, kGainColour, "", "gain-db", unsure);
    // The phase points are hollow in the same bands as the gain points.
    page.Line(phasePoints, phase, kPhaseColour, "4 3", "phase-deg", unsure);
    y += kTransferHeight + kGap;

    // The null depth per band (left) and the coherence (right, 0 to 1).
    auto [depthLo, depthHi] = RangeOf(depths, 0, 60);
    // Zero and 20 dB are always on the scale, so its ends cannot meet. Depths from -3 to 47 give
    // -20 to 60.
    const double depthTop = std::max(20.0, std::ceil(depthHi / 20.0) * 20.0);
    const double depthBottom = std::min(0.0, std::floor(depthLo / 20.0) * 20.0);
    const Scale depth{depthTop, depthBottom, y, kTransferHeight};
    const Scale coherence{1.0, 0.0, y, kTransferHeight};
    page.Panel(y, kTransferHeight,
               Format("Channel %zu: null depth in dB (left) and coherence (right)", c + 1), depth,
               "%.0f", &coherence, "%.2f");
    for (size_t b = 0; b < r.size(); ++b) {
      // A perfect null (output 2 silent in the band) at the top.
      const double d = r[b].nullDepthDb;
      // RangeOf left infinities out, so both edges are finite here. NaN is kept and breaks the
      // line.
      depthPoints.push_back({sp.bands[b].centre, std::isinf(d) ? (d > 0 ? depthTop : depthBottom) : d});
      coherencePoints.push_back({sp.bands[b].centre, r[b].coherence});
    }
    page.Line(depthPoints, depth, kDepthColour, "", "null-depth-db");
    page.Line(coherencePoints, coherence, kCoherenceColour, "2 2", "coherence");
    y += kTransferHeight + kGap;
  }
  // y already lies one gap past the last panel; this goes back to that panel's lower edge and then
  // 36 down, clear of its frequency labels.
  const double legendY = y - kGap + 36;
  page.Legend(legendY, {{kIn0Colour, "IN0"},
                        {kIn1Colour, s.matched ? "IN1 as matched" : "IN1"},
                        {kResidualColour, "output 2 (the residual)"},
                        {kGainColour, "gain"},
                        {kPhaseColour, "phase"},
                        {kDepthColour, "null depth"},
                        {kCoherenceColour, "coherence"}});
  page.Raw(Format("<text x=\"%.1f\" y=\"%.1f\" class=\"axis\">", left, legendY + 18) +
           XmlText("gain and phase from the cross-spectrum (H1); hollow points: coherence below "
                   "0.99; silent bands at the bottom of the level scale") +
           "</text>\n");
  *height = y - top + 40;
  return page.svg();
}

}  // namespace fxhost
