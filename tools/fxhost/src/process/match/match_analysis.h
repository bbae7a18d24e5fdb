// Matching IN1 to IN0 before the null test: the time offset (to a fraction
// of a frame), the gain per channel and, if asked for, the clock drift,
// estimated from windows of the two files at points along them, so that
// memory depends on the window and the search range, not on the length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "process/files/audio_files.h"
#include "process/match/aligned_input.h"

namespace fxhost {

struct MatchOptions {
  double maxOffsetMs = 500;  // the offset is searched within +-this
  bool drift = false;        // estimate the clock drift too
  // The part of IN0 analysed and compared, [begin, end); end -1: to its end.
  int64_t begin = 0, end = -1;
};

// The frames of IN0 in one analysis window, and the most points along the
// files that are analysed.
constexpr int64_t kMatchWindow = 65536;
constexpr int kMatchPoints = 16;

// What one analysis window found.
struct MatchPoint {
  enum class State {
    kUsed,       // its offset is part of the result
    kSilent,     // IN0 or IN1 is (nearly) silent there
    kWeak,       // IN1 resembles IN0 too little there
    kAmbiguous,  // IN1 matches about equally well at several offsets
    kOutlier,    // its offset disagrees with the other windows'
  };
  int64_t frame = 0;   // the window's middle, in IN0 frames
  double offset = 0;   // IN1's position minus IN0's there, in frames
  double correlation = 0;
  State state = State::kWeak;
};

struct MatchResult {
  Alignment alignment;  // how IN1 is fed to the plug-in
  double gainAll = 1;   // the one gain that best matches all channels together
  std::vector<MatchPoint> points;
  int pointsUsed = 0;
  double spread = 0;  // the largest distance of a used point's offset from the result
  int64_t window = 0;  // frames in each window
  int64_t maxLag = 0;  // the search range, +-frames
  // IN0's frames [comparedBegin, comparedEnd) meet IN1 frames that the
  // file wholly provides, resampler filter included: the null test's figures
  // cover those.
  int64_t comparedBegin = 0;
  int64_t comparedEnd = 0;
  bool inverted = false;  // IN1 matched with its polarity inverted (its gains negative)
  // The residual RMS over the windows analysed (full scale 1.0), all
  // channels; 0 when not measured.
  double residualRms = 0;
};

// The bytes the analysis of files with `channels` channels takes.
uint64_t MatchBufferBytes(int64_t maxLag, int channels);

// Matches IN1 to IN0. Fails with kExitUnsuitable, with a message that says
// why, when there is nothing to match (silence), when IN1 does not resemble
// IN0 within the search range, when the match is ambiguous (a periodic
// signal), or when the offsets along the files disagree (with a hint at
// --drift when they change steadily), and with kExitUsage when memory runs
// out for the analysis. The files are left at no particular position.
// IN1 is read at IN0's sample rate (resampled) when the rates differ. An IN1
// that matches only with its polarity inverted is matched so.
MatchResult MatchInputs(InputFile* in0, InputFile* in1, const MatchOptions& options);

// The frames of IN0 within [begin, end) that are compared under
// result->alignment, into comparedBegin and comparedEnd: those whose IN1
// position has IN1's frames on both sides for the resampler's whole reach,
// and also those within its reach of an end of IN1 where IN0 is silent
// beyond that end (IN1 taken as silent there is then what IN0 shows). Fails
// with kExitUnsuitable when there are none.
void SetComparedFrames(InputFile* in0, InputFile* in1, int64_t begin, int64_t end,
                       MatchResult* result);

}  // namespace fxhost
