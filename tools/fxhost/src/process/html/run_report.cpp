/*
 * Presents a run of one pair in the structures a folder run uses, so that WriteHtmlReport needs no
 * second form. CheckReportFile tries the path beforehand, AboutRun collects what is said of the
 * run as a whole, and WritePairReport wraps the PairResult as a FolderRun with one entry and
 * writes the page. Failures are printed and end up in the exit status.
 */
#include "process/html/run_report.h"

#include "common/cli.h"
#include "common/text_format.h"
#include "host/subprocess.h"
#include "process/files/file_ops.h"
#include "process/folders/folder_report.h"
#include "process/report/packed_picture.h"

namespace fxhost {

ReportRun AboutRun(const std::vector<std::string>& args, const std::vector<std::string>& options,
                   const ProcessOptions& process, std::time_t started, double seconds) {
  ReportRun about;
  about.plugin = process.plugin;
  about.args = {"process"};
  about.args.insert(about.args.end(), args.begin(), args.end());
  about.options = options;
  if (!process.failAbove.empty()) about.thresholds = "--fail-above " + process.failAboveText;
  // Presence is tested, not the value, so a threshold of 0 is still listed. With both given the
  // text reads like "--fail-above 1lsb,-50, --min-null-depth 70".
  if (process.minNullDepthDb)
    about.thresholds += (about.thresholds.empty() ? "" : ", ") +
                        Format("--min-null-depth %g", *process.minNullDepthDb);
  about.seconds = seconds;
  about.place = ThisRunPlace(started);
  return about;
}

int CheckReportFile(const std::string& report) {
  const PathKind kind = KindOf(report);
  if (kind == PathKind::kDirectory) {
    PrintError("process: --report " + report + " is a folder; it names the report's file");
    return kExitOutput;
  }
  if (kind == PathKind::kOther) return kExitOk;  // a device or FIFO, written into directly
  std::string temp, error;
  // Making a temporary file beside the report and removing it again tries what the real write will
  // need, and leaves a report that is already there untouched.
  const int fd = CreateTempBeside(report, &temp, &error);
  if (fd < 0) {
    PrintError("process: cannot write --report " + report + ": " + error);
    return kExitOutput;
  }
  CloseQuietly(fd);
  RemoveTemp(temp);
  return kExitOk;
}

void WritePairReport(const ProcessOptions& options, const PairResult& result,
                     const ReportRun& about, int* status) {
  // No child process is involved here, so the outcome is filled in as a child that exited with the
  // pair's status, the form ReadPairRun takes.
  ChildOutcome outcome;
  outcome.kind = ChildOutcome::kExited;
  outcome.code = static_cast<unsigned>(result.status);
  FolderRun run;
  run.pairs.push_back(ReadPairRun("", outcome, result.summarised ? JsonSummary(result.summary) : "",
                                  result.error, false));
  FolderPair& pair = run.pairs.back();
  pair.files = {{"IN0", options.in[0]}, {"IN1", options.in[1]}};
  const std::vector<std::string> outputs = OutputPaths(options.out, options.outputsDir);
  // roles[k] names outputs[k], so this order must match that of OutputPaths, output 2 first, with
  // three paths at most.
  const char* roles[3] = {"output 2", "output 0", "output 1"};
  for (size_t k = 0; k < outputs.size(); ++k) pair.files.push_back({roles[k], outputs[k]});
  if (!options.plot.empty()) pair.files.push_back({"plot", options.plot});
  std::string error;
  // Packed once, before the page is written; the callback ignores its index since there is only
  // one pair.
  const PackedPicture picture = PackPicture(result.plotSvg);
  if (!WriteHtmlReport(options.report, run, about, [&picture](size_t) { return picture; }, &error)) {
    PrintError("cannot write --report " + options.report + ": " + error);
    // Any other status stays, so that a failure of the run is not hidden behind that of its
    // report.
    if (*status == kExitOk || *status == kExitAboveThreshold) *status = kExitOutput;
  }
}

}  // namespace fxhost
