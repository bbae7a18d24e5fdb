#include "process/pair/process_pair.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/cli.h"
#include "common/failure.h"
#include "common/text_format.h"
#include "host/call_faults.h"
#include "host/calls.h"
#include "host/plugin_host.h"
#include "host/subprocess.h"
#include "process/figures/level_timeline.h"
#include "process/figures/loudness.h"
#include "process/figures/null_stats.h"
#include "process/figures/spectrum.h"
#include "process/files/audio_files.h"
#include "process/files/file_ops.h"
#include "process/match/aligned_input.h"
#include "process/match/aligned_threads.h"
#include "process/match/match_analysis.h"
#include "process/pair/block_workers.h"
#include "process/report/null_plot.h"

#include <nlohmann/json.hpp>

namespace fxhost {

namespace {

std::string FramesText(int64_t frames) { return std::to_string(static_cast<long long>(frames)); }

std::string SupportedList() {
  return "8-bit unsigned PCM, 16-bit PCM, 24-bit PCM, 32-bit PCM, 32-bit float and 64-bit float";
}

std::string BandText(const ProcessOptions& options) {
  char text[64];
  std::snprintf(text, sizeof text, "%g-%g", options.bandLo, options.bandHi);
  return text;
}

// The pair once the inputs are open and known to fit together.
struct Pair {
  const ProcessOptions& options;
  const Library& library;
  const CallFaults& faults;  // what the checks of the calls into the plug-in found
  InputFile* inputs[2];
  SampleType type;
  int64_t begin;  // the first frame of IN0 processed
  int64_t total;  // frames processed from there
  long block;     // --block, or the frames processed when they are fewer
  std::vector<std::string> outPaths;  // output 2, then outputs 0 and 1 if asked for
  SF_INFO outInfo;
  const MatchResult* match;  // null without --match or known corrections
};

// Both inputs read as an integer type: the samples that reading clipped in
// either, whose values before clipping differ, go to the null test's
// figures, with whether clipping made them equal. Each input's block is
// handed over as it is read, IN0's first.
template <class T>
class ClipWatch {
 public:
  ClipWatch(InputFile* in0, InputFile* in1, SampleType type, NullStats* stats)
      : files_{in0, in1}, type_(type), channels_(in0->info().channels), stats_(stats) {}

  // Input k's block of `frames` frames from frame `first` on (of the frames
  // processed), the file's part of it `read` frames.
  void Block(int k, const T* interleaved, int64_t frames, int64_t read, int64_t first) {
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
    std::vector<double>& values = values_[k];
    values.assign(samples, 0.0);
    const InputFile& file = *files_[k];
    const size_t fromFile = static_cast<size_t>(read) * static_cast<size_t>(channels_);
    for (size_t i = 0; i < fromFile; ++i)
      values[i] = file.lastConverted() ? file.lastValues()[i] : Normalised(interleaved[i]);
    clipped_[k] = read > 0 && file.lastConverted() ? file.lastClipped() : std::vector<size_t>();
    if (k == 0) return;
    std::vector<size_t> both = clipped_[0];
    both.insert(both.end(), clipped_[1].begin(), clipped_[1].end());
    std::sort(both.begin(), both.end());
    both.erase(std::unique(both.begin(), both.end()), both.end());
    for (size_t i : both) {
      const double x = values_[0][i], y = values_[1][i];
      if (x == y || (std::isnan(x) && std::isnan(y))) continue;
      const double difference =
          std::isnan(x) != std::isnan(y) ? HUGE_VAL : std::fabs(x - y);
      bool clipped = false;
      const bool equal = IntegerOf(x, type_, &clipped) == IntegerOf(y, type_, &clipped);
      stats_->AddClipped(static_cast<int>(i % static_cast<size_t>(channels_)), first,
                         first + static_cast<int64_t>(i / static_cast<size_t>(channels_)),
                         difference, equal);
    }
  }

 private:
  InputFile* files_[2];
  SampleType type_;
  int channels_;
  NullStats* stats_;
  std::vector<double> values_[2];
  std::vector<size_t> clipped_[2];
};

// An input file that hands each block to a ClipWatch.
template <class T>
class WatchedSource : public FrameSource<T> {
 public:
  WatchedSource(InputFile* file, SampleType type, int k, ClipWatch<T>* watch)
      : file_(file), source_(file, type), k_(k), watch_(watch) {}
  void Read(T* interleaved, int64_t frames) override {
    const int64_t read = std::clamp<int64_t>(file_->frames() - file_->consumed(), 0, frames);
    source_.Read(interleaved, frames);
    watch_->Block(k_, interleaved, frames, read, next_);
    next_ += frames;
  }

