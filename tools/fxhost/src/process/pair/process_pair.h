// One pair of inputs through the plug-in: the whole of fxhost process for
// IN0, IN1 and OUT, from opening the files to the summary, without printing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/plugin_host.h"
#include "process/files/audio_files.h"
#include "process/pair/block_loop.h"
#include "process/pair/process_options.h"
#include "process/report/process_report.h"

namespace fxhost {

struct PairHooks {
  ProgressFn progress;  // after every block; may be empty
  // When the outputs are complete, just before they are put in place; may be
  // empty.
  std::function<void()> beforeCommit;
};

struct PairResult {
  int status = 0;         // the exit status this pair gives
  std::string error;      // one line, when the status is an error one (7 included)
  bool summarised = false;  // the pair was processed: summary holds its figures
  PairSummary summary;
  std::string plotSvg;    // the picture of the null, when options.report asks for it
};

// Where a pair's run writes its outputs: OUT (output 2), then with --outputs
// DIR the plug-in's copies of the inputs, DIR/NAME.out0.EXT and
// DIR/NAME.out1.EXT, NAME.EXT being OUT's file name.
std::vector<std::string> OutputPaths(const std::string& out, const std::string& outputsDir);

// Opens the plug-in and checks that it has the pins process drives; fails
// with kExitPlugin. Calls the plug-in (its QXVELTDefProps) on this thread.
void OpenProcessPlugin(const std::string& path, Library* library);

// Processes one pair as `options` says. Never throws: every failure, a
// plug-in that cannot be driven, an unreadable input, an output that cannot
// be written, memory that runs out, comes back as a status and a message.
// A call into the plug-in that breaks the calling convention or the
// floating-point state fails the pair with kExitPlugin before any output is
// put in place. The plug-in's own crashes end the process (after the
// temporary files are removed). The plug-in is called from this thread only.
PairResult ProcessPair(const ProcessOptions& options, const PairHooks& hooks = {});

// The same from the moment the plug-in is open and its pins checked
// (OpenProcessPlugin) and the inputs are open, whatever they are read from:
// the fuzzer's files in memory. options.plugin and options.in are only
// compared with the outputs' paths.
PairResult ProcessOpenPair(const ProcessOptions& options, const Library& library, InputFile* in0,
                           InputFile* in1, const PairHooks& hooks = {});

}  // namespace fxhost
