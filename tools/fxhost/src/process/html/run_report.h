// The report as the command line asks for it: what it says of the run, the
// check of its path before one pair runs, and the report of that pair.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "process/html/html_report.h"
#include "process/pair/process_options.h"
#include "process/pair/process_pair.h"

namespace fxhost {

// What the report says of the run: its command line (the arguments after
// "process") and its options as given ("--block 1024"), the plug-in and the
// threshold, when it started, how long it took and where it ran.
ReportRun AboutRun(const std::vector<std::string>& args, const std::vector<std::string>& options,
                   const ProcessOptions& process, std::time_t started, double seconds);

// Whether --report can go where it is asked to, before one pair runs: not a
// folder, and in a folder that takes new files. kExitOk, or kExitOutput with
// the reason printed.
int CheckReportFile(const std::string& report);

// Writes the report of one pair's run, the pair as a folder run would report
// it. One that cannot be written prints why and makes a *status of 0 or 8
// kExitOutput.
void WritePairReport(const ProcessOptions& options, const PairResult& result,
                     const ReportRun& about, int* status);

}  // namespace fxhost
