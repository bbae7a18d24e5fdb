// The picture of a null test, as an SVG document: per channel the level of
// output 2 (short-time RMS and peak in dBFS) along the files, with the
// inputs' levels for scale, and with --match the offset found along them.
#pragma once

#include <string>

#include "process/figures/level_timeline.h"
#include "process/report/process_report.h"

namespace fxhost {

std::string NullPlotSvg(const PairSummary& summary, const LevelTimeline& timeline);

}  // namespace fxhost
