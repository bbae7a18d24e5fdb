#include "process/folders/process_folders.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/cli.h"
#include "common/console.h"
#include "common/failure.h"
#include "common/progress.h"
#include "common/text_format.h"
#include "host/plugin_host.h"
#include "host/subprocess.h"
#include "process/files/file_ops.h"
#include "process/folders/folder_pairs.h"
#include "process/folders/folder_report.h"
#include "process/folders/plot_spool.h"
#include "process/pair/process_pair.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#endif

namespace fxhost {

const char kFolderChildOption[] = "--folder-child";

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- interruption
// Set by Ctrl-C (SIGINT), SIGTERM or SIGHUP: no new pair is started, and the
// runs in flight are asked to stop.
std::atomic<bool> g_stop{false};

#if defined(_WIN32)
BOOL WINAPI OnConsoleStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  g_stop = true;  // the pairs' runs are asked to stop; in the same console they have it too
  return TRUE;
}

// A pair's run that ended by Ctrl-C stops the run.
void NoteStopSignal(const ChildOutcome& outcome) {
  if (outcome.kind == ChildOutcome::kException && outcome.code == kControlCExit) g_stop = true;
}

class StopOnInterrupt {
 public:
  StopOnInterrupt() { SetConsoleCtrlHandler(OnConsoleStop, TRUE); }
  ~StopOnInterrupt() { SetConsoleCtrlHandler(OnConsoleStop, FALSE); }
  // Ends the process as Ctrl-C would have.
  [[noreturn]] void EndAsInterrupted() {
    std::fflush(stdout);
    ExitProcess(kControlCExit);
  }
};
#else
std::atomic<int> g_signal{0};

extern "C" void OnStopSignal(int signal) {
  g_signal = signal;
  g_stop = true;
}

// A pair's run that ended by SIGINT, SIGTERM or SIGHUP stops the run, which
// then ends by that signal unless its own comes first.
void NoteStopSignal(const ChildOutcome& outcome) {
  if (outcome.kind != ChildOutcome::kSignaled) return;
  const int signal = static_cast<int>(outcome.code);
  if (signal != SIGINT && signal != SIGTERM && signal != SIGHUP) return;
  int none = 0;
  g_signal.compare_exchange_strong(none, signal);
  g_stop = true;
}

class StopOnInterrupt {
 public:
  StopOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int k = 0; k < kCount; ++k) {
      sigaction(kSignals[k], nullptr, &old_[k]);
      // A signal ignored from the start (nohup) stays ignored, here and in
      // the pairs' runs.
      if (old_[k].sa_handler != SIG_IGN) sigaction(kSignals[k], &action, nullptr);
    }
  }
  ~StopOnInterrupt() {
    for (int k = 0; k < kCount; ++k) sigaction(kSignals[k], &old_[k], nullptr);
  }
  // Ends the process by the signal that interrupted it.
  [[noreturn]] void EndAsInterrupted() {
    std::fflush(stdout);
    const int signal = g_signal.load();
    std::signal(signal, SIG_DFL);
    raise(signal);
    std::_Exit(128 + signal);
  }

 private:
  static constexpr int kCount = 3;
  static constexpr int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction old_[kCount];
};
#endif

// ---------------------------------------------------------------- per pair
// Options of the folder run itself, not given to the pairs' runs.
const char* const kFolderOnly[] = {"--jobs", "--ignore-missing", "--json", "--report", "--help"};

bool FolderOnly(const std::string& option) {
  for (const char* name : kFolderOnly)
    if (option == name) return true;
  return false;
}

// What a pair's run prints on stdout: progress lines, then its summary.
class ChildOutput {
 public:
  explicit ChildOutput(std::atomic<int64_t>* fraction) : fraction_(fraction) {}

