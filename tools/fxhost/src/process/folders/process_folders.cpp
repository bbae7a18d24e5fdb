#include "process/folders/process_folders.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "common/cli.h"
#include "common/failure.h"
#include "common/progress.h"
#include "common/text_format.h"
#include "host/plugin_host.h"
#include "host/subprocess.h"
#include "process/files/file_ops.h"
#include "process/folders/folder_pairs.h"
#include "process/folders/folder_report.h"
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
constexpr unsigned kControlCExit = 0xC000013Au;

BOOL WINAPI OnConsoleStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  g_stop = true;  // the pairs' runs, in the same console, have the event too
  return TRUE;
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
// the outputs for inputs), nor be a file.
bool CheckOutputRoot(const std::string& option, const std::string& root,
                     const ProcessOptions& options) {
  for (int k = 0; k < 2; ++k)
    if (IsWithin(root, options.in[k])) {
      PrintError("process: " + option + " " + root + " is inside the input folder " +
                 options.in[k] + "; choose a folder outside both");
      return false;
    }
  const PathKind kind = KindOf(root);
  if (kind != PathKind::kMissing && kind != PathKind::kDirectory) {
    PrintError("process: " + option + " " + root + " is not a folder");
    return false;
  }
  return true;
}

using PathOptions = std::vector<std::pair<const PathRule*, std::string>>;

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

// The report must not lie in an input folder, be a folder, or be a file
// that a pair's run writes.
bool CheckReport(const std::string& report, const ProcessOptions& options,
                 const std::vector<FolderEntry>& entries, const PathOptions& paths) {
  for (int k = 0; k < 2; ++k)
    if (IsWithin(report, options.in[k])) {
      PrintError("process: --report " + report + " is inside the input folder " + options.in[k] +
                 "; choose a file outside both");
      return false;
    }
  if (KindOf(report) == PathKind::kDirectory) {
    PrintError("process: --report " + report + " is a folder; it names the report's file");
    return false;
  }
  for (const auto& entry : entries)
    for (const auto& file : PathsOf(entry.rel, paths).outputs)
      if (SameFile(report, file.path)) {
        PrintError("process: --report " + report + " is the " + file.role + " of the pair " +
                   entry.rel + "; choose another path");
        return false;
      }
  return true;
}

}  // namespace

