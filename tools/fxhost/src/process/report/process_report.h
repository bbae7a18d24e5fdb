// The summary of one processed pair, as text for people and as one JSON
// object for scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "process/figures/loudness.h"
#include "process/figures/mismatch.h"
#include "process/figures/null_stats.h"
#include "process/figures/spectrum.h"
#include "process/files/sample_type.h"
#include "process/match/match_analysis.h"

namespace fxhost {

// A check of the verdict that failed.
struct FailedCheck {
  enum Kind { kDiffers, kFailAbove, kMinNullDepth } kind = kDiffers;
  int channel = -1;      // from 0; -1: all channels together
  double value = 0;      // the largest difference (full scale 1.0), or the null depth in dB
  double threshold = 0;  // the same way
};

struct PairSummary {
  std::string in[2];
  std::string out;
  bool sum = false;
  int channels = 0;
  int sampleRate = 0;
  SampleType type = SampleType::kS16;
  std::optional<SampleType> as;   // --as, when given
  std::string inFormat[2];        // the inputs' own sample formats
  std::string container;          // IN0's
  std::string outContainer;       // the outputs'
  SampleType outType = SampleType::kS16;  // the outputs' sample format
  int64_t outClipped = 0;         // output 2's samples clipped on writing (--format)
  int64_t frames = 0;             // processed
  int64_t inFrames[2] = {0, 0};
  int in1Rate = 0;                // IN1's sample rate
  bool padded = false;            // the shorter input was padded (else truncated)
  // --start, --end: IN0's frames [rangeBegin, rangeEnd) are processed.
  bool ranged = false;
  int64_t rangeBegin = 0, rangeEnd = 0;
  int64_t clipped[2] = {0, 0};    // samples of each input clipped on reading (--as)
  NullStats stats{0, SampleType::kS16, false};
  Verdict verdict;
  // --fail-above: per channel (full scale 1.0); empty: none. In LSB: the
  // LSB's level and the format it is of.
  std::vector<double> thresholds;
  std::string failAboveText;
  double lsb = 0;
  std::string lsbFormat;
  std::optional<double> minNullDepthDb;
  bool judged = false;            // a threshold judges the pair (else: any difference fails)
  std::vector<FailedCheck> failures;
  bool failedThreshold = false;   // the verdict failed: status 8
  Mismatch mismatch;
  int status = 0;                 // the pair's exit status
  // --match: what matching found; the figures above then cover the frames
  // where the matched inputs overlap.
  bool matched = false;
  bool drift = false;
  double maxOffsetMs = 0;
  MatchResult match;
  // How the corrections came: "" found by --match; else "given" or the
  // file of --match-from.
  std::string knownFrom;
  // Matched: the difference the first difference is counted above (full
  // scale 1.0; 0: any).
  double floor = 0;
  std::string error;              // the error of a pair that still has figures (status 7)
  std::string plot;               // --plot's file, if any
  // --spectrum: the spectra and the loudness, over the frames compared.
  bool analysed = false;
  SpectrumResult spectrum;
  LoudnessResult loudness;
};

// The text summary, several lines, for stdout.
std::string TextSummary(const PairSummary& summary);
// The summary as one JSON object, ending in a new line.
std::string JsonSummary(const PairSummary& summary);
// An error as one JSON object, ending in a new line: "error", "exit_status"
// and what was known of the run (mode, inputs, output).
std::string JsonError(const std::string& message, int status, bool sum, const std::string in[2],
                      const std::string& out);
// "-59.94 dBFS", "-inf dBFS"
std::string DecibelText(double level);
// --match: IN1's offset in frames of IN0 (positive: IN1 is later).
double OffsetFrames(const PairSummary& summary);
// --match: the gain applied to IN1, all channels together, in dB (0 when
// the gains are left at 1).
double MatchedGainDb(const PairSummary& summary);
// A figure rounded to `decimals` decimals, a negative zero made 0: what is
// printed of it does not depend on the last bits of the analysis.
double Rounded(double value, int decimals);

}  // namespace fxhost
