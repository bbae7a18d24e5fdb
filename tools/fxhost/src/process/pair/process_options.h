// What one run of fxhost process is asked to do: the options of the command
// line for one pair of inputs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "process/files/sample_type.h"

namespace fxhost {

// A --fail-above value: a level in dBFS, or a number of LSB of the sample
// format compared.
struct Tolerance {
  double value = 0;
  bool lsb = false;
};

// A --start or --end: seconds, or frames.
struct TimePoint {
  double value = 0;
  bool frames = false;
};

// Corrections of IN1 known beforehand (--offset, --gain, --drift PPM,
// --invert, or an earlier run's figures by --match-from), applied without
// analysis.
struct KnownCorrections {
  double offsetFrames = 0;     // IN1's position at IN0 frame 0, in IN1 frames
  std::vector<double> gainsDb;  // one for all channels, or one per channel
  double driftPpm = 0;
  bool invert = false;
  std::string from;  // --match-from's file, or "" for values given
};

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
  std::optional<SampleType> format;   // --format: the outputs' sample format
  // --fail-above: one for all channels or one per channel; empty: none.
  std::vector<Tolerance> failAbove;
  std::string failAboveText;  // as given
  std::optional<double> minNullDepthDb;  // --min-null-depth
  std::optional<TimePoint> start, end;   // --start, --end: the part of IN0 compared
  // Match IN1 to IN0 before the difference: time offset and gain, and with
  // `drift` the clock drift; the plug-in then runs in floating point.
  bool match = false;
  bool drift = false;
  double maxOffsetMs = 500;  // the offset is searched within +-this
  // Known corrections instead of --match; IN1 then goes the same way.
  std::optional<KnownCorrections> known;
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

  // IN1 goes through the aligned path (floating point, resampled or
  // shifted): --match or known corrections.
  bool aligned() const { return match || known.has_value(); }
};

}  // namespace fxhost
