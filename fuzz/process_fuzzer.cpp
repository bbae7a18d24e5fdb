// What fxhost process reads, mutated: an audio file of any container and
// sample format, held in memory and read through libsndfile's virtual I/O,
// goes through the same path as `fxhost process` from the moment its inputs
// are open (the checks of the pair, --match's analysis, the block loop with
// the plug-in, the figures, the --plot picture and the outputs, which go to
// the null device). The plug-in is the effect itself, linked in and called
// through fxhost's checked calls.
//
// An input is two bytes of options and the file:
//   byte 0: bit 0 --match, bit 1 --plot, bit 2 --add, bit 3 --spectrum,
//           bits 4-6 --as (0: none, 1-6: u8 s16 s24 s32 f32 f64),
//           bit 7 --drift (with --match)
//   byte 1: --block, one of eight sizes (bits 0-2), --fail-above -100
//           (bit 3), --format (bits 4-6 as --as: the outputs' raw-byte and
//           converted writing), --start 3f (bit 7)
//   the rest: the file, both IN0 and IN1 (--pad).
// Every pair must end in a status and, when it fails, a message; the
// plug-in's results must be fxhost's own (status 7 is a finding), and a
// crash, a hang, a leak or undefined behaviour is one too.
//
// Files whose header promises more than 65,536 samples, and --match or
// --spectrum at sample rates whose analysis windows or loudness meters
// would take more than tens of megabytes, are read no further than their
// header: what is slow or large there is the work asked for, not a fault.
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/cli.h"
#include "host/library.h"
#include "plugin/exports.h"
#include "process/figures/loudness.h"
#include "process/files/audio_files.h"
#include "process/pair/process_pair.h"

namespace {

constexpr int64_t kMaxSamples = int64_t{1} << 16;
constexpr int kMaxMatchRate = 384000;
constexpr long kBlocks[8] = {1, 2, 7, 64, 333, 1024, 4096, 1048576};
const fxhost::SampleType kTypes[6] = {fxhost::SampleType::kU8,  fxhost::SampleType::kS16,
                                      fxhost::SampleType::kS24, fxhost::SampleType::kS32,
                                      fxhost::SampleType::kF32, fxhost::SampleType::kF64};

[[noreturn]] void Finding(const char* what, const fxhost::PairResult& result) {
  std::fprintf(stderr, "process_fuzzer: %s (status %d: %s)\n", what, result.status,
               result.error.c_str());
  std::abort();
}

const fxhost::Library& LinkedPlugin() {
  static fxhost::Library* library = [] {
    auto* linked = new fxhost::Library;
    linked->Adopt("the linked-in Diff", QXVELTDefProps, LoadEffect, UnLoadEffect);
    return linked;
  }();
  return *library;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const uint8_t more = data[1];
  const uint8_t* file = data + 2;
  const size_t fileSize = size - 2;

  fxhost::ProcessOptions options;
  options.plugin = "the linked-in Diff";
  options.in[0] = "IN0";
  options.in[1] = "IN1";
  options.out = "/dev/null";
  options.pad = true;
  options.match = (flags & 1) != 0;
  if ((flags & 2) != 0) options.plot = "/dev/null";
  options.sum = (flags & 4) != 0;
  options.spectrum = (flags & 8) != 0;
  options.fftLength = 256;
  const int as = (flags >> 4) & 7;
  if (as >= 1 && as <= 6) options.as = kTypes[as - 1];
  options.drift = options.match && (flags & 128) != 0;
  options.maxOffsetMs = 2;
  options.block = kBlocks[more & 7];
  // --spectrum hands every block to its threads: blocks of a few frames
  // would spend the fuzzer's time in that hand-over.
  if (options.spectrum && options.block < 256) options.block = 256;
  if ((more & 8) != 0) options.failAbove = {fxhost::Tolerance{-100.0, false}};
  const int format = (more >> 4) & 7;
  if (format >= 1 && format <= 6) options.format = kTypes[format - 1];
  if ((more & 128) != 0) options.start = fxhost::TimePoint{3, true};

  // The header alone first: what it promises decides whether the pair runs.
  {
    SF_INFO info{};
    fxhost::InputFile* probe = nullptr;
    try {
      probe = new fxhost::InputFile("IN0", file, fileSize);
      info = probe->info();
    } catch (const fxhost::Failure&) {
      delete probe;
      return 0;  // refused with a message: the same as process
    }
    delete probe;
    if (info.channels <= 0 || info.frames < 0 ||
        info.frames > kMaxSamples / static_cast<int64_t>(info.channels))
      return 0;
    if (options.match && info.samplerate > kMaxMatchRate) return 0;
    // fxhost lets --spectrum's loudness meters take half the memory; past
    // 64 MiB their pages alone (tens of channels at a megahertz) take the
    // fuzzer's time.
    if (options.spectrum &&
        3 * fxhost::LoudnessMeterBytes(info.channels, info.samplerate) > (uint64_t{1} << 26))
      return 0;
  }

  fxhost::PairResult result;
  try {
    fxhost::InputFile in0("IN0", file, fileSize);
    fxhost::InputFile in1("IN1", file, fileSize);
    result = fxhost::ProcessOpenPair(options, LinkedPlugin(), &in0, &in1);
  } catch (const fxhost::Failure&) {
    return 0;
  }
  if (result.status == fxhost::kExitWrongResult)
    Finding("the plug-in's results differ from fxhost's own", result);
  if (result.status != 0 && result.status != fxhost::kExitAboveThreshold && result.error.empty())
    Finding("a pair failed without a message", result);
  if (result.status == 0 && !result.summarised) Finding("a pair passed without a summary", result);
  return 0;
}
