// What --spectrum adds to a pair's summary: a few lines of text (the octave
// centres of each channel, the weighted levels, the loudness) and the JSON
// object "spectrum" with every 1/3-octave band.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "process/report/process_report.h"

namespace fxhost {

// The figures of one band, as reported: levels in dB, NaN where a level is
// undefined (a silent input), +-inf where a ratio is.
struct BandReport {
  double hz = 0;  // the nominal centre
  double in0Db = 0, in1Db = 0, residualDb = 0;  // dBFS; -inf for silence
  double gainDb = 0;    // IN1 against IN0; NaN where IN0 is silent
  double phaseDeg = 0;  // NaN where IN0 or IN1 is silent
  double coherence = 0;  // NaN where IN0 or IN1 is silent
  double nullDepthDb = 0;  // IN0's power over output 2's; +inf where output 2 is silent
};

BandReport ReportBand(const ThirdOctaveBand& band, const BandPowers& powers);

// The text lines, ending in a new line.
std::string SpectrumText(const PairSummary& summary);
// The object "spectrum".
nlohmann::ordered_json SpectrumJson(const PairSummary& summary);

}  // namespace fxhost
