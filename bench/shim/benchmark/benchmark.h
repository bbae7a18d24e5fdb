// A small stand-in for the part of Google Benchmark's interface that the
// project's benchmarks use, for builds where the library is not available
// (the 32-bit Windows cross build). Same names and semantics as the library:
// State iteration, range(), SetItemsProcessed/SetBytesProcessed, Arg/Apply/
// UseRealTime, BENCHMARK and RegisterBenchmark, and a main that understands
// --benchmark_filter, --benchmark_min_time, --benchmark_repetitions,
// --benchmark_report_aggregates_only, --benchmark_enable_random_interleaving
// and --benchmark_format=console|csv.
// Rates are computed from wall-clock time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace benchmark {

template <class T>
inline void DoNotOptimize(T const& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}
inline void ClobberMemory() { asm volatile("" : : : "memory"); }

class State {
 public:
  State(int64_t iterations, std::vector<int64_t> args)
      : iterations_(iterations), args_(std::move(args)) {}

  int64_t range(size_t i = 0) const { return args_.at(i); }
  int64_t iterations() const { return iterations_; }
  void SetItemsProcessed(int64_t items) { items_ = items; }
  void SetBytesProcessed(int64_t bytes) { bytes_ = bytes; }
  void SetLabel(const std::string& label) { label_ = label; }
  void SkipWithError(const char* message) {
    error_ = message;
    remaining_ = 0;
  }

  // Marked unused so that "for (auto _ : state)" draws no warning.
  struct __attribute__((unused)) Value {};
  // Counts down in a local copy of the iteration count, as Google
  // Benchmark's iterator does: the loop's own cost stays a register decrement
  // and a branch, which the timing includes.
  class Iterator {
   public:
    Iterator(State* state, int64_t remaining) : state_(state), remaining_(remaining) {}
    Value operator*() const { return Value(); }
    Iterator& operator++() { return *this; }
    bool operator!=(const Iterator&) {
      if (__builtin_expect(remaining_ > 0, 1)) {
        --remaining_;
        return true;
      }
      state_->Stop();
      return false;
    }

   private:
    State* state_;
    int64_t remaining_;
  };
  Iterator begin() {
    Start();
    return Iterator(this, remaining_);
  }
  Iterator end() { return Iterator(this, 0); }

  // For the runner.
  double seconds() const { return seconds_; }
  int64_t items() const { return items_; }
  int64_t bytes() const { return bytes_; }
  const std::string& error() const { return error_; }
  const std::string& label() const { return label_; }

 private:
  void Start();
  void Stop();

  int64_t iterations_;
  int64_t remaining_ = 0;
  std::vector<int64_t> args_;
  int64_t items_ = 0;
  int64_t bytes_ = 0;
  std::string label_;
  std::string error_;
  int64_t startTicks_ = 0;
  double seconds_ = 0;
  bool running_ = false;
};

namespace internal {

class Benchmark {
 public:
  Benchmark(std::string name, std::function<void(State&)> fn)
      : name_(std::move(name)), fn_(std::move(fn)) {}

  Benchmark* Arg(int64_t x) {
    args_.push_back({x});
    return this;
  }
  Benchmark* Args(const std::vector<int64_t>& xs) {
    args_.push_back(xs);
    return this;
  }
  Benchmark* RangeMultiplier(int multiplier) {
    multiplier_ = multiplier;
    return this;
  }
  Benchmark* Range(int64_t lo, int64_t hi) {
    for (int64_t x = lo; x < hi; x *= multiplier_) args_.push_back({x});
    args_.push_back({hi});
    return this;
  }
  Benchmark* Apply(void (*fn)(Benchmark*)) {
    fn(this);
    return this;
  }
  // Wall-clock time is the only clock here; the name says so, as the
  // library's does.
  Benchmark* UseRealTime() {
    realTime_ = true;
    return this;
  }

  const std::string& name() const { return name_; }
  bool realTime() const { return realTime_; }
  const std::vector<std::vector<int64_t>>& args() const { return args_; }
  void Run(State& state) const { fn_(state); }

 private:
  std::string name_;
  std::function<void(State&)> fn_;
  std::vector<std::vector<int64_t>> args_;
  int multiplier_ = 8;
  bool realTime_ = false;
};

Benchmark* Register(Benchmark* benchmark);

}  // namespace internal

template <class F>
internal::Benchmark* RegisterBenchmark(const char* name, F&& fn) {
  return internal::Register(new internal::Benchmark(name, std::function<void(State&)>(fn)));
}

void Initialize(int* argc, char** argv);
bool ReportUnrecognizedArguments(int argc, char** argv);
size_t RunSpecifiedBenchmarks();
void Shutdown();

}  // namespace benchmark

#define BENCHMARK_SHIM_CONCAT2(a, b) a##b
#define BENCHMARK_SHIM_CONCAT(a, b) BENCHMARK_SHIM_CONCAT2(a, b)
#define BENCHMARK(fn)                                                                  \
  static ::benchmark::internal::Benchmark* BENCHMARK_SHIM_CONCAT(benchmark_, __LINE__) \
      [[maybe_unused]] = ::benchmark::RegisterBenchmark(#fn, fn)

#define BENCHMARK_MAIN()                                                \
  int main(int argc, char** argv) {                                     \
    ::benchmark::Initialize(&argc, argv);                               \
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    ::benchmark::RunSpecifiedBenchmarks();                              \
    ::benchmark::Shutdown();                                            \
    return 0;                                                           \
  }
