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

struct PairSummary {
  std::string in[2];
  std::string out;
  bool sum = false;
  int channels = 0;
  int sampleRate = 0;
  SampleType type = SampleType::kS16;
  std::optional<SampleType> as;   // --as, when given
  std::string inFormat[2];        // the inputs' own sample formats
  std::string container;          // IN0's, which the outputs have
  int64_t frames = 0;             // processed
  int64_t inFrames[2] = {0, 0};
  bool padded = false;            // the shorter input was padded (else truncated)
  NullStats stats{0, SampleType::kS16, false};
  Verdict verdict;
  std::optional<double> failAboveDbfs;
  bool failedThreshold = false;   // the largest difference is above --fail-above
  Mismatch mismatch;
  int status = 0;                 // the pair's exit status
  // --match: what matching found; the figures above then cover the frames
  // where the matched inputs overlap.
  bool matched = false;
  bool drift = false;
  double maxOffsetMs = 0;
  MatchResult match;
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
// "-59.94 dBFS", "-inf dBFS"
std::string DecibelText(double level);
// --match: the gain applied to IN1, all channels together, in dB (0 when
// the gains are left at 1).
double MatchedGainDb(const PairSummary& summary);
// A figure rounded to `decimals` decimals, a negative zero made 0: what is
// printed of it does not depend on the last bits of the analysis.
double Rounded(double value, int decimals);

}  // namespace fxhost