int ProcessFolders(const ProcessOptions& options, const std::vector<GivenOption>& given,
                   const FolderOptions& folder) {
  const auto start = Clock::now();
  std::vector<FolderEntry> entries;
  try {
    // The plug-in once here, rather than the same failure for every pair.
    Library library;
    OpenProcessPlugin(options.plugin, &library);
    entries = ScanFolders(options.in[0], options.in[1]);
  } catch (const Failure& failure) {
    PrintError(failure.message);
    return failure.status;
  }
  if (entries.empty()) {
    PrintError("no audio files in " + options.in[0] + " or " + options.in[1] +
               " (names ending in " + kAudioExtensions + ")");
    return kExitInput;
  }

  // Each pair's run: fxhost process with the command line's options, the
  // per-pair paths and the pair's files.
  const std::string self = SelfPath();
  if (self.empty()) {
    PrintError("cannot find this program's own path to run the pairs");
    return kExitPairError;
  }
  std::vector<std::string> common = {self, "process"};
  PathOptions paths;
  for (const auto& option : given) {
    if (FolderOnly(option.name)) continue;
    if (const PathRule* rule = PathRuleOf(option.name)) {
      if (!CheckOutputRoot(option.name, option.value, options)) return kExitOutput;
      paths.emplace_back(rule, option.value);
      continue;
    }
    common.push_back(option.name);
    if (option.takesValue) common.push_back(option.value);
  }
  common.push_back(kFolderChildOption);
  // The report's pictures wait in a temporary file beside it, which also
  // shows that its folder takes files before any pair runs; beside a report
  // that goes to a device or FIFO there is no room, and they wait in the
  // output folder.
  const bool report = !folder.report.empty();
  PlotSpool plots;
  bool plotGiven = false;
  for (const auto& path : paths) plotGiven = plotGiven || std::string(path.first->option) == "--plot";
  const bool reportDirect = report && KindOf(folder.report) == PathKind::kOther;
  const std::string spoolBeside = reportDirect ? PathUnder(options.out, ".report") : folder.report;
  if (report) {
    std::string error;
    if (!CheckReport(folder.report, options, entries, paths)) return kExitOutput;
    if (!reportDirect && !plots.Open(spoolBeside, &error)) {
      PrintError("process: cannot write --report " + folder.report + ": " + error);
      return kExitOutput;
    }
  }

  for (const auto& path : paths) {
    std::string error;
    if (!MakeFolders(path.second, &error)) {
      PrintError(error);
      return kExitOutput;
    }
  }
  if (reportDirect) {
    std::string error;
    if (!plots.Open(spoolBeside, &error)) {
      PrintError("process: cannot keep the report's pictures in " + options.out + ": " + error);
      return kExitOutput;
    }
  }

  FolderRun run;
  run.dirs[0] = options.in[0];
  run.dirs[1] = options.in[1];
  run.outDir = options.out;
  run.sum = options.sum;
  run.ignoreMissing = folder.ignoreMissing;
  run.pairs.resize(entries.size());
  std::vector<size_t> work;  // the pairs to run, the largest first: the last to end are short
  uint64_t totalBytes = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    FolderPair& pair = run.pairs[i];
    pair.rel = entries[i].rel;
    if (!entries[i].paired()) {
      const int side = entries[i].present[0] ? 0 : 1;
      pair.verdict = PairVerdict::kMissing;
      pair.reason = "only in " + options.in[side];
      pair.files = {{side == 0 ? "IN0" : "IN1", PathUnder(options.in[side], pair.rel)}};
      continue;
    }
    work.push_back(i);
    totalBytes += entries[i].bytes[0] + entries[i].bytes[1];
  }
  std::stable_sort(work.begin(), work.end(), [&entries](size_t a, size_t b) {
    return entries[a].bytes[0] + entries[a].bytes[1] > entries[b].bytes[0] + entries[b].bytes[1];
  });
  const int jobs = static_cast<int>(std::max<size_t>(
      1, std::min<size_t>(folder.jobs > 0 ? folder.jobs : AvailableProcessors(), work.size())));
  run.jobs = jobs;

  StopOnInterrupt interruption;
  std::atomic<size_t> next{0};
  // The jobs still running; the last to end wakes the progress loop, so that
  // the run ends with its last pair rather than at the loop's next tick.
  std::mutex runningMutex;
  std::condition_variable ended;
  int running = jobs;
  std::atomic<uint64_t> doneBytes{0};
  std::atomic<int> donePairs{0};
  // What each job has in flight, for the progress bar: the pair's bytes and
  // the part of it done, in millionths.
  struct Slot {
    std::atomic<uint64_t> bytes{0};
    std::atomic<int64_t> fraction{0};
  };
  std::unique_ptr<Slot[]> slots(new Slot[jobs]);

  auto worker = [&](int slot) {
    for (;;) {
      if (g_stop) break;
      const size_t k = next++;
      if (k >= work.size()) break;
      const size_t index = work[k];
      const FolderEntry& entry = entries[index];
      const uint64_t bytes = entry.bytes[0] + entry.bytes[1];
      slots[slot].bytes = bytes;
      std::vector<std::string> args = common;
      std::string error;
      const PairPaths pairPaths = PathsOf(entry.rel, paths);
      for (const auto& needs : pairPaths.folders)
        if (error.empty()) MakeFolders(needs, &error);
      args.insert(args.end(), pairPaths.args.begin(), pairPaths.args.end());
      // The report's picture of a pair whose run was not asked for one.
      std::string plotTemp;
      if (report && !options.sum && !plotGiven && error.empty()) {
        const int fd = CreateTempBeside(spoolBeside, &plotTemp, &error);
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
      files.insert(files.end(), pairPaths.outputs.begin(), pairPaths.outputs.end());
      if (!error.empty()) {
        run.pairs[index].verdict = PairVerdict::kError;
        run.pairs[index].reason = error;
      } else {
        ChildOutput output(&slots[slot].fraction);
        std::string errors;
        ChildOutcome outcome;
        // A start can fail as Ctrl-C arrives (under Wine, the child being made
        // has it) a moment before this process learns of it; then the pair is
        // not done. Any other failure to start is tried once more.
        for (int attempt = 0; attempt < 2 && !g_stop; ++attempt) {
          outcome = RunProgram(
              args, [&output](const char* data, size_t size) { output.Feed(data, size); },
              &errors, &g_stop);
          if (outcome.kind != ChildOutcome::kStartFailed) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (outcome.kind == ChildOutcome::kStartFailed && g_stop)
          run.pairs[index].verdict = PairVerdict::kNotRun;
        else
          run.pairs[index] = ReadPairRun(entry.rel, outcome, output.Summary(), errors, g_stop);
        if (report && run.pairs[index].verdict != PairVerdict::kNotRun) {
          const std::string picture = plotTemp.empty() && plotGiven ? files.back().path : plotTemp;
          if (!picture.empty()) plots.Add(index, picture);
        }
      }
      if (!plotTemp.empty()) RemoveTemp(plotTemp);
      run.pairs[index].files = files;
      slots[slot].fraction = 0;
      slots[slot].bytes = 0;
      doneBytes += bytes;
      ++donePairs;
    }
    std::lock_guard<std::mutex> lock(runningMutex);
    if (--running == 0) ended.notify_all();
  };
  ProgressBar bar;
  std::vector<std::thread> threads;
  for (int slot = 0; slot < jobs; ++slot) threads.emplace_back(worker, slot);

  // The bar is drawn as the run starts, every 50 ms, and once more with the
  // last figures before it is cleared.
  auto draw = [&] {
    double done = static_cast<double>(doneBytes.load());
    for (int slot = 0; slot < jobs; ++slot)
      done += static_cast<double>(slots[slot].bytes) * static_cast<double>(slots[slot].fraction) / 1e6;
    std::string detail = std::to_string(donePairs.load()) + "/" + std::to_string(work.size()) +
                         " pairs, " + Bytes(done) + " of " + Bytes(static_cast<double>(totalBytes));
    if (g_stop) detail += ", stopping";
    bar.Update(static_cast<int64_t>(done), static_cast<int64_t>(totalBytes), detail, !g_stop);
  };
  for (;;) {
    draw();
    std::unique_lock<std::mutex> lock(runningMutex);
    if (ended.wait_for(lock, std::chrono::milliseconds(50), [&running] { return running == 0; }))
      break;
  }
  for (auto& thread : threads) thread.join();
  draw();
  bar.Clear();

  run.interrupted = g_stop;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::fputs((folder.json ? FolderJson(run) : FolderTable(run)).c_str(), stdout);
  bool reported = true;
  if (report) {
    std::fflush(stdout);
    std::string error;
    reported = folder.writeReport(run, plots, &error);
    if (!reported) PrintError("cannot write --report " + folder.report + ": " + error);
    plots.Close();  // before an interrupted run ends by its signal, which runs no destructor
  }
  if (run.interrupted) interruption.EndAsInterrupted();
  return reported ? FolderExitStatus(run) : kExitOutput;
}

}  // namespace fxhost
