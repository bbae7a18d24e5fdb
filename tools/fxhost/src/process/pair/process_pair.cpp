#include "process/pair/process_pair.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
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
#include "process/match/match_analysis.h"
#include "process/pair/block_workers.h"
#include "process/report/null_plot.h"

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
  int64_t total;
  long block;  // --block, or the frames processed when they are fewer
  std::vector<std::string> outPaths;  // output 2, then outputs 0 and 1 if asked for
  SF_INFO outInfo;
  const MatchResult* match;  // null without --match
};

// IN1 as the plug-in gets it: the file, or with --match the file aligned.
template <class T>
std::unique_ptr<FrameSource<T>> SecondSource(const Pair& pair) {
  if constexpr (std::is_floating_point_v<T>) {
    if (pair.match != nullptr)
      return std::make_unique<AlignedSource<T>>(pair.inputs[1], pair.match->alignment,
                                                pair.block);
  }
  return std::make_unique<FileSource<T>>(pair.inputs[1], pair.type);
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
  FileSource<T> source0(pair.inputs[0], pair.type);
  const std::unique_ptr<FrameSource<T>> source1 = SecondSource<T>(pair);
  summary->stats = NullStats(channels, pair.type, pair.options.sum);
  if (pair.match != nullptr) {
    summary->stats.Restrict(pair.match->comparedBegin, pair.match->comparedEnd);
    if (timeline != nullptr)
      timeline->Restrict(pair.match->comparedBegin, pair.match->comparedEnd);
  }
  // --spectrum: the spectra and the loudness of each signal, over the frames
  // compared, each in a thread of its own beside the block loop.
  std::vector<std::unique_ptr<SpectrumAnalysis>> spectra;  // one per channel
  std::unique_ptr<LoudnessMeter> meters[3];
  std::unique_ptr<BlockWorkers<T>> workers;
  if (pair.options.spectrum) {
    const int64_t begin = pair.match != nullptr ? pair.match->comparedBegin : 0;
    const int64_t end = pair.match != nullptr ? pair.match->comparedEnd : pair.total;
    const int rate = pair.inputs[0]->info().samplerate;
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
    loop.Run(&source0, source1.get(), pair.total, sinks, &summary->stats, timeline,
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
  int64_t total;                   // the frames processed
};

// Checks that the inputs fit together as the options ask (sample formats,
// rates, channels, lengths) and picks the type processed and the frames.
// Fails with kExitUnsuitable.
Plan PlanInputs(const ProcessOptions& options, InputFile* in0, InputFile* in1) {
  InputFile* inputs[2] = {in0, in1};
  const SampleFormat* formats[2] = {FormatOfFile(in0->info().format),
                                    FormatOfFile(in1->info().format)};
  // --match reads both inputs in floating point, through libsndfile's
  // conversion from whatever they hold.
  if (!options.as && !options.match) {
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
  if (i0.samplerate != i1.samplerate)
    Fail(kExitUnsuitable, "the inputs differ in sample rate: " + n0 + " is " +
                              std::to_string(i0.samplerate) + " Hz, " + n1 + " is " +
                              std::to_string(i1.samplerate) + " Hz");
  if (i0.channels != i1.channels)
    Fail(kExitUnsuitable, "the inputs differ in channel count: " + n0 + " has " +
                              std::to_string(i0.channels) + ", " + n1 + " has " +
                              std::to_string(i1.channels));
  if (!options.as && !options.match && formats[0] != formats[1])
    Fail(kExitUnsuitable, std::string("the inputs differ in sample format: ") + n0 + " is " +
                              formats[0]->name + ", " + n1 + " is " + formats[1]->name +
                              "; use --as TYPE to read both as one type");
  if (!options.match && i0.frames != i1.frames && !options.pad && !options.truncate)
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
  if (!options.match) {
    // IN0's format is one process runs, or --as names the type.
    const SampleType type = options.as ? *options.as : formats[0]->type;
    const int64_t total =
        options.truncate ? std::min(i0.frames, i1.frames) : std::max(i0.frames, i1.frames);
    return Plan{{formats[0], formats[1]}, type, total};
  }
  // Matched in 64-bit float when asked for or when both inputs hold it,
  // else in 32-bit float (also for formats process does not run otherwise);
  // along IN0's length.
  const bool bothDouble = formats[0] != nullptr && formats[1] != nullptr &&
                          formats[0]->type == SampleType::kF64 &&
                          formats[1]->type == SampleType::kF64;
  const SampleType type = options.as == SampleType::kF64 || (!options.as && bothDouble)
                              ? SampleType::kF64
                              : SampleType::kF32;
  if (i0.channels > MaxMatchChannels())
    Fail(kExitUnsuitable, "--match takes at most " + std::to_string(MaxMatchChannels()) +
                              " channels (its resampler's limit); " + n0 + " has " +
                              std::to_string(i0.channels));
  for (int k = 0; k < 2; ++k)
    if (!inputs[k]->seekable())
      Fail(kExitUnsuitable, "--match reads " + inputs[k]->path() +
                                " more than once, and it cannot be read again (a pipe?)");
  return Plan{{formats[0], formats[1]}, type, i0.frames};
}

// The paths of the outputs: OUT (output 2), then with --outputs outputs 0
// and 1 in that folder, named after OUT. Fails with kExitOutput when
// --outputs is not a folder.
std::vector<std::string> OutputPaths(const ProcessOptions& options) {
  std::vector<std::string> outPaths = {options.out};
  if (!options.outputsDir.empty()) {
    if (KindOf(options.outputsDir) != PathKind::kDirectory)
      Fail(kExitOutput, "--outputs: " + options.outputsDir + " is not a folder");
    const std::string base = BaseName(options.out);
    const size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
    outPaths.push_back(options.outputsDir + "/" + stem + ".out0" + ext);
    outPaths.push_back(options.outputsDir + "/" + stem + ".out1" + ext);
  }
  return outPaths;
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

// Fails with kExitOutput when --plot or an output is an input, the plug-in,
// fxhost or a read-only file, when --plot is an output, or when two outputs
// are the same file.
void CheckOutputsApart(const ProcessOptions& options, const std::vector<std::string>& outPaths) {
  if (!options.plot.empty()) {
    CheckReplaceable(options, "--plot ", options.plot);
    for (int j = 0; j < 2; ++j)
      if (SameFile(options.plot, options.in[j]))
        Fail(kExitOutput, "--plot " + options.plot + " is the input " + options.in[j] +
                              "; choose another path");
    for (const auto& path : outPaths)
      if (SameFile(options.plot, path))
        Fail(kExitOutput, "--plot " + options.plot + " is the output " + path +
                              "; choose another path");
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

// The outputs' format: IN0's container and byte order, the sample format
// processed. Fails with kExitOutput when libsndfile cannot write it.
SF_INFO OutputInfo(const SF_INFO& i0, SampleType type) {
  SF_INFO outInfo{};
  outInfo.samplerate = i0.samplerate;
  outInfo.channels = i0.channels;
  outInfo.format = (i0.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_ENDMASK)) | FormatOf(type).subformat;
  if (!sf_format_check(&outInfo))
    Fail(kExitOutput,
         "libsndfile cannot write " + ContainerName(i0.format) + " with " + FormatOf(type).name);
  return outInfo;
}

// What the summary says before anything is processed.
void DescribePair(const ProcessOptions& options, const InputFile& in0, const InputFile& in1,
                  const Plan& plan, PairSummary* summary) {
  const SF_INFO& i0 = in0.info();
  const SF_INFO& i1 = in1.info();
  summary->in[0] = in0.path();
  summary->in[1] = in1.path();
  summary->out = options.out;
  summary->sum = options.sum;
  summary->channels = i0.channels;
  summary->sampleRate = i0.samplerate;
  summary->type = plan.type;
  summary->as = options.as;
  summary->inFormat[0] = plan.formats[0] != nullptr ? plan.formats[0]->name : SubformatName(i0.format);
  summary->inFormat[1] = plan.formats[1] != nullptr ? plan.formats[1]->name : SubformatName(i1.format);
  summary->container = ContainerName(i0.format);
  summary->frames = plan.total;
  summary->inFrames[0] = i0.frames;
  summary->inFrames[1] = i1.frames;
  summary->padded = options.pad;
  summary->failAboveDbfs = options.failAboveDbfs;
  summary->plot = options.plot;
}

// --match: matches IN1 to IN0 into the summary, which shapes how IN1 is fed
// to the plug-in, and leaves IN0 at its start.
void MatchSecondInput(const ProcessOptions& options, InputFile* in0, InputFile* in1,
                      PairSummary* summary) {
  MatchOptions matchOptions;
  matchOptions.maxOffsetMs = options.maxOffsetMs;
  matchOptions.drift = options.drift;
  summary->match = MatchInputs(in0, in1, matchOptions);
  summary->matched = true;
  summary->drift = options.drift;
  summary->maxOffsetMs = options.maxOffsetMs;
  in0->Seek(0);
}

// Once the outputs are complete: the verdict, and the picture (with --plot)
// before output 2 is put in place.
void FinishOutputs(const ProcessOptions& options, const LevelTimeline* timeline,
                   PairSummary* summary) {
  summary->verdict = summary->stats.Result();
  if (!options.sum && options.failAboveDbfs)
    summary->failedThreshold = ToDecibels(summary->verdict.largest) > *options.failAboveDbfs;
  if (timeline != nullptr) {
    std::string reason;
    if (!WriteWholeFile(options.plot, NullPlotSvg(*summary, *timeline), &reason))
      Fail(kExitOutput, "cannot write " + options.plot + ": " + reason);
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
// difference above --fail-above.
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
}

// One pair from the open plug-in and inputs to its status; throws Failure.
void RunOpen(const ProcessOptions& options, const Library& library, const CallFaults& faults,
             InputFile& in0, InputFile& in1, const PairHooks& hooks, PairResult* result) {
  const Plan plan = PlanInputs(options, &in0, &in1);
  const std::vector<std::string> outPaths = OutputPaths(options);
  CheckOutputsApart(options, outPaths);
  const SF_INFO outInfo = OutputInfo(in0.info(), plan.type);
  PairSummary& summary = result->summary;
  DescribePair(options, in0, in1, plan, &summary);
  if (options.match) MatchSecondInput(options, &in0, &in1, &summary);

  std::unique_ptr<LevelTimeline> timeline;
  if (!options.plot.empty())
    timeline = std::make_unique<LevelTimeline>(in0.info().channels, plan.total);
  // No block is longer than the frames processed: the buffers are sized by
  // the files, not by a --block far beyond their length.
  const long block = static_cast<long>(std::clamp<int64_t>(plan.total, 1, options.block));
  const Pair pair{options,    library, faults,   {&in0, &in1}, plan.type,
                  plan.total, block,   outPaths, outInfo,      summary.matched ? &summary.match : nullptr};
  RunInType(pair, hooks, &summary, timeline.get(),
            [&] { FinishOutputs(options, timeline.get(), &summary); });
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
