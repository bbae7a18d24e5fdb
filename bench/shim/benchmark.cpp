// The runner of the benchmark stand-in (see benchmark/benchmark.h): finds an
// iteration count that fills the minimum time, repeats, and prints one row
// per run or per aggregate, as the library does.
#include "benchmark/benchmark.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>

namespace benchmark {
namespace {

// Initialize overwrites these defaults from the command line and the runner and the printers read
// them afterwards, so it has to be called before RunSpecifiedBenchmarks.
struct Flags {
  std::string filter = ".";
  double minTime = 0.5;
  int repetitions = 1;
  bool aggregatesOnly = false;
  bool csv = false;
  bool interleave = false;
} flags;

// A function-local static is built on first use. The BENCHMARK macro registers from static
// initialisers in other source files, which may run before this file's own globals exist.
std::vector<std::unique_ptr<internal::Benchmark>>& Registry() {
  static std::vector<std::unique_ptr<internal::Benchmark>> registry;
  return registry;
}

int64_t NowTicks() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A non-empty error marks a failed run, whose numbers are all zero.
struct Row {
  std::string name;
  int64_t iterations;
  double nsPerIteration;
  double itemsPerSecond;  // 0 if not set
  double bytesPerSecond;
  std::string error;
};

void PrintHeader() {
  if (flags.csv) {
    std::printf(
        "name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,label,"
        "error_occurred,error_message\n");
  } else {
    std::printf("%-48s %15s %12s  %s\n", "Benchmark", "Time", "Iterations", "Rates");
    std::printf("%s\n", std::string(100, '-').c_str());
  }
}

// Scales by thousands, stopping at T: 2500000000 is divided three times and prints as
// "items_per_second=2.5G/s", while 5e15 stays "5000T/s".
std::string Rate(double perSecond, const char* unit) {
  char text[64];
  const char* prefix[] = {"", "k", "M", "G", "T"};
  int p = 0;
  while (perSecond >= 1000 && p < 4) {
    perSecond /= 1000;
    ++p;
  }
  std::snprintf(text, sizeof text, "%s=%.4g%s/s", unit, perSecond, prefix[p]);
  return text;
}

void PrintRow(const Row& row) {
  if (flags.csv) {
    // The one wall-clock figure fills both the real_time and the cpu_time column.
    std::printf("\"%s\",%lld,%.6g,%.6g,ns,", row.name.c_str(),
                static_cast<long long>(row.iterations), row.nsPerIteration, row.nsPerIteration);
    if (row.bytesPerSecond > 0) std::printf("%.8g", row.bytesPerSecond);
    std::printf(",");
    if (row.itemsPerSecond > 0) std::printf("%.8g", row.itemsPerSecond);
    std::printf(",,%s,%s\n", row.error.empty() ? "" : "true",
                row.error.empty() ? "" : ("\"" + row.error + "\"").c_str());
    return;
  }
  if (!row.error.empty()) {
    std::printf("%-48s ERROR OCCURRED: '%s'\n", row.name.c_str(), row.error.c_str());
    return;
  }
  std::string rates;
  if (row.bytesPerSecond > 0) rates += Rate(row.bytesPerSecond, "bytes_per_second") + " ";
  if (row.itemsPerSecond > 0) rates += Rate(row.itemsPerSecond, "items_per_second");
  std::printf("%-48s %12.4g ns %12lld  %s\n", row.name.c_str(), row.nsPerIteration,
              static_cast<long long>(row.iterations), rates.c_str());
}

// One measured run: grows the iteration count until the run lasts the
// minimum time, as the library does.
Row RunOnce(const internal::Benchmark& b, const std::vector<int64_t>& args,
            const std::string& name) {
  int64_t iterations = 1;
  for (;;) {
    // Each attempt gets a fresh State and calls the whole benchmark function again, so the item
    // and byte counts belong to the last attempt alone.
    State state(iterations, args);
    b.Run(state);
    const double seconds = state.seconds();
    // Tested before the time: a function that skips before its loop leaves seconds at 0, and the
    // count would otherwise keep growing up to the cap.
    if (!state.error().empty()) return Row{name, 0, 0, 0, 0, state.error()};
    // The cap ends the search for bodies too fast to fill the minimum time.
    if (seconds >= flags.minTime || iterations >= 1000000000) {
      return Row{name,
                 iterations,
                 seconds * 1e9 / static_cast<double>(iterations),
                 seconds > 0 ? static_cast<double>(state.items()) / seconds : 0,
                 seconds > 0 ? static_cast<double>(state.bytes()) / seconds : 0,
                 ""};
    }
    // Aim 40 % past the minimum, at most ten times more per step.
    double factor = seconds > 0 ? flags.minTime * 1.4 / seconds : 10;
    // With a minimum of 0.5 s, a run of 0.1 s gives a factor of about 7; 0.4 s gives 1.75, raised
    // to 2; 0.001 s gives 700, cut to 10. The lower bound guarantees that the count grows.
    factor = std::min(10.0, std::max(2.0, factor));
    iterations = static_cast<int64_t>(std::ceil(static_cast<double>(iterations) * factor));
  }
}

// Takes a copy because sorting reorders it, and needs at least one value. For 9, 1, 4, 2 the
// middle pair is 2 and 4, giving 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double Mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}
// Sample deviation, dividing by n - 1: for 2, 4, 6 the squares sum to 8, and the root of 8 / 2 is
// 2. A single value gives 0 instead of a division by zero.
double Stddev(const std::vector<double>& v) {
  if (v.size() < 2) return 0;
  const double m = Mean(v);
  double s = 0;
  for (double x : v) s += (x - m) * (x - m);
  return std::sqrt(s / static_cast<double>(v.size() - 1));
}

// Needs at least one row. Repetitions may settle on different iteration counts; the aggregates
// show the first one's.
void PrintAggregates(const std::vector<Row>& rows) {
  std::vector<double> ns, items, bytes;
  for (const Row& r : rows) {
    ns.push_back(r.nsPerIteration);
    items.push_back(r.itemsPerSecond);
    bytes.push_back(r.bytesPerSecond);
  }
  const std::string& base = rows.front().name;
  const int64_t it = rows.front().iterations;
  PrintRow(Row{base + "_mean", it, Mean(ns), Mean(items), Mean(bytes), ""});
  PrintRow(Row{base + "_median", it, Median(ns), Median(items), Median(bytes), ""});
  PrintRow(Row{base + "_stddev", it, Stddev(ns), Stddev(items), Stddev(bytes), ""});
}

}  // namespace

void State::Start() {
  // An error set before the loop must leave nothing to iterate, since begin() calls this after
  // SkipWithError has already run.
  remaining_ = error_.empty() ? iterations_ : 0;
  running_ = true;
  // Read last, so that the setup ahead of the loop stays out of the timing.
  startTicks_ = NowTicks();
}

void State::Stop() {
  if (!running_) return;
  seconds_ = static_cast<double>(NowTicks() - startTicks_) * 1e-9;
  running_ = false;
}

namespace internal {
// The registry takes ownership. The pointer goes back so that Arg, Apply and the like can still be
// chained; their settings are read only when the benchmarks run.
Benchmark* Register(Benchmark* benchmark) {
  Registry().emplace_back(benchmark);
  return benchmark;
}
}  // namespace internal

void Initialize(int* argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const char* a = argv[i];
    // Returns the text after "=", or null. The "=" must follow the flag name directly, so a bare
    // "--benchmark_filter" does not match and stays in argv.
    auto value = [a](const char* flag) -> const char* {
      const size_t n = std::strlen(flag);
      return std::strncmp(a, flag, n) == 0 && a[n] == '=' ? a + n + 1 : nullptr;
    };
    if (const char* v = value("--benchmark_filter")) {
      flags.filter = v;
    } else if (const char* v = value("--benchmark_min_time")) {
      flags.minTime = std::atof(v);  // seconds; a trailing "s" is accepted
    } else if (const char* v = value("--benchmark_repetitions")) {
      // atoi gives 0 for text that is no number, which becomes one repetition.
      flags.repetitions = std::max(1, std::atoi(v));
    } else if (const char* v = value("--benchmark_report_aggregates_only")) {
      flags.aggregatesOnly = std::strcmp(v, "true") == 0 || std::strcmp(v, "1") == 0;
    } else if (const char* v = value("--benchmark_enable_random_interleaving")) {
      flags.interleave = std::strcmp(v, "true") == 0 || std::strcmp(v, "1") == 0;
    } else if (const char* v = value("--benchmark_format")) {
      flags.csv = std::strcmp(v, "csv") == 0;
    } else {
      // Unknown arguments move down over the consumed ones, leaving them for
      // ReportUnrecognizedArguments.
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
}

bool ReportUnrecognizedArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    std::fprintf(stderr, "%s: unrecognized argument '%s'\n", argv[0], argv[i]);
  return argc > 1;
}

// With --benchmark_enable_random_interleaving the repetitions of all cases
// take turns (in a fixed round-robin order here, not a random one), so that
// a slow phase of the machine spreads over all cases instead of hitting a
// few; the aggregates are printed at the end.
size_t RunSpecifiedBenchmarks() {
  std::string pattern = flags.filter;
  bool negate = false;
  if (pattern.empty() || pattern == "all") pattern = ".";
  // A leading minus inverts the filter: "-memcpy" selects the cases whose names contain no
  // "memcpy".
  if (pattern[0] == '-') {
    negate = true;
    pattern = pattern.substr(1);
  }
  // A malformed pattern throws std::regex_error here, before anything is printed.
  const std::regex filter(pattern);
  struct Selected {
    const internal::Benchmark* benchmark;
    std::vector<int64_t> args;
    std::string name;
    std::vector<Row> rows;
  };
  std::vector<Selected> selected;
  for (const auto& b : Registry()) {
    std::vector<std::vector<int64_t>> argSets = b->args();
    // A benchmark without arguments still runs once, with no number in its name.
    if (argSets.empty()) argSets.push_back({});
    for (const auto& args : argSets) {
      std::string name = b->name();
      for (int64_t a : args) name += "/" + std::to_string(a);
      if (b->realTime()) name += "/real_time";
      if (std::regex_search(name, filter) != negate) selected.push_back({b.get(), args, name, {}});
    }
  }
  PrintHeader();
  auto runOne = [](Selected& s) {
    // After a failed repetition the case's remaining ones are skipped, while other cases go on.
    if (!s.rows.empty() && !s.rows.back().error.empty()) return;
    s.rows.push_back(RunOnce(*s.benchmark, s.args, s.name));
    const Row& row = s.rows.back();
    if (!row.error.empty() || !flags.aggregatesOnly || flags.repetitions == 1) PrintRow(row);
    std::fflush(stdout);
  };
  auto finish = [](const Selected& s) {
    // The last row exists because there is at least one repetition. As a failure ends the case, a
    // clean last row means that all rows are clean.
    if (flags.repetitions > 1 && s.rows.back().error.empty()) PrintAggregates(s.rows);
    std::fflush(stdout);
  };
  if (flags.interleave) {
    for (int r = 0; r < flags.repetitions; ++r) {
      for (Selected& s : selected) runOne(s);
    }
    for (const Selected& s : selected) finish(s);
  } else {
    for (Selected& s : selected) {
      for (int r = 0; r < flags.repetitions; ++r) runOne(s);
      finish(s);
    }
  }
  // Counts selected cases, not repetitions, and includes those that failed.
  return selected.size();
}

void Shutdown() {}

}  // namespace benchmark