 private:
  InputFile* file_;
  FileSource<T> source_;
  int k_;
  ClipWatch<T>* watch_;
  int64_t next_ = 0;
};

bool IsInteger(SampleType type) { return type != SampleType::kF32 && type != SampleType::kF64; }

// IN0 and IN1 as the plug-in gets them: the files, with --as an integer type
// watched for clipping, or IN1 aligned (--match, known corrections).
template <class T>
void MakeSources(const Pair& pair, NullStats* stats, std::unique_ptr<ClipWatch<T>>* watch,
                 std::unique_ptr<FrameSource<T>> sources[2]) {
  if constexpr (std::is_floating_point_v<T>) {
    if (pair.match != nullptr) {
      sources[0] = std::make_unique<FileSource<T>>(pair.inputs[0], pair.type);
      const Alignment& alignment = pair.match->alignment;
      const int threads = AlignmentThreads();
      // The filter at one rate gives a frame the same value wherever a
      // stretch starts, so it runs in threads; the rate converter does not.
      if (alignment.resample && alignment.rate == 1.0 && threads > 1)
        sources[1] = std::make_unique<ThreadedAlignedSource<T>>(
            *pair.inputs[1], alignment, pair.begin, pair.total, threads, pair.block);
      else
        sources[1] = std::make_unique<AlignedSource<T>>(pair.inputs[1], alignment,
                                                        pair.block, pair.begin);
      return;
    }
  }
  if (pair.options.as && IsInteger(pair.type)) {
    *watch = std::make_unique<ClipWatch<T>>(pair.inputs[0], pair.inputs[1], pair.type, stats);
    for (int k = 0; k < 2; ++k)
      sources[k] = std::make_unique<WatchedSource<T>>(pair.inputs[k], pair.type, k, watch->get());
    return;
  }
  for (int k = 0; k < 2; ++k)
    sources[k] = std::make_unique<FileSource<T>>(pair.inputs[k], pair.type);
}

// Runs the block loop and finishes the outputs; `beforeCommit` runs once
// they are complete and before they are put in place.
template <class T>
void RunTyped(const Pair& pair, const PairHooks& hooks, PairSummary* summary,
              LevelTimeline* timeline, const std::function<void()>& beforeCommit) {
  const int channels = pair.inputs[0]->info().channels;
  const int outputCount = static_cast<int>(pair.outPaths.size());
  // Buffers and instances first: a block too large for memory, or a plug-in
  // that refuses its settings, fails before any output exists.
  BlockLoop<T> loop(pair.library, pair.faults, pair.type, channels, pair.block,
                    pair.options.sum, outputCount);

  // The handlers that remove temporary outputs, when there will be any:
  // outputs (and --plot) that are all devices leave the process's handlers
  // as they were (the fuzzer's, whose outputs go to the null device).
  bool temporaries = !pair.options.plot.empty() && KindOf(pair.options.plot) != PathKind::kOther;
  for (const auto& path : pair.outPaths) temporaries |= KindOf(path) != PathKind::kOther;
  if (temporaries) InstallTempCleanup();
  std::vector<std::unique_ptr<OutputFile>> outputs;
  std::vector<OutputFile*> sinks;
  for (const auto& path : pair.outPaths) {
    outputs.push_back(std::make_unique<OutputFile>(path, pair.outInfo));
    sinks.push_back(outputs.back().get());
  }
  // Frames from here on are counted from the first one processed
  // (pair.begin of IN0); the figures add it back.
  for (InputFile* input : pair.inputs) input->Seek(std::min<int64_t>(pair.begin, input->frames()));
  NullStats& stats = summary->stats;
  stats = NullStats(channels, pair.type, pair.options.sum);
  stats.SetOrigin(pair.begin);
  const int rate = pair.inputs[0]->info().samplerate;
  if (!summary->thresholds.empty())
    stats.SetThresholds(summary->thresholds, std::llround(0.010 * rate));
  std::unique_ptr<ClipWatch<T>> watch;
  std::unique_ptr<FrameSource<T>> sources[2];
  MakeSources<T>(pair, &stats, &watch, sources);
  // The frames compared, of those processed.
  int64_t compareBegin = 0, compareEnd = pair.total;
  if (pair.match != nullptr) {
    compareBegin = pair.match->comparedBegin - pair.begin;
    compareEnd = pair.match->comparedEnd - pair.begin;
    stats.Restrict(compareBegin, compareEnd);
    stats.SetFloor(summary->floor);
    if (timeline != nullptr) timeline->Restrict(compareBegin, compareEnd);
  }
  // --spectrum: the spectra and the loudness of each signal, over the frames
  // compared, each in a thread of its own beside the block loop.
  std::vector<std::unique_ptr<SpectrumAnalysis>> spectra;  // one per channel
  std::unique_ptr<LoudnessMeter> meters[3];
  std::unique_ptr<BlockWorkers<T>> workers;
  if (pair.options.spectrum) {
    const int64_t begin = compareBegin;
    const int64_t end = compareEnd;
    for (int c = 0; c < channels; ++c)
      spectra.push_back(std::make_unique<SpectrumAnalysis>(1, rate, pair.options.fftLength,
                                                           pair.options.bandLo,
                                                           pair.options.bandHi, begin, end,
                                                           channels, c));
    for (int s = 0; s < 3; ++s)  // output 2's momentary loudness for the picture
      meters[s] = std::make_unique<LoudnessMeter>(channels, rate, begin, end,
                                                  s == 2 && timeline ? timeline->binFrames() : 0,
                                                  s == 2 && timeline ? timeline->bins() : 0);
    std::vector<typename BlockWorkers<T>::Work> works;
    for (auto& spectrum : spectra)
      works.push_back([&spectrum](const T* in0, const T* in1, const T* out, int64_t n,
                                  int64_t first) { spectrum->Add(in0, in1, out, n, first); });
    for (int s = 0; s < 3; ++s)
      works.push_back([&meters, s](const T* in0, const T* in1, const T* out, int64_t n,
                                   int64_t first) {
        meters[s]->Add(s == 0 ? in0 : s == 1 ? in1 : out, n, first);
      });
    workers = std::make_unique<BlockWorkers<T>>(std::move(works));
    const size_t frameSamples = static_cast<size_t>(channels);
    loop.OnBlock([&workers, frameSamples](const T* in0, const T* in1, const T* out, int64_t n,
                                          int64_t first) {
      workers->Push(in0, in1, out, static_cast<size_t>(n) * frameSamples, n, first);
    });
  }
  try {
    loop.Run(sources[0].get(), sources[1].get(), pair.total, sinks, &stats, timeline,
             &summary->mismatch, hooks.progress);
  } catch (const std::bad_alloc&) {
    // The inputs' and outputs' conversion buffers, sized at the first block.
    FailBlockBuffersOutOfMemory(pair.type, channels, pair.block, outputCount);
  }
  // The instances go before the outputs are put in place: a fault in
  // UnLoadEffect fails the run, too.
  loop.Unload();
  if (workers) {
    workers->Finish();
    summary->analysed = true;
    std::vector<SpectrumResult> parts;
    for (auto& spectrum : spectra) parts.push_back(spectrum->Finish());
    summary->spectrum = Combine(parts);
    LoudnessResult& loudness = summary->loudness;
    loudness.measured = meters[0]->measured();
    loudness.in0 = meters[0]->Finish();
    loudness.in1 = meters[1]->Finish();
    loudness.residual = meters[2]->Finish();
    loudness.momentary = meters[2]->momentary();
  }
  for (auto& output : outputs) output->Close();
  summary->outClipped = outputs[0]->clipped();
  for (int k = 0; k < 2; ++k) summary->clipped[k] = pair.inputs[k]->clipped();
  beforeCommit();
  if (hooks.beforeCommit) hooks.beforeCommit();
  // Output 2 last: once OUT is there, the run is complete.
  for (size_t k = outputs.size(); k-- > 0;) outputs[k]->Commit();
}

// ---------------------------------------------------------------- the phases
// Run takes a pair through them in this order.

// How the inputs are processed, once they are known to fit together.
struct Plan {
  const SampleFormat* formats[2];  // the inputs' own; null for one process does not run
  SampleType type;                 // the type the plug-in processes
  int64_t begin;                   // the first frame of IN0 processed (--start)
  int64_t total;                   // the frames processed from there
};

// A --start or --end in frames of IN0.
int64_t FrameOf(const TimePoint& point, int rate) {
  return point.frames ? static_cast<int64_t>(point.value)
                      : static_cast<int64_t>(std::llround(point.value * rate));
}

std::string TimeText(int64_t frame, int rate) {
  char text[64];
  std::snprintf(text, sizeof text, "frame %lld (%.3f s)", static_cast<long long>(frame),
                static_cast<double>(frame) / rate);
  return text;
}

// Checks that the inputs fit together as the options ask (sample formats,
// rates, channels, lengths, the range) and picks the type processed and the
// frames. Fails with kExitUnsuitable, or kExitUsage for a range outside IN0.
Plan PlanInputs(const ProcessOptions& options, InputFile* in0, InputFile* in1) {
  InputFile* inputs[2] = {in0, in1};
  const SampleFormat* formats[2] = {FormatOfFile(in0->info().format),
                                    FormatOfFile(in1->info().format)};
  const bool aligned = options.aligned();
  // IN1 aligned reads both inputs in floating point, through libsndfile's
  // conversion from whatever they hold.
  if (!options.as && !aligned) {
    for (int k = 0; k < 2; ++k)
      if (formats[k] == nullptr)
        Fail(kExitUnsuitable, inputs[k]->path() + ": sample format " +
                                  SubformatName(inputs[k]->info().format) +
                                  " is not supported; fxhost processes " + SupportedList() +
                                  " (--as TYPE reads other formats as one of them)");
  }
  const SF_INFO& i0 = in0->info();
  const SF_INFO& i1 = in1->info();
  const std::string& n0 = in0->path();
  const std::string& n1 = in1->path();
  if (i0.samplerate != i1.samplerate && !aligned)
    Fail(kExitUnsuitable, "the inputs differ in sample rate: " + n0 + " is " +
                              std::to_string(i0.samplerate) + " Hz, " + n1 + " is " +
                              std::to_string(i1.samplerate) +
                              " Hz; --match resamples IN1 to IN0's rate");
  if (i0.channels != i1.channels)
    Fail(kExitUnsuitable, "the inputs differ in channel count: " + n0 + " has " +
                              std::to_string(i0.channels) + ", " + n1 + " has " +
                              std::to_string(i1.channels));
  if (!options.as && !aligned && formats[0] != formats[1])
    Fail(kExitUnsuitable, std::string("the inputs differ in sample format: ") + n0 + " is " +
                              formats[0]->name + ", " + n1 + " is " + formats[1]->name +
                              "; use --as TYPE to read both as one type");
  if (!aligned && i0.frames != i1.frames && !options.pad && !options.truncate)
    Fail(kExitUnsuitable, "the inputs differ in length: " + n0 + " has " + FramesText(i0.frames) +
                              " frames, " + n1 + " has " + FramesText(i1.frames) +
                              "; use --pad to extend the shorter with silence or --truncate to "
                              "stop at the shorter's end");
  if (options.spectrum && options.bandLo >= i0.samplerate / 2.0)
    Fail(kExitUnsuitable, "--band " + BandText(options) + " lies above the Nyquist frequency of " +
                              n0 + " (" + std::to_string(i0.samplerate / 2) + " Hz)");
  if (options.spectrum) {
    // The loudness of IN0, IN1 and output 2: three meters, whose windows
    // grow with the rate and the channels (gigabytes for a header's
    // megahertz rates).
    const uint64_t need = 3 * LoudnessMeterBytes(i0.channels, i0.samplerate);
    const uint64_t limit = BufferMemoryLimit();
    if (limit != 0 && need > limit)
      Fail(kExitUsage, Format("--spectrum's loudness meters for %d channels at %d Hz need %.0f "
                              "MiB, more than fxhost may take here (%.0f MiB)",
                              i0.channels, i0.samplerate, static_cast<double>(need) / (1 << 20),
                              static_cast<double>(limit) / (1 << 20)));
  }
  SampleType type;
  int64_t total;
  if (!aligned) {
    // IN0's format is one process runs, or --as names the type.
    type = options.as ? *options.as : formats[0]->type;
    total = options.truncate ? std::min(i0.frames, i1.frames) : std::max(i0.frames, i1.frames);
  } else {
    // Matched in 64-bit float when asked for or when both inputs hold it,
    // else in 32-bit float (also for formats process does not run
    // otherwise); along IN0's length.
    const bool bothDouble = formats[0] != nullptr && formats[1] != nullptr &&
                            formats[0]->type == SampleType::kF64 &&
                            formats[1]->type == SampleType::kF64;
    type = options.as == SampleType::kF64 || (!options.as && bothDouble) ? SampleType::kF64
                                                                          : SampleType::kF32;
    for (int k = 0; k < 2; ++k)
      if (!inputs[k]->seekable())
        Fail(kExitUnsuitable, std::string(options.match ? "--match" : "aligning IN1") +
                                  " reads " + inputs[k]->path() +
                                  " more than once, and it cannot be read again (a pipe?)");
    total = i0.frames;
  }
  // libsamplerate converts IN1 at another rate, and takes only so many
  // channels at once; fxhost's own filter at one rate has no such limit.
  if (i0.samplerate != i1.samplerate && i0.channels > MaxRateConvertedChannels())
    Fail(kExitUnsuitable, std::string(options.match ? "--match" : "aligning IN1") +
                              " converts IN1 from " + std::to_string(i1.samplerate) + " Hz to " +
                              std::to_string(i0.samplerate) + " Hz for at most " +
                              std::to_string(MaxRateConvertedChannels()) +
                              " channels (the rate converter's limit); " + n0 + " has " +
                              std::to_string(i0.channels));
  // --start and --end: a part of IN0's timeline.
  const int rate = i0.samplerate;
  const int64_t begin = options.start ? FrameOf(*options.start, rate) : 0;
  const int64_t end = options.end ? std::min(FrameOf(*options.end, rate), total) : total;
  if (options.start && begin >= total)
    Fail(kExitUsage, "--start " + TimeText(begin, rate) + " lies at or beyond the end of the " +
                         "frames processed (" + FramesText(total) + ")");
  if (end <= begin)
    Fail(kExitUsage, "--end " + TimeText(end, rate) + " is not after --start " +
                         TimeText(begin, rate));
  if (begin > 0)
    for (int k = 0; k < 2; ++k)
      if (!inputs[k]->seekable())
        Fail(kExitUnsuitable, "--start skips into " + inputs[k]->path() +
                                  ", which cannot be read from another frame (a pipe?)");
  return Plan{{formats[0], formats[1]}, type, begin, end - begin};
}

// The level of one LSB of a sample type, full scale 1.0: 2^-(bits-1) for
// PCM; for float the spacing of its values just below full scale.
double LsbOf(SampleType type) {
  switch (type) {
    case SampleType::kU8: return std::ldexp(1.0, -7);
    case SampleType::kS16: return std::ldexp(1.0, -15);
    case SampleType::kS24: return std::ldexp(1.0, -23);
    case SampleType::kS32: return std::ldexp(1.0, -31);
    case SampleType::kF32: return std::ldexp(1.0, -24);
    case SampleType::kF64: return std::ldexp(1.0, -53);
  }
  return 0;
}

// The sample format whose LSB --fail-above NLSB counts in: the type
// processed when it is PCM; else the coarser of the inputs' PCM formats
// (--match, --as f32), or the float type itself.
SampleType ComparedFormat(const Plan& plan) {
  if (IsInteger(plan.type)) return plan.type;
  std::optional<SampleType> coarsest;
  for (const SampleFormat* format : plan.formats)
    if (format != nullptr && IsInteger(format->type) &&
        (!coarsest || LsbOf(format->type) > LsbOf(*coarsest)))
      coarsest = format->type;
  return coarsest ? *coarsest : plan.type;
}

// --fail-above's values per channel, full scale 1.0, into the summary.
// Fails with kExitUsage when a list does not give one value per channel.
void ResolveThresholds(const ProcessOptions& options, const Plan& plan, int channels,
                       PairSummary* summary) {
  const std::vector<Tolerance>& given = options.failAbove;
  if (given.empty()) return;
  if (given.size() != 1 && given.size() != static_cast<size_t>(channels))
    Fail(kExitUsage, "--fail-above " + options.failAboveText + " gives " +
                         std::to_string(given.size()) + " values; " + options.in[0] + " has " +
                         std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") +
                         " (give one value, or one per channel)");
  const SampleType lsbType = ComparedFormat(plan);
  for (int c = 0; c < channels; ++c) {
    const Tolerance& t = given[given.size() == 1 ? 0 : static_cast<size_t>(c)];
    if (t.lsb) {
      summary->lsb = LsbOf(lsbType);
      summary->lsbFormat = FormatOf(lsbType).name;
    }
    summary->thresholds.push_back(t.lsb ? t.value * LsbOf(lsbType) : std::pow(10.0, t.value / 20));
  }
}

// The paths of the outputs (OutputPaths); fails with kExitOutput when
// --outputs is not a folder.
std::vector<std::string> CheckedOutputPaths(const ProcessOptions& options) {
  if (!options.outputsDir.empty() && KindOf(options.outputsDir) != PathKind::kDirectory)
    Fail(kExitOutput, "--outputs: " + options.outputsDir + " is not a folder");
  return OutputPaths(options.out, options.outputsDir);
}

// Fails with kExitOutput when a path written would replace the plug-in or
// fxhost itself, or a read-only file.
void CheckReplaceable(const ProcessOptions& options, const std::string& what,
                      const std::string& path) {
  if (SameFile(path, options.plugin))
    Fail(kExitOutput, what + path + " is the plug-in " + options.plugin + "; choose another path");
  const std::string self = SelfPath();
  if (!self.empty() && SameFile(path, self))
    Fail(kExitOutput, what + path + " is fxhost itself; choose another path");
  if (IsReadOnly(path)) Fail(kExitOutput, "cannot write " + path + ": " + ReadOnlyReason());
}

// Fails with kExitOutput when --plot, --report or an output is an input, the
// plug-in, fxhost or a read-only file,
// when --plot or --report is an output or they are the same file, or when
// two outputs are the same file.
void CheckOutputsApart(const ProcessOptions& options, const std::vector<std::string>& outPaths) {
  const std::pair<const char*, std::string> others[] = {{"--plot", options.plot},
                                                        {"--report", options.report}};
  for (size_t k = 0; k < 2; ++k) {
    const auto& [option, file] = others[k];
    if (file.empty()) continue;
    CheckReplaceable(options, std::string(option) + " ", file);
    for (int j = 0; j < 2; ++j)
      if (SameFile(file, options.in[j]))
        Fail(kExitOutput, std::string(option) + " " + file + " is the input " + options.in[j] +
                              "; choose another path");
    for (const auto& path : outPaths)
      if (SameFile(file, path))
        Fail(kExitOutput, std::string(option) + " " + file + " is the output " + path +
                              "; choose another path");
    if (k == 1 && !options.plot.empty() && SameFile(file, options.plot))
      Fail(kExitOutput, "--report " + file + " is the --plot file; choose another path");
  }
  for (size_t k = 0; k < outPaths.size(); ++k) {
    CheckReplaceable(options, "output ", outPaths[k]);
    for (int j = 0; j < 2; ++j)
      if (SameFile(outPaths[k], options.in[j]))
        Fail(kExitOutput, "output " + outPaths[k] + " is the input " + options.in[j] +
                              "; choose another output path");
    for (size_t j = 0; j < k; ++j)
      if (SameFile(outPaths[k], outPaths[j]))
        Fail(kExitOutput, "outputs " + outPaths[j] + " and " + outPaths[k] + " are the same file");
  }
}

// The outputs' format: the container OUT's extension names (else IN0's, with
// its byte order), the sample format of --format (else the one processed).
// Fails with kExitOutput, naming what would do, when libsndfile cannot write
// it.
SF_INFO OutputInfo(const ProcessOptions& options, const SF_INFO& i0, SampleType type) {
  SF_INFO outInfo{};
  outInfo.samplerate = i0.samplerate;
  outInfo.channels = i0.channels;
  const int named = ContainerOfPath(options.out);
  const int container = named != 0 && named != (i0.format & SF_FORMAT_TYPEMASK)
                            ? named
                            : i0.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_ENDMASK);
  const SampleType written = options.format ? *options.format : type;
  outInfo.format = container | FormatOf(written).subformat;
  if (sf_format_check(&outInfo)) return outInfo;
  std::string fits;
  for (const std::string& option : FormatOptions()) {
    SF_INFO other = outInfo;
    other.format = container | FormatByOption(option)->subformat;
    if (sf_format_check(&other)) fits += (fits.empty() ? "" : ", ") + option;
  }
  std::string message = "libsndfile cannot write " + ContainerName(container) + " with " +
                        FormatOf(written).name;
  if (written == type && !fits.empty())
    message += "; --format TYPE writes the outputs in a sample format it holds (" + fits + ")";
  else if (!fits.empty())
    message += "; it holds " + fits;
  message += ", or an OUT ending in .wav writes WAV";
  Fail(kExitOutput, message);
}

// What the summary says before anything is processed.
void DescribePair(const ProcessOptions& options, const InputFile& in0, const InputFile& in1,
                  const Plan& plan, const SF_INFO& outInfo, PairSummary* summary) {
  const SF_INFO& i0 = in0.info();
  const SF_INFO& i1 = in1.info();
  summary->in[0] = in0.path();
  summary->in[1] = in1.path();
  summary->out = options.out;
  summary->sum = options.sum;
  summary->channels = i0.channels;
  summary->sampleRate = i0.samplerate;
  summary->in1Rate = i1.samplerate;
  summary->type = plan.type;
  summary->as = options.as;
  summary->inFormat[0] = plan.formats[0] != nullptr ? plan.formats[0]->name : SubformatName(i0.format);
  summary->inFormat[1] = plan.formats[1] != nullptr ? plan.formats[1]->name : SubformatName(i1.format);
  summary->container = ContainerName(i0.format);
  summary->outContainer = ContainerName(outInfo.format);
  summary->outType = FormatOfFile(outInfo.format)->type;
  summary->frames = plan.total;
  summary->inFrames[0] = i0.frames;
  summary->inFrames[1] = i1.frames;
  summary->ranged = options.start || options.end;
  summary->rangeBegin = plan.begin;
  summary->rangeEnd = plan.begin + plan.total;
  summary->padded = options.pad;
  summary->failAboveText = options.failAboveText;
  summary->minNullDepthDb = options.minNullDepthDb;
  summary->judged = !options.failAbove.empty() || options.minNullDepthDb.has_value();
  summary->plot = options.plot;
}

// --match: matches IN1 to IN0 into the summary, which shapes how IN1 is fed
// to the plug-in.
void MatchSecondInput(const ProcessOptions& options, const Plan& plan, InputFile* in0,
                      InputFile* in1, PairSummary* summary) {
  MatchOptions matchOptions;
  matchOptions.maxOffsetMs = options.maxOffsetMs;
  matchOptions.drift = options.drift;
  matchOptions.begin = plan.begin;
  matchOptions.end = plan.begin + plan.total;
  summary->match = MatchInputs(in0, in1, matchOptions);
  summary->matched = true;
  summary->drift = options.drift;
  summary->maxOffsetMs = options.maxOffsetMs;
  // The first difference of a matched pair is the first frame above its
  // residual floor: the analysis's residual RMS + 20 dB, or for a plain
  // shift without gain any difference.
  const Alignment& a = summary->match.alignment;
  bool exact = !a.resample;
  for (double gain : a.gains) exact = exact && std::fabs(gain) == 1.0;
  summary->floor = exact ? 0.0 : 10.0 * summary->match.residualRms;
}

// --match-from: the corrections of an earlier run's JSON summary. Fails with
// kExitInput when the file cannot be read or holds no match figures.
KnownCorrections CorrectionsFrom(const std::string& path, int channels) {
  std::string text, reason;
  if (!ReadWholeFile(path, &text, &reason)) Fail(kExitInput, "cannot read " + path + ": " + reason);
  const nlohmann::json run = nlohmann::json::parse(text, nullptr, false);
  auto bad = [&path](const std::string& why) {
    Fail(kExitInput, "--match-from " + path + ": " + why);
  };
  if (!run.is_object()) bad("not a JSON summary of fxhost process --json");
  if (!run.contains("match") || !run["match"].is_object())
    bad("holds no match figures (a summary of a run with --match, --offset, --gain, --drift PPM "
        "or --invert)");
  const nlohmann::json& m = run["match"];
  KnownCorrections known;
  known.from = path;
  if (!m.contains("offset_frames") || !m["offset_frames"].is_number()) bad("no offset_frames");
  known.offsetFrames = m["offset_frames"].get<double>();
  if (m.contains("drift_ppm") && m["drift_ppm"].is_number())
    known.driftPpm = m["drift_ppm"].get<double>();
  known.invert = m.value("inverted", false);
  if (!m.contains("channels") || !m["channels"].is_array()) bad("no gains per channel");
  for (const auto& channel : m["channels"]) {
    if (!channel.is_object() || !channel.contains("gain_db") || !channel["gain_db"].is_number())
      bad("a channel without its gain_db");
    known.gainsDb.push_back(channel["gain_db"].get<double>());
  }
  if (known.gainsDb.size() != static_cast<size_t>(channels))
    bad("its gains are for " + std::to_string(known.gainsDb.size()) + " channels; the inputs have " +
        std::to_string(channels));
  return known;
}

// Known corrections (given, or from --match-from): IN1's alignment without
// analysis, into the summary.
void ApplyKnown(const ProcessOptions& options, const Plan& plan, InputFile* in0, InputFile* in1,
                PairSummary* summary) {
  const int channels = in0->info().channels;
  const KnownCorrections known =
      options.known->from.empty() ? *options.known : CorrectionsFrom(options.known->from, channels);
  if (known.gainsDb.size() > 1 && known.gainsDb.size() != static_cast<size_t>(channels))
    Fail(kExitUsage, "--gain gives " + std::to_string(known.gainsDb.size()) + " values; " +
                         in0->path() + " has " + std::to_string(channels) +
                         " channels (give one value, or one per channel)");
  MatchResult& m = summary->match;
  Alignment& a = m.alignment;
  a.rate = static_cast<double>(in1->info().samplerate) / in0->info().samplerate;
  a.offset = known.offsetFrames * a.rate;
  a.drift = known.driftPpm * 1e-6;
  a.resample = a.rate != 1.0 || a.drift != 0.0 || a.offset != std::nearbyint(a.offset);
  double sumDb = 0;
  for (int c = 0; c < channels; ++c) {
    const double db = known.gainsDb.empty()   ? 0.0
                      : known.gainsDb.size() == 1 ? known.gainsDb[0]
                                                  : known.gainsDb[static_cast<size_t>(c)];
    sumDb += db;
    a.gains.push_back((known.invert ? -1.0 : 1.0) * std::pow(10.0, db / 20));
  }
  m.gainAll = std::pow(10.0, sumDb / channels / 20);
  m.inverted = known.invert;
  SetComparedFrames(in0, in1, plan.begin, plan.begin + plan.total, &m);
  summary->matched = true;
  summary->drift = known.driftPpm != 0.0;
  summary->knownFrom = known.from.empty() ? "given" : known.from;
  summary->floor = 0;
}

// The picture of the null is drawn for --plot, and kept for a report of a
// difference.
bool KeepsPlot(const ProcessOptions& options) { return !options.report.empty() && !options.sum; }

// Once the outputs are complete: the verdict, and the picture (with --plot)
// before output 2 is put in place; the report's copy of it in *plotSvg.
void FinishOutputs(const ProcessOptions& options, const LevelTimeline* timeline,
                   PairSummary* summary, std::string* plotSvg) {
  summary->stats.Finish();
  summary->verdict = summary->stats.Result();
  if (!options.sum) {
    const Verdict& v = summary->verdict;
    std::vector<FailedCheck>& failures = summary->failures;
    for (size_t c = 0; c < summary->thresholds.size(); ++c) {
      const ChannelStats& ch = summary->stats.channel(static_cast<int>(c));
      if (ch.largestFrame >= 0 && ch.largest > summary->thresholds[c])
        failures.push_back({FailedCheck::kFailAbove, static_cast<int>(c), ch.largest,
                            summary->thresholds[c]});
    }
    if (options.minNullDepthDb) {
      const double depth = summary->stats.Total().NullDepthDb();
      if (!(depth >= *options.minNullDepthDb))
        failures.push_back({FailedCheck::kMinNullDepth, -1, depth, *options.minNullDepthDb});
    }
    if (!summary->judged && !v.identical)
      failures.push_back({FailedCheck::kDiffers, v.largestChannel, v.largest, 0});
    summary->failedThreshold = !failures.empty();
  }
  if (timeline != nullptr) {
    std::string svg = NullPlotSvg(*summary, *timeline);
    std::string reason;
    if (!options.plot.empty() && !WriteWholeFile(options.plot, svg, &reason))
      Fail(kExitOutput, "cannot write " + options.plot + ": " + reason);
    if (KeepsPlot(options)) *plotSvg = std::move(svg);
  }
}

// The block loop in the pair's sample type.
void RunInType(const Pair& pair, const PairHooks& hooks, PairSummary* summary,
               LevelTimeline* timeline, const std::function<void()>& beforeCommit) {
  switch (pair.type) {
    case SampleType::kU8: RunTyped<uint8_t>(pair, hooks, summary, timeline, beforeCommit); break;
    case SampleType::kS16: RunTyped<int16_t>(pair, hooks, summary, timeline, beforeCommit); break;
    case SampleType::kS24:
    case SampleType::kS32: RunTyped<int32_t>(pair, hooks, summary, timeline, beforeCommit); break;
    case SampleType::kF32: RunTyped<float>(pair, hooks, summary, timeline, beforeCommit); break;
    case SampleType::kF64: RunTyped<double>(pair, hooks, summary, timeline, beforeCommit); break;
  }
}

// The status of a processed pair: a wrong result from the plug-in, or a
// verdict that failed.
void JudgePair(PairResult* result) {
  PairSummary& summary = result->summary;
  const Mismatch& m = summary.mismatch;
  if (m.count > 0) {
    result->status = kExitWrongResult;
    result->error = "plug-in results differ from fxhost's own in " + std::to_string(m.count) +
                    " samples; first on output " + std::to_string(m.output) + " at frame " +
                    FramesText(m.frame) + ", channel " + std::to_string(m.channel + 1) +
                    ": got " + m.got + ", expected " + m.expected;
  } else if (summary.failedThreshold) {
    result->status = kExitAboveThreshold;
  }
  summary.status = result->status;
  summary.error = result->error;
}

// One pair from the open plug-in and inputs to its status; throws Failure.
void RunOpen(const ProcessOptions& options, const Library& library, const CallFaults& faults,
             InputFile& in0, InputFile& in1, const PairHooks& hooks, PairResult* result) {
  const Plan plan = PlanInputs(options, &in0, &in1);
  const std::vector<std::string> outPaths = CheckedOutputPaths(options);
  CheckOutputsApart(options, outPaths);
  const SF_INFO outInfo = OutputInfo(options, in0.info(), plan.type);
  PairSummary& summary = result->summary;
  DescribePair(options, in0, in1, plan, outInfo, &summary);
  ResolveThresholds(options, plan, in0.info().channels, &summary);
  if (options.match) MatchSecondInput(options, plan, &in0, &in1, &summary);
  if (options.known) ApplyKnown(options, plan, &in0, &in1, &summary);

  std::unique_ptr<LevelTimeline> timeline;
  if (!options.plot.empty() || KeepsPlot(options))
    timeline = std::make_unique<LevelTimeline>(in0.info().channels, plan.total);
  // No block is longer than the frames processed: the buffers are sized by
  // the files, not by a --block far beyond their length.
  const long block = static_cast<long>(std::clamp<int64_t>(plan.total, 1, options.block));
  const Pair pair{options,    library,    faults,     {&in0, &in1}, plan.type,
                  plan.begin, plan.total, block,      outPaths,     outInfo,
                  summary.matched ? &summary.match : nullptr};
  RunInType(pair, hooks, &summary, timeline.get(),
            [&] { FinishOutputs(options, timeline.get(), &summary, &result->plotSvg); });
  result->summarised = true;
  JudgePair(result);
}

// One pair from the plug-in and the files to its status; throws Failure.
void Run(const ProcessOptions& options, const PairHooks& hooks, PairResult* result) {
  // Every call into the plug-in from here on is checked; this thread makes
  // them all.
  const CallFaults faults;
  Library library;
  OpenProcessPlugin(options.plugin, &library);
  InputFile in0(options.in[0]);
  InputFile in1(options.in[1]);
  RunOpen(options, library, faults, in0, in1, hooks, result);
}

// Runs `run` as one pair: every failure becomes the result's status.
template <class Fn>
PairResult Guarded(const ProcessOptions& options, Fn run) {
  PairResult result;
  try {
    run(&result);
  } catch (const Failure& failure) {
    result.status = failure.status;
    result.error = failure.message;
    result.summarised = false;
  } catch (const std::bad_alloc&) {
    // The block buffers and --match's fail with messages of their own.
    result.status = kExitUsage;
    result.error = "out of memory while processing " + options.in[0] + " and " + options.in[1];
    result.summarised = false;
  }
  return result;
}

}  // namespace

