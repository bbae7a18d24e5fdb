// fxhost process on two folders: every pair of files with the same relative
// path, each in a run of fxhost of its own, several at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/options.h"
#include "process/folders/folder_report.h"
#include "process/folders/plot_spool.h"
#include "process/pair/process_options.h"

namespace fxhost {

struct FolderOptions {
  int jobs = 0;  // pairs at once; 0: one per processor
  bool ignoreMissing = false;
  bool json = false;
  // The report of the run: its path (empty: none), checked before any pair
  // runs as the outputs are, and what writes it once the pairs are done or
  // the run is interrupted, after the table. Each pair's picture is kept for
  // it in `plots` (in difference mode: the pairs' runs are given --plot,
  // into a temporary file unless the command line named a folder). When it
  // fails (false with *error) the run's status is kExitOutput.
  std::string report;
  std::function<bool(const FolderRun& run, const PlotSpool& plots, std::string* error)>
      writeReport;
};

// The hidden option that makes a run of fxhost process the child of a folder
// run: its summary as JSON on stdout, after lines "progress DONE TOTAL"
// (frames), and a crash ends it with its signal or exception code.
extern const char kFolderChildOption[];

// Runs the pairs of options.in[0] and options.in[1] (folders) into
// options.out (a folder, made if missing), prints the table or the JSON
// report and returns the exit status. `given` is the command line's options:
// each pair's run gets them as they are, but for the per-pair paths (-o,
// --outputs) and the folder run's own (--jobs, --ignore-missing, --json).
// An interrupted run prints what was done and ends by the signal.
int ProcessFolders(const ProcessOptions& options, const std::vector<GivenOption>& given,
                   const FolderOptions& folder);

}  // namespace fxhost
