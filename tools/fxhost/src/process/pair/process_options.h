// What one run of fxhost process is asked to do: the options of the command
// line for one pair of inputs.
#pragma once

#include <optional>
#include <string>

#include "process/files/sample_type.h"

namespace fxhost {

struct ProcessOptions {
  std::string plugin;
  std::string in[2];
  std::string out;
  std::string outputsDir;  // empty: outputs 0 and 1 are not written
  bool sum = false;        // output 2 = IN0 + IN1 instead of IN0 - IN1
  bool pad = false;        // inputs of different lengths: pad the shorter with silence
  bool truncate = false;   // inputs of different lengths: stop at the shorter's end
  long block = 4096;       // frames per block
  std::optional<SampleType> as;       // read both inputs as this type
  std::optional<double> failAboveDbfs;  // the null test fails above this difference
  // Match IN1 to IN0 before the difference: time offset and gain, and with
  // `drift` the clock drift; the plug-in then runs in floating point.
  bool match = false;
  bool drift = false;
  double maxOffsetMs = 500;  // the offset is searched within +-this
  std::string plot;          // an SVG picture of the null over time; empty: none
  // --spectrum: the spectra, the transfer function, the weighted levels of
  // output 2 and the loudness.
  bool spectrum = false;
  long fftLength = 16384;   // a power of two
  double bandLo = 20, bandHi = 20000;  // --band, in Hz
  // The HTML report of the run; empty: none. The pair's run checks it like
  // its outputs and keeps the picture for it (PairResult::plotSvg); the
  // command writes it.
  std::string report;
};

}  // namespace fxhost