std::vector<std::string> OutputPaths(const std::string& out, const std::string& outputsDir) {
  std::vector<std::string> paths = {out};
  if (outputsDir.empty()) return paths;
  const std::string base = BaseName(out);
  const size_t dot = base.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
  paths.push_back(outputsDir + "/" + stem + ".out0" + ext);
  paths.push_back(outputsDir + "/" + stem + ".out1" + ext);
  return paths;
}

void OpenProcessPlugin(const std::string& path, Library* library) {
  std::string error;
  if (!library->Open(path, &error)) Fail(kExitPlugin, error);
  char name[12] = {};
  int32_t code = 0;
  EffectDefaults defaults{};
  {
    const CallFaults faults;
    CallDefProps(*library, name, &code, &defaults);
    faults.Stop(path);
  }
  if (defaults.inputPins != 2 || defaults.outputPins < 3)
    Fail(kExitPlugin, "plug-in " + path + " has " + std::to_string(defaults.inputPins) +
                          " input and " + std::to_string(defaults.outputPins) +
                          " output pins; process needs 2 inputs and 3 outputs");
}

PairResult ProcessPair(const ProcessOptions& options, const PairHooks& hooks) {
  return Guarded(options, [&](PairResult* result) { Run(options, hooks, result); });
}

PairResult ProcessOpenPair(const ProcessOptions& options, const Library& library, InputFile* in0,
                           InputFile* in1, const PairHooks& hooks) {
  return Guarded(options, [&](PairResult* result) {
    const CallFaults faults;
    RunOpen(options, library, faults, *in0, *in1, hooks, result);
  });
}

}  // namespace fxhost
