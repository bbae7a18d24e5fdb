// fxhost process: the command line of the null test of two renders, and
// what it prints.
#include "process/process_command.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/cli.h"
#include "common/console.h"
#include "common/progress.h"
#include "host/subprocess.h"
#include "process/files/audio_files.h"
#include "process/files/file_ops.h"
#include "process/folders/process_folders.h"
#include "process/pair/process_options.h"
#include "process/pair/process_pair.h"

namespace fxhost {

const char kProcessHelp[] =
    "Usage: fxhost process PLUGIN IN0 IN1 -o OUT [--add] [--block N] [--outputs DIR]\n"
    "                      [--pad | --truncate] [--as TYPE] [--fail-above DBFS]\n"
    "                      [--json] [--match [--drift] [--max-offset MS]]\n"
    "                      [--plot FILE.svg]\n"
    "       fxhost process PLUGIN DIR0 DIR1 -o OUTDIR [--jobs N] [--ignore-missing]\n"
    "                      [the options above]\n"
    "\n"
    "Runs the plug-in on two audio files and writes its output 2 to OUT: IN0 - IN1\n"
    "(the null test of two renders: silence means they are identical), or with\n"
    "--add IN0 + IN1. Integer samples saturate at the limits of their type.\n"
    "\n"
    "The inputs must have the same sample rate and channel count, and the same\n"
    "sample format unless --as is given: one of 8-bit unsigned PCM, 16-bit PCM,\n"
    "24-bit PCM, 32-bit PCM, 32-bit float, 64-bit float, in any container\n"
    "libsndfile reads (WAV, AIFF, FLAC, ...). 24-bit PCM runs in the plug-in's\n"
    "32-bit pin type, each sample left-justified (shifted up by 8 bits), so that\n"
    "results saturate at the 24-bit limits; it is written as 24-bit PCM. fxhost\n"
    "sets the plug-in's \"Pin Type\" and \"Add Output\" properties to match, streams\n"
    "the files block by block in constant memory, and uses one plug-in instance\n"
    "per channel. Outputs are written in IN0's file format and sample rate, to a\n"
    "temporary file in the destination folder that is renamed over OUT only when\n"
    "complete: a failed run leaves no partial file and an existing OUT untouched.\n"
    "An OUT that is a device or a FIFO (/dev/null, NUL) is written into directly;\n"
    "libsndfile writes WAV, AIFF and most containers only to seekable files, so a\n"
    "FIFO takes only formats such as AU or raw.\n"
    "\n"
    "It then prints a summary of output 2: peak and RMS level in dBFS (full scale\n"
    "is 1.0 for float, 2^(bits-1) for PCM; RMS is not sine-corrected), per channel\n"
    "as well when there are several, and in difference mode the null-test\n"
    "verdict: bit-identical, or the largest difference in dBFS and the first frame\n"
    "(counted from 0) and channel (counted from 1) where the inputs differ, the\n"
    "earliest frame over all channels. fxhost also checks every sample the\n"
    "plug-in produced against the result it computes itself.\n"
    "\n"
    "Options:\n"
    "  -o OUT          the output file (required); must not be an input\n"
    "  --add           sum mode: output 2 = IN0 + IN1\n"
    "  --block N       frames per block, 1 to 1048576; default 4096\n"
    "  --outputs DIR   also write outputs 0 and 1 (the plug-in's copies of IN0 and\n"
    "                  IN1) to DIR/NAME.out0.EXT and DIR/NAME.out1.EXT, where\n"
    "                  NAME.EXT is OUT's file name\n"
    "  --pad           inputs of different lengths: extend the shorter one with\n"
    "                  silence to the longer one's length\n"
    "  --truncate      inputs of different lengths: stop at the shorter one's end\n"
    "  --as TYPE       read both inputs as TYPE (u8, s16, s24, s32, f32, f64),\n"
    "                  run the plug-in in that type and write the outputs in it,\n"
    "                  so that renders in two formats can be null-tested\n"
    "  --fail-above DBFS  exit with status 8 when the largest difference between\n"
    "                  the inputs is above DBFS (e.g. -96); difference mode only\n"
    "  --json          print the summary as one JSON object instead of text\n"
    "  --jobs N        folders: run N pairs at once; default: one per processor\n"
    "  --ignore-missing  folders: a file in one folder only does not fail the run\n"
    "  --match         match IN1 to IN0 before the difference: time offset and\n"
    "                  gain (see below); difference mode only\n"
    "  --drift         with --match: also match the clock drift\n"
    "  --max-offset MS with --match: search the offset within +-MS milliseconds,\n"
    "                  up to 60000; default 500\n"
    "  --plot FILE.svg draw the null over time: per channel the short-time RMS and\n"
    "                  peak of output 2 in dBFS, the inputs' RMS for scale, and\n"
    "                  with --match the offset found along the files\n"
    "Without --pad or --truncate (or --match), inputs of different lengths are\n"
    "refused.\n"
    "\n"
    "--as reads a file already in TYPE exactly and converts any other. To f32\n"
    "or f64 libsndfile converts: integers are divided by 2^(bits-1), so that full\n"
    "scale is 1.0. To an integer type, libsndfile reads the value on that scale\n"
    "and fxhost multiplies it by 2^(bits-1) of TYPE, rounds to the nearest (ties\n"
    "to even) and clips at TYPE's limits: float beyond full scale clips, and\n"
    "wider integers are rounded (libsndfile's own float-to-integer reading does\n"
    "not scale, so a float file would read as -1, 0 and 1).\n"
    "\n"
    "--match: two renders of the same material seldom line up sample for\n"
    "sample. fxhost first finds how IN1 differs from IN0: the time offset of IN1,\n"
    "to a fraction of a frame, within +-MS (--max-offset), by cross-correlation;\n"
    "the gain per channel that leaves the least residual; and with --drift the\n"
    "clock drift in ppm, from the offset at points along the files. It analyses\n"
    "up to 16 windows of 65536 frames of IN0 (1.4 s at 48 kHz), spread over it,\n"
    "each against IN1 +-MS around it: memory grows with the window, --max-offset\n"
    "and the channel count, not with the length of the files (about 12 MB for\n"
    "stereo at 48 kHz with the default --max-offset). Then it feeds the plug-in\n"
    "IN0 as it is and IN1 delayed, scaled and resampled by what it found, so that\n"
    "output 2 is the matched residual: an offset of whole frames without drift is\n"
    "a plain shift, anything else goes through libsamplerate's best sinc\n"
    "converter. Channels share one offset and drift; the gain is per channel.\n"
    "Both inputs are read in floating point, whatever their sample formats and\n"
    "lengths; the plug-in runs in 32-bit float (64-bit float with --as f64, or\n"
    "when both inputs are 64-bit float), and output 2, IN0's length, is written\n"
    "so. The levels, the verdict and --fail-above cover the frames where the\n"
    "matched inputs overlap, less the resampler's reach at IN1's ends (160\n"
    "frames). The summary adds the offset in frames and ms (positive: IN1 is\n"
    "later), the gain, the drift (positive: IN1 has more frames, its clock runs\n"
    "fast), the residual RMS and the null depth: IN0's RMS over the residual's,\n"
    "in dB. Where matching cannot work (silence, IN1 unlike IN0 or offset by\n"
    "more than --max-offset, a periodic signal with no single offset, offsets\n"
    "that disagree along the files) fxhost says why and exits with status 5.\n"
    "The inputs must be files fxhost can read twice (not pipes).\n"
    "\n"
    "8-bit unsigned samples are mixed as unsigned numbers, as the plug-in does:\n"
    "a difference below 0 gives 0, which a player reads as full-scale negative.\n"
    "\n"
    "The JSON object has: \"mode\"; \"inputs\" (path, sample format, frames of\n"
    "each); \"output\"; \"format\" (channels, sample rate, the sample format\n"
    "processed, \"as\", container, frames, seconds, lengths); \"match\" (null\n"
    "without --match: \"offset_frames\", \"offset_ms\", \"gain_db\", \"drift_ppm\"\n"
    "(null without --drift), \"residual_rms_dbfs\", \"null_depth_db\", whether IN1\n"
    "was resampled, the frames compared, the points measured and per channel its\n"
    "gain, residual and null depth); \"output2\" (peak and\n"
    "RMS in dBFS, NaN and full-scale sample counts, and per channel its levels,\n"
    "whether the inputs are identical, the first frame and the largest difference\n"
    "where they differ); \"verdict\" (null with --add: whether the inputs are\n"
    "identical, the first difference as frame, seconds and channel, the largest\n"
    "difference in dBFS, the threshold and whether it passed); \"plugin_mismatches\";\n"
    "\"exit_status\". A level in dBFS is null for -inf (silence) and \"+inf\" when\n"
    "infinite (a NaN against a number).\n"
    "\n"
    "Two folders, DIR0 and DIR1: the pairs are the audio files with the same path\n"
    "relative to each, in the folders and below (names ending in .wav, .wave,\n"
    ".bwf, .rf64, .w64, .aif, .aiff, .aifc, .au, .snd, .caf, .flac, .ogg or .oga,\n"
    "in any case; names that start with a dot are skipped). Every pair is run as\n"
    "above with all the options given, in a run of fxhost of its own (with its\n"
    "own plug-in instances: a crash fails that pair only), --jobs pairs at once.\n"
    "Its output 2 goes to the same relative path under OUTDIR, and with --outputs\n"
    "DIR its outputs 0 and 1 to the same relative folder under DIR; both folders\n"
    "are made if missing and must not lie inside DIR0 or DIR1. A file in one\n"
    "folder only is reported as missing. When stderr is a terminal, a progress\n"
    "bar shows the pairs done, the bytes of input processed and the time left.\n"
    "At the end a table has one line a pair, worst first (error, missing, FAILED\n"
    "from the largest difference down, passed, identical; then by path): the\n"
    "verdict, the largest difference, the first difference, and the path with\n"
    "the reason of an error. With --json, one JSON object instead: \"mode\",\n"
    "\"inputs\" (the folders), \"output\", \"jobs\", \"pairs\" (in path order:\n"
    "\"path\", \"verdict\", \"exit_status\" of the pair's run, \"reason\", and\n"
    "\"summary\", the pair's JSON summary as above), \"counts\" (of each verdict),\n"
    "\"ignore_missing\", \"interrupted\" and \"exit_status\". Ctrl-C stops starting\n"
    "pairs: the pairs in flight are stopped (fxhost passes the interruption on\n"
    "to them) and remove their partial outputs, but one whose outputs are\n"
    "complete finishes, and the table of the pairs done is printed before\n"
    "fxhost ends by the signal.\n"
    "\n"
    "Exit status: 0 done (and with --fail-above: not above it); 2 usage error, or\n"
    "a --block whose buffers do not fit in memory; 3 plug-in cannot be loaded or\n"
    "driven; 4 an input is missing, unreadable or not audio; 5 inputs in an\n"
    "unsupported format or not matching (--match: nothing that matches IN1 to\n"
    "IN0 was found); 6 an output cannot be written or names\n"
    "an input; 7 the plug-in's output differs from fxhost's own result (the\n"
    "output is written all the same); 8 the largest difference is above\n"
    "--fail-above (the output is written all the same). Interrupted by a signal\n"
    "(Ctrl-C), fxhost removes its temporary files and ends by that signal.\n"
    "With two folders: 0 every pair passed (bit-identical, or with --fail-above\n"
    "not above it); 8 a pair failed, or a file is missing without\n"
    "--ignore-missing; 9 a pair could not be processed (the table says why: an\n"
    "unreadable or unsuitable file, a crash, any status from 2 to 7 of its run);\n"
    "before any pair runs, 2 for the command line, 3 for the plug-in, 4 for a\n"
    "folder that cannot be read or holds no audio file, 6 for an output folder\n"
    "that cannot be made or lies inside an input folder.\n";

namespace {

int Usage(const std::string& message) {
  PrintError("process: " + message);
  return kExitUsage;
}

// A finite decimal number (a level in dBFS, a time in ms).
bool ParseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

// The options of both forms: one pair, and two folders (whose runs of each
// pair take all but the folder run's own).
const std::vector<OptionDef> kOptions = {
    {"-o", true},          {"--output", true},     {"--add", false},
    {"--block", true},     {"--outputs", true},    {"--pad", false},
    {"--truncate", false}, {"--as", true},         {"--fail-above", true},
    {"--json", false},     {"--match", false},     {"--drift", false},
    {"--max-offset", true}, {"--plot", true},
    {"--jobs", true},      {"--ignore-missing", false},
    {"--help", false},     {kFolderChildOption, false}};

// Reads the options of one pair's run into *options; a usage status if one
// is wrong, else kExitOk.
int ReadPairOptions(const ParsedArgs& parsed, ProcessOptions* options) {
  options->plugin = parsed.positional[0];
  options->in[0] = parsed.positional[1];
  options->in[1] = parsed.positional[2];
  options->out = parsed.Has("-o") ? parsed.Get("-o") : parsed.Get("--output");
  if (options->out.empty()) return Usage("the output file is missing: -o OUT");
  options->sum = parsed.Has("--add");
  options->pad = parsed.Has("--pad");
  options->truncate = parsed.Has("--truncate");
  if (options->pad && options->truncate) return Usage("--pad and --truncate exclude each other");
  if (parsed.Has("--block") && !ParseInt(parsed.Get("--block"), 1, 1 << 20, &options->block))
    return Usage("--block needs a number of frames from 1 to 1048576");
  if (parsed.Has("--outputs")) {
    options->outputsDir = parsed.Get("--outputs");
    if (options->outputsDir.empty()) return Usage("--outputs needs a folder");
  }
  if (parsed.Has("--as")) {
    const SampleFormat* format = FormatByOption(parsed.Get("--as"));
    if (format == nullptr)
      return Usage("--as needs a sample type: " + FormatOptionList() + "; not '" +
                   parsed.Get("--as") + "'");
    options->as = format->type;
  }
  if (parsed.Has("--fail-above")) {
    double threshold = 0;
    if (!ParseNumber(parsed.Get("--fail-above"), &threshold))
      return Usage("--fail-above needs a level in dBFS, such as -96");
    if (options->sum) return Usage("--fail-above judges the null test; it does not go with --add");
    options->failAboveDbfs = threshold;
  }
  options->match = parsed.Has("--match");
  options->drift = parsed.Has("--drift");
  if (options->drift && !options->match) return Usage("--drift goes with --match");
  if (parsed.Has("--max-offset")) {
    if (!options->match) return Usage("--max-offset goes with --match");
    double ms = 0;
    if (!ParseNumber(parsed.Get("--max-offset"), &ms) || !(ms > 0) || ms > 60000)
      return Usage("--max-offset needs a time in milliseconds, more than 0 and up to 60000");
    options->maxOffsetMs = ms;
  }
  if (options->match) {
    if (options->sum) return Usage("--match matches the inputs for the null test; it does not go with --add");
    if (options->pad || options->truncate)
      return Usage("--match compares the inputs where they overlap once matched; --pad and "
                   "--truncate do not go with it");
    if (options->as && *options->as != SampleType::kF32 && *options->as != SampleType::kF64)
      return Usage("--match runs the plug-in in floating point: --as f32 or f64 only");
  }
  if (parsed.Has("--plot")) {
    options->plot = parsed.Get("--plot");
    if (options->plot.empty()) return Usage("--plot needs a file name");
    if (options->sum) return Usage("--plot draws the null test; it does not go with --add");
  }
  return kExitOk;
}

int FolderCommand(const ParsedArgs& parsed, const ProcessOptions& options) {
  if (parsed.Has(kFolderChildOption)) return Usage("a pair of a folder run is a pair of files");
  FolderOptions folder;
  long jobs = 0;
  if (parsed.Has("--jobs") && !ParseInt(parsed.Get("--jobs"), 1, 1024, &jobs))
    return Usage("--jobs needs a number of pairs at once, from 1 to 1024");
  folder.jobs = static_cast<int>(jobs);
  folder.ignoreMissing = parsed.Has("--ignore-missing");
  folder.json = parsed.Has("--json");
  std::vector<GivenOption> given;
  for (const auto& option : parsed.options) {
    GivenOption g;
    g.name = option.first;
    g.value = option.second;
    for (const auto& def : kOptions)
      if (option.first == def.name) g.takesValue = def.takesValue;
    given.push_back(g);
  }
  return ProcessFolders(options, given, folder);
}

}  // namespace

int ProcessCommand(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  std::string error;
  if (!ParseArgs(args, kOptions, &parsed, &error))
    return Usage(error + " (see fxhost process --help)");
  if (parsed.Has("--help")) {
    std::fputs(kProcessHelp, stdout);
    return kExitOk;
  }
  if (parsed.positional.size() != 3) return Usage("expected PLUGIN IN0 IN1 (see fxhost process --help)");
  ProcessOptions options;
  const int status = ReadPairOptions(parsed, &options);
  if (status != kExitOk) return status;
  // Two folders: every pair in them. (A folder and a file is one pair, of
  // which the folder cannot be read.)
  if (KindOf(options.in[0]) == PathKind::kDirectory && KindOf(options.in[1]) == PathKind::kDirectory)
    return FolderCommand(parsed, options);
  if (parsed.Has("--jobs") || parsed.Has("--ignore-missing"))
    return Usage("--jobs and --ignore-missing go with two folders");

  // The child of a folder run: the summary as JSON, progress as lines
  // before it, a few a second, and a crash ends it with its code.
  const bool child = parsed.Has(kFolderChildOption);
  const bool json = parsed.Has("--json") || child;
  ProgressBar bar;
  PairHooks hooks;
  auto reported = std::chrono::steady_clock::now();
  // The child of a folder run stops when the run asks it to, as on Ctrl-C;
  // once its outputs are complete it finishes even if interrupted: the run
  // lists every pair whose outputs are in place.
  if (child) WatchStopRequest(InterruptRun);
  if (child) hooks.beforeCommit = [] { HoldInterrupts(); };
  if (child)
    hooks.progress = [&reported](int64_t done, int64_t total) {
      const auto now = std::chrono::steady_clock::now();
      if (now - reported < std::chrono::milliseconds(200)) return;
      reported = now;
      std::printf("progress %lld %lld\n", static_cast<long long>(done),
                  static_cast<long long>(total));
      std::fflush(stdout);
    };
  else
    hooks.progress = [&bar](int64_t done, int64_t total) { bar.Update(done, total); };
  const PairResult result = ProcessPair(options, hooks);
  bar.Clear();
  if (result.summarised)
    WriteText(stdout, json ? JsonSummary(result.summary) : TextSummary(result.summary));
  if (!result.error.empty()) PrintError(result.error);
  return result.status;
}

}  // namespace fxhost
