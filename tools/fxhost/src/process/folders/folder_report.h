// What a folder run of fxhost process reports: each pair's verdict, read
// from the summary its own run printed, the table of all pairs worst first,
// the JSON report, and the run's exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/subprocess.h"

namespace fxhost {

enum class PairVerdict {
  kError,      // the pair could not be processed (its reason says why)
  kMissing,    // the file is in one folder only
  kFailed,     // the inputs differ (above --fail-above, if given)
  kPassed,     // they differ, but not above --fail-above
  kIdentical,  // bit-identical
  kDone,       // sum mode: processed (there is no verdict)
  kNotRun,     // interrupted before it was run or finished
};

// A file of a pair: an input, or an output its run was asked to write.
struct PairFile {
  std::string role;  // "IN0", "IN1", "output 2", "output 0", "output 1", "plot"
  std::string path;
};

struct FolderPair {
  std::string rel;
  PairVerdict verdict = PairVerdict::kNotRun;
  int status = -1;          // the pair's own exit status; -1 where it has none
  std::string reason;       // why it could not be processed, or which folder holds it
  std::string summaryJson;  // the pair's JSON summary as its run printed it; "" if none
  double largestDb = 0;     // the largest difference in dBFS (+inf where infinite)
  int64_t frame = -1;       // the first difference: frame (-1: none), seconds, channel
  double seconds = 0;
  int channel = 0;
  // --spectrum: output 2's integrated loudness (-inf below the gate) and
  // how far below IN0's it is, in LU (NaN where not measured).
  bool analysed = false;
  bool residualSilent = false;  // no true peak either
  double residualLufs = 0;
  double relativeLu = 0;
  std::vector<PairFile> files;  // its inputs and the outputs asked for (which may not exist)
};

// A pair's verdict from how its run ended, what it printed on stdout (its
// JSON summary) and stderr, and whether the folder run was interrupted (a
// run ended by the interruption was not done).
FolderPair ReadPairRun(const std::string& rel, const ChildOutcome& outcome,
                       const std::string& summaryJson, const std::string& errors,
                       bool interrupted);

struct FolderRun {
  std::string dirs[2];
  std::string outDir;
  bool sum = false;
  bool ignoreMissing = false;
  int jobs = 1;
  bool interrupted = false;
  double seconds = 0;
  std::vector<FolderPair> pairs;  // sorted by path
};

// The pairs that were done, worst first: errors, missing files, failures
// (the largest difference first), passes, identical pairs; ties by path.
std::vector<const FolderPair*> WorstFirst(const FolderRun& run);

// 0 if every pair passed; kExitAboveThreshold if one failed or a file is
// missing (unless ignored); kExitPairError if a pair could not be processed.
int FolderExitStatus(const FolderRun& run);

// The table, one line a pair done, and the totals.
std::string FolderTable(const FolderRun& run);
// One JSON object: the run, and every pair (in path order) with its summary.
std::string FolderJson(const FolderRun& run);

// The table's cells of a pair: its largest difference ("-59.94 dBFS", "-"
// where it has none) and its first difference ("frame 36000 (0.750 s),
// channel 2", "-").
std::string LargestText(const FolderPair& pair);
std::string FirstText(const FolderPair& pair);
// With --spectrum, the residual's loudness ("-64.1 LUFS (-45.9 LU)",
// "below -70 LUFS", "silent"; "-" where not measured).
std::string LoudnessText(const FolderPair& pair);
// Where a verdict comes in the worst-first order: 0 for errors, then missing
// files, failures, passes, and 4 for the rest.
int VerdictRank(PairVerdict verdict);

// "FAILED" as the table shows it; "failed" as the JSON report has it.
const char* VerdictName(PairVerdict verdict);
std::string VerdictKey(PairVerdict verdict);

}  // namespace fxhost