  void Feed(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == '\n') {
        Line();
      } else if (data[i] != '\r') {
        line_ += data[i];
      }
    }
  }
  const std::string& Summary() {
    if (!line_.empty()) Line();
    return summary_;
  }

 private:
  void Line() {
    long long done = 0, total = 0;
    if (line_.compare(0, 9, "progress ") == 0 &&
        std::sscanf(line_.c_str() + 9, "%lld %lld", &done, &total) == 2 && total > 0) {
      // Parts per million of the pair done.
      fraction_->store(std::min<long long>(done, total) * 1000000 / total);
    } else {
      summary_ += line_ + "\n";
    }
    line_.clear();
  }

  std::atomic<int64_t>* fraction_;
  std::string line_;
  std::string summary_;
};

std::string Bytes(double bytes) {
  const char* units[] = {"B", "kB", "MB", "GB", "TB"};
  int unit = 0;
  while (bytes >= 1000 && unit < 4) {
    bytes /= 1000;
    ++unit;
  }
  return Format(unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
}

// An output folder must not lie in an input folder (a later run would take
// the outputs for inputs), nor be a file. Fails with kExitOutput.
void CheckOutputRoot(const std::string& option, const std::string& root,
                     const ProcessOptions& options) {
  for (int k = 0; k < 2; ++k)
    if (IsWithin(root, options.in[k]))
      Fail(kExitOutput, "process: " + option + " " + root + " is inside the input folder " +
                            options.in[k] + "; choose a folder outside both");
  const PathKind kind = KindOf(root);
  if (kind != PathKind::kMissing && kind != PathKind::kDirectory)
    Fail(kExitOutput, "process: " + option + " " + root + " is not a folder");
}

// ---------------------------------------------------------------- the phases
// ProcessFolders runs them in this order.

// The pairs of files under the two folders, once the plug-in is known to be
// one process drives (checked here once, rather than the same failure for
// every pair). Fails with the plug-in's or the scan's status, or kExitInput
// when there is no audio file.
std::vector<FolderEntry> FindPairs(const ProcessOptions& options) {
  // The only call into the plug-in this process makes, before the workers
  // start: each pair runs in a child process of its own.
  Library library;
  OpenProcessPlugin(options.plugin, &library);
  std::vector<FolderEntry> entries = ScanFolders(options.in[0], options.in[1]);
  if (entries.empty())
    Fail(kExitInput, "no audio files in " + options.in[0] + " or " + options.in[1] +
                         " (names ending in " + kAudioExtensions + ")");
  return entries;
}

using PathOptions = std::vector<std::pair<const PathRule*, std::string>>;

// Each pair's run: fxhost process with the command line's options, the
// per-pair paths and the pair's files.
struct PairCommand {
  std::vector<std::string> common;  // this program, "process", the options for every pair
  PathOptions paths;                // per-pair options, their roots
};

// The pairs' command line from the options given. Fails with
// kExitPairError when this program's path is not known, kExitOutput when a
// root is no place for outputs.
PairCommand PairCommandOf(const ProcessOptions& options, const std::vector<GivenOption>& given) {
  const std::string self = SelfPath();
  if (self.empty()) Fail(kExitPairError, "cannot find this program's own path to run the pairs");
  PairCommand command;
  command.common = {self, "process"};
  for (const auto& option : given) {
    if (FolderOnly(option.name)) continue;
    if (const PathRule* rule = PathRuleOf(option.name)) {
      CheckOutputRoot(option.name, option.value, options);
      command.paths.emplace_back(rule, option.value);
      continue;
    }
    command.common.push_back(option.name);
    if (option.takesValue) command.common.push_back(option.value);
  }
  command.common.push_back(kFolderChildOption);
  return command;
}

// Makes the per-pair paths' roots; fails with kExitOutput.
void MakeRoots(const PairCommand& command) {
  for (const auto& path : command.paths) {
    std::string error;
    if (!MakeFolders(path.second, &error)) Fail(kExitOutput, error);
  }
}

// What the path options give the pair at rel: the arguments of its run,
// the folders they need, and the files its run writes.
struct PairPaths {
  std::vector<std::string> args;
  std::vector<std::string> folders;
  std::vector<PairFile> outputs;  // output 2, outputs 0 and 1, the picture
};

PairPaths PathsOf(const std::string& rel, const PathOptions& paths) {
  PairPaths result;
  std::string given[3];  // -o, --outputs, --plot
  for (const auto& path : paths) {
    std::string folder;
    const std::string value = PairPath(*path.first, path.second, rel, &folder);
    result.folders.push_back(folder);
    result.args.push_back(path.first->option);
    result.args.push_back(value);
    const std::string option = path.first->option;
    given[option == "--outputs" ? 1 : option == "--plot" ? 2 : 0] = value;
  }
  const std::vector<std::string> outputs = OutputPaths(given[0], given[1]);
  const char* roles[3] = {"output 2", "output 0", "output 1"};
  for (size_t k = 0; k < outputs.size(); ++k) result.outputs.push_back({roles[k], outputs[k]});
  if (!given[2].empty()) result.outputs.push_back({"plot", given[2]});
  return result;
}

// The report's pictures of the pairs, packed into `spool` as each run ends:
// a pair's own picture where the command line gave --plot, else (in
// difference mode) one its run makes into a temporary file for the report.
struct ReportPictures {
  bool wanted = false;     // --report was given
  bool plotGiven = false;  // the pairs' runs write pictures of their own
  bool direct = false;     // the report goes to a device or FIFO
  std::string beside;      // the temporary files are made beside this path
  PlotSpool spool;
};

// Checks --report before any folder is made: it must not lie in an input
// folder, be a folder, or be a file that a pair's run writes. Then opens
// the spool beside it, which also shows that its folder takes files; beside
// a report into a device or FIFO there is no room, and the spool waits in
// the output folder (OpenSpoolInOutput, once the roots are made). Fails
// with kExitOutput.
void PrepareReport(const std::string& report, const ProcessOptions& options,
                   const std::vector<FolderEntry>& entries, const PairCommand& command,
                   ReportPictures* pictures) {
  if (report.empty()) return;
  pictures->wanted = true;
  for (const auto& path : command.paths)
    pictures->plotGiven = pictures->plotGiven || std::string(path.first->option) == "--plot";
  for (int k = 0; k < 2; ++k)
    if (IsWithin(report, options.in[k]))
      Fail(kExitOutput, "process: --report " + report + " is inside the input folder " +
                            options.in[k] + "; choose a file outside both");
  const PathKind kind = KindOf(report);
  if (kind == PathKind::kDirectory)
    Fail(kExitOutput, "process: --report " + report + " is a folder; it names the report's file");
  for (const auto& entry : entries)
    for (const auto& file : PathsOf(entry.rel, command.paths).outputs)
      if (SameFile(report, file.path))
        Fail(kExitOutput, "process: --report " + report + " is the " + file.role +
                              " of the pair " + entry.rel + "; choose another path");
  pictures->direct = kind == PathKind::kOther;
  pictures->beside = pictures->direct ? PathUnder(options.out, ".report") : report;
  std::string error;
  if (!pictures->direct && !pictures->spool.Open(pictures->beside, &error))
    Fail(kExitOutput, "process: cannot write --report " + report + ": " + error);
}

void OpenSpoolInOutput(const ProcessOptions& options, ReportPictures* pictures) {
  if (!pictures->wanted || !pictures->direct) return;
  std::string error;
  if (!pictures->spool.Open(pictures->beside, &error))
    Fail(kExitOutput,
         "process: cannot keep the report's pictures in " + options.out + ": " + error);
}

// The pairs to run and their size.
struct Work {
  std::vector<size_t> order;  // indexes of the pairs to run, the largest first
  uint64_t totalBytes = 0;    // of both sides of those pairs
};

// Fills *run's settings and rows (a file found on one side only is judged
// missing here) and picks the jobs; the pairs to run go largest first, so
// that the last to end are short.
Work PlanRun(const ProcessOptions& options, const FolderOptions& folder,
             const std::vector<FolderEntry>& entries, FolderRun* run) {
  run->dirs[0] = options.in[0];
  run->dirs[1] = options.in[1];
  run->outDir = options.out;
  run->sum = options.sum;
  run->ignoreMissing = folder.ignoreMissing;
  run->pairs.resize(entries.size());
  Work work;
  for (size_t i = 0; i < entries.size(); ++i) {
    FolderPair& pair = run->pairs[i];
    pair.rel = entries[i].rel;
    if (!entries[i].paired()) {
      const int side = entries[i].present[0] ? 0 : 1;
      pair.verdict = PairVerdict::kMissing;
      pair.reason = "only in " + options.in[side];
      pair.files = {{side == 0 ? "IN0" : "IN1", PathUnder(options.in[side], pair.rel)}};
      continue;
    }
    work.order.push_back(i);
    work.totalBytes += entries[i].bytes[0] + entries[i].bytes[1];
  }
  std::stable_sort(work.order.begin(), work.order.end(), [&entries](size_t a, size_t b) {
    return entries[a].bytes[0] + entries[a].bytes[1] > entries[b].bytes[0] + entries[b].bytes[1];
  });
  run->jobs = static_cast<int>(std::max<size_t>(
      1, std::min<size_t>(folder.jobs > 0 ? folder.jobs : AvailableProcessors(),
                          work.order.size())));
  return work;
}

// The pairs' runs, which inherit this environment, share the processors:
// each --match filters in its share of them (aligned_threads.h), unless
// FXHOST_THREADS is already set.
void ShareProcessors(int jobs) {
  if (std::getenv("FXHOST_THREADS") != nullptr) return;
  const std::string share = std::to_string(std::max(1, AvailableProcessors() / std::max(jobs, 1)));
#if defined(_WIN32)
  SetEnvironmentVariableW(L"FXHOST_THREADS", std::wstring(share.begin(), share.end()).c_str());
#else
  setenv("FXHOST_THREADS", share.c_str(), 1);
#endif
}

// How a pair's run ended, kept until the whole run has: only then is it
// known whether the run was interrupted, and so whether a run that ended by
// the interruption was not done (fxhost may learn of its own Ctrl-C after
// the pair's run has ended by it; under Wine such a run may end with status
// 0 and print nothing).
struct PairEnd {
  bool ran = false;      // false: not started, or the pair's row already says why
  ChildOutcome outcome;
  std::string summary;   // what it printed on stdout but progress
  std::string errors;    // on stderr
};

// Runs one pair in a run of its own into *end, or into *row when it cannot
// be run, with the files it reads and writes in row->files; `fraction`
// follows its progress, in millionths. Its picture, if the report wants one,
// goes into pictures->spool as pair `index`'s.
void RunOnePair(const PairCommand& command, const ProcessOptions& options,
                const FolderEntry& entry, size_t index, ReportPictures* pictures,
                std::atomic<int64_t>* fraction, PairEnd* end, FolderPair* row) {
  std::vector<std::string> args = command.common;
  std::string error;
  const PairPaths paths = PathsOf(entry.rel, command.paths);
  for (const auto& needs : paths.folders)
    if (error.empty()) MakeFolders(needs, &error);
  args.insert(args.end(), paths.args.begin(), paths.args.end());
  // The report's picture of a pair whose run was not asked for one.
  std::string plotTemp;
  if (pictures->wanted && !options.sum && !pictures->plotGiven && error.empty()) {
    const int fd = CreateTempBeside(pictures->beside, &plotTemp, &error);
    if (fd >= 0)
      CloseQuietly(fd);
    else
      error = "cannot make a temporary file beside the report for its picture: " + error;
    args.push_back("--plot");
    args.push_back(plotTemp);
  }
  args.push_back("--");
  args.push_back(options.plugin);
  args.push_back(PathUnder(options.in[0], entry.rel));
  args.push_back(PathUnder(options.in[1], entry.rel));
  std::vector<PairFile> files = {{"IN0", args[args.size() - 2]}, {"IN1", args.back()}};
  files.insert(files.end(), paths.outputs.begin(), paths.outputs.end());
  if (!error.empty()) {
    row->verdict = PairVerdict::kError;
    row->reason = error;
  } else {
    ChildOutput output(fraction);
    // A start can fail as Ctrl-C arrives (under Wine, the child being made
    // has it) a moment before this process learns of it; then the pair is
    // not done. Any other failure to start is tried once more.
    for (int attempt = 0; attempt < 2 && !g_stop; ++attempt) {
      end->errors.clear();
      end->outcome = RunProgram(
          args, [&output](const char* data, size_t size) { output.Feed(data, size); },
          &end->errors, &g_stop);
      end->ran = true;
      if (end->outcome.kind != ChildOutcome::kStartFailed) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // A run ended by a stop signal is this run's interruption too, although
    // this process may not have had its own signal yet: a terminal's Ctrl-C
    // reaches every process of the group at once.
    NoteStopSignal(end->outcome);
    end->summary = output.Summary();
    // A run that ended of itself has drawn its picture, or failed before it
    // (an empty file, which the spool leaves out).
    if (pictures->wanted && end->outcome.kind == ChildOutcome::kExited) {
      const std::string picture = pictures->plotGiven ? files.back().path : plotTemp;
      if (!picture.empty()) pictures->spool.Add(index, picture);
    }
  }
  if (!plotTemp.empty()) RemoveTemp(plotTemp);
  row->files = std::move(files);
}

// What the progress bar shows of the pairs in flight and done; the jobs
// write it, the bar's loop reads it.
class FolderProgress {
 public:
  FolderProgress(int jobs, size_t pairs, uint64_t totalBytes)
      : jobs_(jobs), pairs_(pairs), totalBytes_(totalBytes), slots_(new Slot[jobs]) {}

  // Job `slot` starts a pair of `bytes`; the part of it done goes to
  // Fraction(slot).
  void Start(int slot, uint64_t bytes) { slots_[slot].bytes = bytes; }
  std::atomic<int64_t>* Fraction(int slot) { return &slots_[slot].fraction; }
  void End(int slot, uint64_t bytes) {
    slots_[slot].fraction = 0;
    slots_[slot].bytes = 0;
    doneBytes_ += bytes;
    ++donePairs_;
  }

  void Draw(ProgressBar* bar) const {
    double done = static_cast<double>(doneBytes_.load());
    for (int slot = 0; slot < jobs_; ++slot)
      done += static_cast<double>(slots_[slot].bytes) * static_cast<double>(slots_[slot].fraction) /
              1e6;
    std::string detail = std::to_string(donePairs_.load()) + "/" + std::to_string(pairs_) +
                         " pairs, " + Bytes(done) + " of " + Bytes(static_cast<double>(totalBytes_));
    if (g_stop) detail += ", stopping";
    bar->Update(static_cast<int64_t>(done), static_cast<int64_t>(totalBytes_), detail, !g_stop);
  }

 private:
  // What one job has in flight: the pair's bytes and the part of it done,
  // in millionths.
  struct Slot {
    std::atomic<uint64_t> bytes{0};
    std::atomic<int64_t> fraction{0};
  };
  const int jobs_;
  const size_t pairs_;
  const uint64_t totalBytes_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<uint64_t> doneBytes_{0};
  std::atomic<int> donePairs_{0};
};

// Runs the pairs of `work` on run->jobs threads, each pair's end into
// ends (or its row into run->pairs), until all are done or the run is
// stopped, with the progress bar drawn as the run starts, every 50 ms, and
// once more with the last figures before it is cleared.
void RunPairs(const PairCommand& command, const ProcessOptions& options,
              const std::vector<FolderEntry>& entries, const Work& work,
              ReportPictures* pictures, std::vector<PairEnd>* ends, FolderRun* run) {
  const int jobs = run->jobs;
  std::atomic<size_t> next{0};
  // The jobs still running; the last to end wakes the progress loop, so that
  // the run ends with its last pair rather than at the loop's next tick.
  std::mutex runningMutex;
  std::condition_variable ended;
  int running = jobs;
  FolderProgress progress(jobs, work.order.size(), work.totalBytes);

  auto worker = [&](int slot) {
    for (;;) {
      if (g_stop) break;
      const size_t k = next++;
      if (k >= work.order.size()) break;
      const size_t index = work.order[k];
      const FolderEntry& entry = entries[index];
      const uint64_t bytes = entry.bytes[0] + entry.bytes[1];
      progress.Start(slot, bytes);
      RunOnePair(command, options, entry, index, pictures, progress.Fraction(slot), &(*ends)[index],
                 &run->pairs[index]);
      progress.End(slot, bytes);
    }
    std::lock_guard<std::mutex> lock(runningMutex);
    if (--running == 0) ended.notify_all();
  };
  ProgressBar bar;
  std::vector<std::thread> threads;
  for (int slot = 0; slot < jobs; ++slot) threads.emplace_back(worker, slot);
  for (;;) {
    progress.Draw(&bar);
    std::unique_lock<std::mutex> lock(runningMutex);
    if (ended.wait_for(lock, std::chrono::milliseconds(50), [&running] { return running == 0; }))
      break;
  }
  for (auto& thread : threads) thread.join();
  progress.Draw(&bar);
  bar.Clear();
}

}  // namespace

int ProcessFolders(const ProcessOptions& options, const std::vector<GivenOption>& given,
                   const FolderOptions& folder) {
  const auto start = Clock::now();
  std::vector<FolderEntry> entries;
  PairCommand command;
  ReportPictures pictures;
  try {
    entries = FindPairs(options);
    command = PairCommandOf(options, given);
    PrepareReport(folder.report, options, entries, command, &pictures);
    MakeRoots(command);
    OpenSpoolInOutput(options, &pictures);
  } catch (const Failure& failure) {
    PrintError(failure.message);
    if (folder.json)
      WriteText(stdout, JsonError(failure.message, failure.status, options.sum, options.in,
                                  options.out));
    return failure.status;
  }
  FolderRun run;
  const Work work = PlanRun(options, folder, entries, &run);
  ShareProcessors(run.jobs);
  StopOnInterrupt interruption;
  std::vector<PairEnd> ends(entries.size());
  RunPairs(command, options, entries, work, &pictures, &ends, &run);
  run.interrupted = g_stop;
  for (size_t i = 0; i < entries.size(); ++i)
    if (ends[i].ran) {
      std::vector<PairFile> files = std::move(run.pairs[i].files);
      run.pairs[i] = ReadPairRun(entries[i].rel, ends[i].outcome, ends[i].summary, ends[i].errors,
                                 run.interrupted);
      run.pairs[i].files = std::move(files);
    }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  WriteText(stdout, folder.json ? FolderJson(run) : FolderTable(run));
  bool reported = true;
  if (pictures.wanted) {
    std::fflush(stdout);
    std::string error;
    reported = folder.writeReport(run, pictures.spool, &error);
    if (!reported) PrintError("cannot write --report " + folder.report + ": " + error);
    // Before an interrupted run ends by its signal, which runs no destructor.
    pictures.spool.Close();
  }
  if (run.interrupted) interruption.EndAsInterrupted();
  return reported ? FolderExitStatus(run) : kExitOutput;
}

}  // namespace fxhost
