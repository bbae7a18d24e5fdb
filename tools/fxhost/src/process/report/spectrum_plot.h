// The spectrum panels of a null test's picture (--plot with --spectrum): per
// channel the 1/3-octave levels of IN0, IN1 and output 2 on a logarithmic
// frequency axis, and under them IN1's gain and phase against IN0, the
// coherence and the null depth per band.
#pragma once

#include <string>

#include "process/report/process_report.h"

namespace fxhost {

// The panels as SVG elements from y = top on, in the page's styles and
// width; *height is set to the height they take.
std::string SpectrumPanelsSvg(const PairSummary& summary, double top, double left, double width,
                              double* height);

}  // namespace fxhost
