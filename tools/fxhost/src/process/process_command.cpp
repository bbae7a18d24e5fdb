// fxhost process: the command line of the null test of two renders, and
// what it prints.
#include "process/process_command.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <cctype>
#include <climits>

#include "common/cli.h"
#include "common/console.h"
#include "common/options.h"
#include "common/progress.h"
#include "common/text_format.h"
#include "host/subprocess.h"
#include "process/files/audio_files.h"
#include "process/files/file_ops.h"
#include "process/folders/process_folders.h"
#include "process/html/html_report.h"
#include "process/html/run_report.h"
#include "process/pair/process_options.h"
#include "process/pair/process_pair.h"
#include "process/report/process_report.h"

namespace fxhost {

namespace {

// The usage forms: one pair of files, and two folders.
constexpr unsigned kFiles = 1u << 0;
// One bit for each usage form, so that a mask can be tested or combined. In the option table
// below, only --jobs and --ignore-missing carry this one. The options marked kFiles still matter
// to a folder run: ReadPairOptions reads them before ProcessCommand looks at whether the inputs
// are folders, and FolderCommand passes them on for each pair.
constexpr unsigned kFolders = 1u << 1;

// First of the two texts that ProcessCommandLine puts in its CommandLine. The figures in it (10
// ms, five stretches in the text, 100 in the JSON) are typed by hand, unlike the defaults in the
// option table that are taken from ProcessOptions, so a change to such a limit in the code has to
// be repeated here.
const char kAbout[] =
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
    "per channel. Outputs are written at IN0's sample rate in the container OUT's\n"
    "extension names (.wav, .flac, .aiff or .aif, .w64, .rf64, .caf, .au, in any\n"
    "case), else in IN0's, and in the sample format processed or --format's; a\n"
    "container that cannot hold that format is refused before anything runs. They\n"
    "go to a temporary file in the destination folder that is renamed over OUT\n"
    "only when complete: a failed run leaves no partial file and an existing OUT\n"
    "untouched. An OUT that is a device or a FIFO (/dev/null, NUL) is written into\n"
    "directly; libsndfile writes WAV, AIFF and most containers only to seekable\n"
    "files, so a FIFO takes only formats such as AU or raw.\n"
    "\n"
    "It then prints a summary of output 2: peak and RMS level in dBFS (full scale\n"
    "is 1.0 for float, 2^(bits-1) for PCM; RMS is not sine-corrected), per channel\n"
    "as well when there are several, and in difference mode the null-test\n"
    "verdict: bit-identical, or the largest difference in dBFS with the frame\n"
    "(counted from 0), time and channel (counted from 1) where it is, and the\n"
    "first frame and channel where the inputs differ, the earliest frame over all\n"
    "channels. With --fail-above it adds the first frame above the threshold and\n"
    "the stretches above it (runs closer than 10 ms taken as one: the first five\n"
    "in the text, up to 100 in the JSON, and their count). fxhost also checks\n"
    "every sample the plug-in produced against the result it computes itself.\n"
;

// Second text of the CommandLine, again with its figures typed by hand. The 1.4 s given for an
// analysis window is 65536 / 48000 = 1.365 s, rounded. The combinations of options that it rules
// out are enforced in ReadPairOptions, and the exit statuses listed at its end are the kExit
// values returned here and by the functions called, so the three have to be changed together.
const char kMore[] =
    "Without --pad or --truncate (or --match), inputs of different lengths are\n"
    "refused. --start and --end take a part of IN0's timeline, in seconds or in\n"
    "frames (72000f): only that part is processed, compared and written, and\n"
    "frames are still counted as IN0's.\n"
    "\n"
    "--as reads a file already in TYPE exactly and converts any other. To f32\n"
    "or f64 libsndfile converts: integers are divided by 2^(bits-1), so that full\n"
    "scale is 1.0. To an integer type, libsndfile reads the value on that scale\n"
    "and fxhost multiplies it by 2^(bits-1) of TYPE, rounds to the nearest (ties\n"
    "to even) and clips at TYPE's limits: float beyond full scale clips, and\n"
    "wider integers are rounded (libsndfile's own float-to-integer reading does\n"
    "not scale, so a float file would read as -1, 0 and 1). The samples clipped\n"
    "so are counted for each input, and where the values before clipping differ\n"
    "the null test counts their difference before clipping: inputs that clipping\n"
    "made equal are never bit-identical.\n"
    "\n"
    "Thresholds: --fail-above takes a level in dBFS (-96), a number of LSB of the\n"
    "sample format compared (1lsb: of the type processed when it is PCM; with\n"
    "--match or --as f32, of the coarser PCM input, else of the float type: 2^-24\n"
    "for f32), or one value per channel separated by commas. A positive dBFS\n"
    "level draws a warning. --min-null-depth DB fails a pair whose null depth\n"
    "(IN0's RMS over output 2's, in dB) is below DB. The summary says which\n"
    "threshold failed, on which channel.\n"
    "\n"
    "--match: two renders of the same material seldom line up sample for\n"
    "sample. fxhost first finds how IN1 differs from IN0: the time offset of IN1,\n"
    "to a fraction of a frame, within +-MS (--max-offset), by cross-correlation;\n"
    "the gain per channel that leaves the least residual; its polarity (an\n"
    "inverted IN1 is matched so, \"IN1 inverted\"); and with --drift the clock\n"
    "drift in ppm, from the offset at points along the files. An IN1 at another\n"
    "sample rate is read resampled to IN0's. It analyses up to 16 windows of\n"
    "65536 frames of IN0 (1.4 s at 48 kHz), spread over it (over --start to\n"
    "--end), each against IN1 +-MS around it: memory grows with the window,\n"
    "--max-offset and the channel count, not with the length of the files (about\n"
    "12 MB for stereo at 48 kHz with the default --max-offset). Then it feeds the\n"
    "plug-in IN0 as it is and IN1 delayed, scaled and resampled by what it found,\n"
    "so that output 2 is the matched residual: an offset of whole frames without\n"
    "drift is a plain shift, anything else goes through a windowed-sinc filter of\n"
    "256 taps in double precision (about -150 dB below the signal up to 0.46 of\n"
    "the rate); an IN1 at another rate goes through libsamplerate's best sinc\n"
    "converter, whose cutoff follows the ratio. Channels share one offset and\n"
    "drift; the gain is per channel.\n"
    "Both inputs are read in floating point, whatever their sample formats and\n"
    "lengths; the plug-in runs in 32-bit float (64-bit float with --as f64, or\n"
    "when both inputs are 64-bit float), and output 2, IN0's length, is written\n"
    "so. The levels, the verdict and the thresholds cover the frames compared:\n"
    "where IN1's frames lie on both sides of the point for the resampler's whole\n"
    "reach (160 frames, more when IN1 is read faster), and also within that reach\n"
    "of an end of IN1 where IN0 is silent beyond that end (so that a click at the\n"
    "start of a render is seen). The summary gives the frames not compared at\n"
    "each end. After --match the first difference is the first frame above\n"
    "--fail-above, or without it above the match's residual floor (the\n"
    "analysis's residual RMS + 20 dB; for a plain shift without gain, any\n"
    "difference), which the summary states. It adds the offset in frames of IN0\n"
    "and ms (positive: IN1 is later), the gain, the drift (positive: IN1 has more\n"
    "frames, its clock runs fast), the residual RMS and the null depth. Where\n"
    "matching cannot work (silence, IN1 unlike IN0 or offset by more than\n"
    "--max-offset, a periodic signal with no single offset, offsets that disagree\n"
    "along the files) fxhost says why and exits with status 5. The inputs must be\n"
    "files fxhost can read twice (not pipes).\n"
    "\n"
    "Known corrections: --offset, --gain, --drift PPM and --invert apply values\n"
    "known beforehand, and --match-from RUN.json those of an earlier run's JSON\n"
    "summary, to IN1 as --match would, without analysis (also at another sample\n"
    "rate).\n"
    "\n"
    "8-bit unsigned samples are mixed as unsigned numbers, as the plug-in does:\n"
    "a difference below 0 gives 0, which a player reads as full-scale negative.\n"
    "\n"
    "The JSON object has: \"mode\"; \"inputs\" (path, sample format, sample rate,\n"
    "frames and samples clipped on reading of each); \"output\"; \"format\"\n"
    "(channels, sample rate, the sample format processed, \"as\", container, the\n"
    "outputs' container and sample format and output 2's samples clipped on\n"
    "writing, frames, seconds, lengths); \"range\" (null without --start or --end);\n"
    "\"match\" (null without --match or known corrections: \"source\", \"from\",\n"
    "\"offset_frames\", \"offset_ms\", \"gain_db\", \"drift_ppm\" (null without drift),\n"
    "\"residual_rms_dbfs\", \"null_depth_db\", \"inverted\", whether IN1 was resampled,\n"
    "\"in1_sample_rate\", \"residual_floor_dbfs\", the frames compared and not\n"
    "compared at each end, the points measured and per channel its gain, residual\n"
    "and null depth); \"output2\" (peak and RMS in dBFS, NaN and full-scale sample\n"
    "counts, and per channel its levels, whether the inputs are identical, the\n"
    "first difference and the largest difference and its frame, and with\n"
    "--fail-above its threshold, first frame above it and samples above it);\n"
    "\"verdict\" (null with --add: whether the inputs are identical, the first\n"
    "difference as frame, seconds and channel, and what it is above, the largest\n"
    "difference in dBFS and where it is, the samples that differ only after\n"
    "clipping, the thresholds, the first frame above --fail-above, the samples\n"
    "and stretches above it, the checks that failed and whether it passed); with\n"
    "--spectrum \"spectrum\" (the FFT length, window and segments; per channel\n"
    "every 1/3-octave band's levels, gain, phase, coherence and null depth;\n"
    "output 2's A-weighted and band-limited RMS; the loudness of IN0, IN1 and\n"
    "output 2); \"plugin_mismatches\"; \"error\" when the plug-in's results were\n"
    "wrong; \"exit_status\". A level in dBFS is null for -inf (silence) and \"+inf\"\n"
    "when infinite (a NaN against a number). With --json an error is also one\n"
    "JSON object on stdout: \"mode\", \"inputs\", \"output\" (null where not known),\n"
    "\"error\" and \"exit_status\"; the message goes to stderr as ever.\n"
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
    "the reason of an error; its last line says what made the exit status and\n"
    "what did not. With --json, one JSON object instead: \"mode\", \"inputs\" (the\n"
    "folders), \"output\", \"jobs\", \"pairs\" (in path order: \"path\", \"verdict\",\n"
    "\"exit_status\" of the pair's run, \"reason\", and \"summary\", the pair's JSON\n"
    "summary as above), \"counts\" (of each verdict), \"ignore_missing\",\n"
    "\"interrupted\" and \"exit_status\". Ctrl-C stops starting pairs: the pairs in\n"
    "flight are stopped (fxhost passes the interruption on to them) and remove\n"
    "their partial outputs, but one whose outputs are complete finishes, and the\n"
    "table of the pairs done is printed before fxhost ends by the signal.\n"
    "\n"
    "--report FILE.html: one HTML file that holds everything it shows (its style,\n"
    "script and pictures; it needs no network and no other file), to open in a\n"
    "browser, mail or keep. It opens on the verdict and the run (options,\n"
    "plug-in, when and where it ran); for two folders the counts by verdict, the\n"
    "missing files, errors and crashes with their reasons, and the table of\n"
    "pairs worst first, which its script sorts by any column and filters by path\n"
    "and verdict. Each pair has a section: every field of its summary in words,\n"
    "the picture of --plot (drawn as the section comes into view) and relative\n"
    "links to its files. It is written like the outputs, through a temporary file\n"
    "renamed when complete, and is refused where an output may not go; for one\n"
    "pair it is also written when the pair cannot be processed (it says why).\n"
    "\n"
    "Exit status: 0 done: bit-identical, within the thresholds given, or --add; 2\n"
    "usage error, or a --block whose buffers do not fit in memory; 3 plug-in\n"
    "cannot be loaded or driven; 4 an input is missing, unreadable or not audio;\n"
    "5 inputs in an unsupported format or not matching (--match: nothing that\n"
    "matches IN1 to IN0 was found); 6 an output cannot be written or names an\n"
    "input; 7 the plug-in's output differs from fxhost's own result (the output\n"
    "is written all the same); 8 the null test failed: the inputs differ and no\n"
    "--fail-above or --min-null-depth is given, or one of them fails (the output\n"
    "is written all the same). Interrupted by a signal (Ctrl-C), fxhost removes\n"
    "its temporary files and ends by that signal. With two folders the same rule\n"
    "holds for each pair: 0 every pair passed (bit-identical, or within the\n"
    "thresholds); 8 a pair failed, or a file is missing without\n"
    "--ignore-missing; 9 a pair could not be processed (the table says why: an\n"
    "unreadable or unsuitable file, a crash, any status from 2 to 7 of its run);\n"
    "before any pair runs, 2 for the command line, 3 for the plug-in, 4 for a\n"
    "folder that cannot be read or holds no audio file, 6 for an output folder\n"
    "that cannot be made or lies inside an input folder.\n";

}  // namespace

// The one table from which ProcessCommand both parses the arguments and prints the help, so an
// option cannot be accepted without being in the table. Range, choice and non-empty checks stand
// here beside each option; rules between several options mostly stand in ReadPairOptions, which
// relies on the checks made here. The defaults of --block, --max-offset and --fft-length are read
// from a fresh ProcessOptions, so the help shows the values that really apply. The default of
// --band is typed text and has to be kept equal to bandLo and bandHi by hand.
const CommandLine& ProcessCommandLine() {
  // Built on the first call and kept until the program ends, so the reference returned stays
  // valid. Building it at that point rather than as a global also means that the functions it
  // calls, such as FormatOptions, do not run during static initialisation, when data they use in
  // another source file might not be ready.
  static const CommandLine line = {
      "process",
      {{"PLUGIN IN0 IN1", ""}, {"PLUGIN DIR0 DIR1 -o OUTDIR", "[the options above]"}},
      {
          Valued("-o", "OUT", "the output file (required); must not be an input")
              .Alias("--output")
              .Required()
              .In(kFiles),
          Switch("--add", "sum mode: output 2 = IN0 + IN1").In(kFiles),
          Valued("--block", "N", "frames per block")
              .Integer(1, 1 << 20, "a number of frames")
              .Default(std::to_string(ProcessOptions().block))
              .In(kFiles),
          Valued("--outputs", "DIR",
                 "also write outputs 0 and 1 (the plug-in's copies of IN0 and IN1) to "
                 "DIR/NAME.out0.EXT and DIR/NAME.out1.EXT, where NAME.EXT is OUT's file name")
              .NonEmpty("a folder")
              .In(kFiles),
          Switch("--pad",
                 "inputs of different lengths: extend the shorter one with silence to the "
                 "longer one's length")
              .Excludes("--truncate")
              .In(kFiles),
          Switch("--truncate", "inputs of different lengths: stop at the shorter one's end")
              .In(kFiles),
          Valued("--as", "TYPE",
                 "read both inputs as TYPE ({range}), run the plug-in in that type and write the "
                 "outputs in it, so that renders in two formats can be null-tested")
              .Choice(FormatOptions(), "a sample type: {range}")
              .In(kFiles),
          Valued("--format", "TYPE",
                 "write the outputs in TYPE ({range}) rather than in the type processed, each "
                 "sample rounded to the nearest and clipped: for a container that does not hold "
                 "the type processed, such as FLAC and float")
              .Choice(FormatOptions(), "a sample type: {range}")
              .In(kFiles),
          Valued("--start", "TIME",
                 "process from TIME of IN0 on, in seconds (1.5) or frames (72000f): the "
                 "comparison, the figures, --match's analysis and the outputs cover that part")
              .NonEmpty("a time in seconds, or frames with f, such as 1.5 or 72000f")
              .In(kFiles),
          Valued("--end", "TIME", "process up to TIME of IN0 (not included), as --start")
              .NonEmpty("a time in seconds, or frames with f, such as 1.5 or 72000f")
              .In(kFiles),
          Valued("--fail-above", "LEVEL",
                 "exit with status 8 when a difference between the inputs is above LEVEL: "
                 "dBFS (-96), LSB of the sample format compared (1lsb), or one per channel "
                 "separated by commas (-96,-90); difference mode only")
              .NonEmpty("a level in dBFS such as -96, a number of LSB such as 1lsb, or one per "
                        "channel separated by commas")
              .In(kFiles),
          Valued("--min-null-depth", "DB",
                 "exit with status 8 when the null depth (IN0's RMS over output 2's, in dB) "
                 "is below DB; difference mode only")
              .Number("a depth in dB, such as 60")
              .In(kFiles),
          Switch("--json", "print the summary as one JSON object instead of text").In(kFiles),
          Switch("--match",
                 "match IN1 to IN0 before the difference: time offset and gain (see below); "
                 "difference mode only")
              .In(kFiles),
          Switch("--drift",
                 "with --match: also match the clock drift; --drift PPM without --match: IN1's "
                 "clock runs PPM ppm fast, applied as it is")
              .OptionalNumber("[PPM]")
              .With("--match")
              .In(kFiles),
          Valued("--max-offset", "MS",
                 "with --match: search the offset within +-MS milliseconds, {range}")
              .Number(0, 60000, true, "a time in milliseconds, {range}")
              .Default(Format("%g", ProcessOptions().maxOffsetMs))
              .With("--match")
              .In(kFiles),
          Switch("--invert", "invert IN1's polarity before the difference, without matching")
              .In(kFiles),
          Valued("--offset", "FRAMES",
                 "IN1 is FRAMES frames of IN0 later (negative: earlier; a fraction is "
                 "resampled): a known offset, applied without matching")
              .Number("a number of frames, such as 137.25")
              .In(kFiles),
          Valued("--gain", "DB",
                 "apply DB dB of gain to IN1, one value or one per channel separated by commas, "
                 "without matching")
              .NonEmpty("a gain in dB, or one per channel separated by commas")
              .In(kFiles),
          Valued("--match-from", "RUN.json",
                 "apply the offset, gains, drift and polarity in the JSON summary of an earlier "
                 "run (--match --json) without matching")
              .NonEmpty("a file name")
              .In(kFiles),
          Valued(
              "--plot", "FILE.svg",
              "draw the null over time: per channel the short-time RMS and peak of output 2 in "
              "dBFS, the inputs' RMS for scale, and with --match the offset found along the files")
              .NonEmpty("a file name")
              .In(kFiles),
          Valued("--report", "FILE.html",
                 "write the run's report, one file to open in a browser (see below and "
                 "docs/report.md)")
              .NonEmpty("a file name")
              .In(kFiles),
          Switch("--spectrum",
                 "also what differs per frequency, and how loud: the spectra of IN0, IN1 and "
                 "output 2 in 1/3-octave bands, IN1's gain, phase and coherence against IN0 and "
                 "the null depth per band, output 2's A-weighted RMS and its RMS within --band, "
                 "and the loudness of all three (docs/spectrum.md)")
              .In(kFiles),
          Valued("--fft-length", "N", "with --spectrum: the FFT length, a power of two {range}")
              .Integer(256, 65536, "a power of two")
              .Default(std::to_string(ProcessOptions().fftLength))
              .With("--spectrum")
              .In(kFiles),
          Valued("--band", "LO-HI",
                 "with --spectrum: the band of output 2's band-limited RMS, in Hz, clipped at "
                 "Nyquist")
              .NonEmpty("LO-HI in Hz, 0 <= LO < HI, such as 20-20000")
              .Default("20-20000")
              .With("--spectrum")
              .In(kFiles),
          Valued("--jobs", "N", "folders: run N pairs at once")
              .Integer(1, 1024, "a number of pairs at once, {range}")
              .Default("one per processor")
              .In(kFolders),
          Switch("--ignore-missing", "folders: a file in one folder only does not fail the run")
              .In(kFolders),
          Switch(kFolderChildOption, "").Hidden(),
      },
      kAbout,
      kMore,
  };
  return line;
}

namespace {

// With --json, errors are JSON objects on stdout too (and the message on
// stderr as ever); what was known of the run goes with them.
struct ErrorOutput {
  // Set from a plain scan of the arguments before they are parsed, so that a failure of the parser
  // itself is reported as JSON too.
  bool json = false;
  // True for --add. Known only once parsing has succeeded; until then an error is reported with
  // the value false.
  bool sum = false;
  // IN0 and IN1 in that order, or the two folders. An entry stays empty when the argument was not
  // given or parsing failed before it was known.
  std::string in[2];
  std::string out;
};
// Shared by ProcessCommand, which fills it in step by step, and Usage, which reads it. Being
// global, it spares ReadPairOptions and FolderCommand from passing the run's details along with
// each message. It has to be filled in before the checks that may call Usage, or their JSON error
// lacks the names.
ErrorOutput g_errors;

// Reports a usage error and returns its status, so that a check can end with "return Usage(...)".
// ReadPairOptions depends on this value being different from kExitOk: that is how its caller tells
// a refused command line from a good one.
int Usage(const std::string& message) {
  PrintError("process: " + message);
  // Looks at g_errors and not at the parsed options, because one of the callers gets here when
  // there are none, after ParseArgs has failed.
  if (g_errors.json)
    WriteText(stdout, JsonError("process: " + message, kExitUsage, g_errors.sum, g_errors.in,
                                g_errors.out));
  return kExitUsage;
}

// "1.5" (seconds) or "72000f" (frames), not negative.
bool ParseTimePoint(const std::string& text, TimePoint* point) {
  // The last character alone decides the unit: "72000f" is frame 72000, while "72000" is 72000
  // seconds. The test for an empty text has to come first, since back() on an empty string is
  // undefined.
  point->frames = !text.empty() && (text.back() == 'f' || text.back() == 'F');
  const std::string number = point->frames ? text.substr(0, text.size() - 1) : text;
  long frames = 0;
  if (point->frames) {
    // Frames are read as an integer, so a fraction of a frame is not accepted, and the lower limit
    // of 0 keeps negative positions out.
    if (!ParseInt(number, 0, LONG_MAX, &frames)) return false;
    // Seconds and frames share one double field, told apart by point->frames. A double holds whole
    // numbers exactly up to 2^53, far beyond the frame count of any practical audio file.
    point->value = static_cast<double>(frames);
    return true;
  }
  // No range is passed to ParseNumber here, so the sign is tested afterwards. Written as ">= 0",
  // the test also fails for a NaN. On failure point may already have been changed; ReadPairOptions
  // then drops it.
  return ParseNumber(number, &point->value) && point->value >= 0;
}

// "-96", "1lsb", "0.5LSB", or a comma list of them.
bool ParseTolerances(const std::string& text, std::vector<Tolerance>* tolerances) {
  // Walks the list part by part: start is where the current part begins and comma where it ends.
  // For "-96,1lsb" the first comma is at 3, giving "-96" in dBFS; start becomes 4, and the rest,
  // "1lsb", gives 1 with lsb set. Parts are appended as they are read, so after a false result the
  // vector may hold the parts before the bad one.
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    Tolerance t;
    // More than three characters, so that at least one is left for the number once the unit is cut
    // off. A bare "lsb" keeps its letters and goes to ParseNumber as it is.
    if (part.size() > 3) {
      std::string unit = part.substr(part.size() - 3);
      // The cast to unsigned char is needed because tolower is undefined for negative values other
      // than EOF, which a plain char can hold for bytes above 127.
      for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (unit == "lsb") {
        t.lsb = true;
        part.resize(part.size() - 3);
      }
    }
    // A number of LSB is a size and has to be above 0, while a level in dBFS may have either sign:
    // "-96" is the usual case, and a positive one only draws the warning in ProcessCommand. The
    // form !(value > 0) refuses a NaN as well.
    if (!ParseNumber(part, &t.value) || (t.lsb && !(t.value > 0))) return false;
    tolerances->push_back(t);
    if (comma == std::string::npos) return true;
    // After a trailing comma start equals the length of the text. substr allows that position and
    // returns an empty part, so "-96," leads to one more call of ParseNumber, with an empty
    // string, instead of ending the list quietly.
    start = comma + 1;
  }
}

// Numbers separated by commas.
bool ParseNumbers(const std::string& text, std::vector<double>* values) {
  // The same walk as in ParseTolerances, without units and with no limit on the sign: "-1.5,0.25"
  // gives -1.5 and 0.25 in channel order. Here too the values before a bad part stay in the vector
  // when the result is false.
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    double value = 0;
    if (!ParseNumber(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                     &value))
      return false;
    values->push_back(value);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Reads the options of one pair's run into *options (the parser has checked
// each value against its range); a usage status if they do not go together,
// else kExitOk.
int ReadPairOptions(const ParsedArgs& parsed, ProcessOptions* options) {
  // Requires exactly three positional arguments, which ProcessCommand has checked before calling.
  // For a folder run in[0] and in[1] are the two folders and out is OUTDIR; this function does not
  // tell the two forms apart.
  options->plugin = parsed.positional[0];
  options->in[0] = parsed.positional[1];
  options->in[1] = parsed.positional[2];
  options->out = parsed.Get("-o");
  // Catches an empty value, as in -o "", which names no file although the option was given.
  if (options->out.empty()) return Usage("the output file is missing: -o OUT");
  options->sum = parsed.Has("--add");
  options->pad = parsed.Has("--pad");
  options->truncate = parsed.Has("--truncate");
  // Guarded by Has, as other options with a default are, so that the value set by ProcessOptions
  // stands when the option is not given. That is the same value the help prints.
  if (parsed.Has("--block")) options->block = parsed.Integer("--block");
  options->outputsDir = parsed.Get("--outputs");
  // The result of FormatByOption is used without a test for null. This relies on
  // Choice(FormatOptions(), ...) in the option table having refused other names during parsing, so
  // the two have to know the same names.
  if (parsed.Has("--as")) options->as = FormatByOption(parsed.Get("--as"))->type;
  if (parsed.Has("--format")) options->format = FormatByOption(parsed.Get("--format"))->type;
  for (const char* name : {"--start", "--end"}) {
    if (!parsed.Has(name)) continue;
    // A new point for each of the two names, copied into start or end only after it has parsed. An
    // option that was not given leaves its field unset, which is what the comparison below tests.
    TimePoint point;
    if (!ParseTimePoint(parsed.Get(name), &point))
      return Usage(std::string(name) + " needs a time in seconds, or frames with f, such as 1.5 "
                   "or 72000f; not '" + parsed.Get(name) + "'");
    (std::string(name) == "--start" ? options->start : options->end) = point;
  }
  // The two times can be compared here only when they have the same unit, since turning seconds
  // into frames needs a sample rate and no file has been opened yet. "--start 2 --end 2" is
  // refused, as the end is not included and the range would be empty; "--start 1.5 --end 72000f"
  // gets past this check, though at 48 kHz both are the same point.
  if (options->start && options->end && options->start->frames == options->end->frames &&
      !(options->end->value > options->start->value))
    return Usage("--end " + parsed.Get("--end") + " is not after --start " + parsed.Get("--start"));
  if (parsed.Has("--fail-above")) {
    if (options->sum) return Usage("--fail-above judges the null test; it does not go with --add");
    // The text is kept beside the parsed values so that messages, such as the warning in
    // ProcessCommand, can quote the threshold as it was typed.
    options->failAboveText = parsed.Get("--fail-above");
    if (!ParseTolerances(options->failAboveText, &options->failAbove))
      return Usage("--fail-above needs a level in dBFS, such as -96, a number of LSB, such as "
                   "1lsb, or one per channel separated by commas; not '" +
                   options->failAboveText + "'");
  }
  if (parsed.Has("--min-null-depth")) {
    if (options->sum)
      return Usage("--min-null-depth judges the null test; it does not go with --add");
    options->minNullDepthDb = parsed.Number("--min-null-depth");
  }
  options->match = parsed.Has("--match");
  // --drift has two meanings, told apart by its value. Alone, it asks --match to measure the drift
  // and sets options->drift. With a number, as in "--drift 20", it is a known correction of 20
  // ppm: options->drift stays false and the number goes into known.driftPpm further down.
  const std::string driftPpm = parsed.Get("--drift");
  options->drift = parsed.Has("--drift") && driftPpm.empty();
  if (parsed.Has("--max-offset")) options->maxOffsetMs = parsed.Number("--max-offset");
  // Known corrections, applied without matching.
  const bool given = parsed.Has("--offset") || parsed.Has("--gain") || !driftPpm.empty() ||
                     parsed.Has("--invert");
  if (given || parsed.Has("--match-from")) {
    // Corrections are either found or given, not both. Since "--drift 20" counts as given,
    // "--match --drift 20" is refused here, while "--match --drift" passes.
    if (options->match)
      return Usage("--match finds the offset, gain, drift and polarity itself; --offset, --gain, "
                   "--drift PPM, --invert and --match-from apply known ones instead of it");
    if (given && parsed.Has("--match-from"))
      return Usage("--match-from applies an earlier run's corrections; --offset, --gain, --drift "
                   "PPM and --invert do not go with it");
    // Collected in a local object and assigned to options->known as a whole at the end. The field
    // is thus set only when a correction was asked for and the values have parsed.
    KnownCorrections known;
    if (parsed.Has("--offset")) known.offsetFrames = parsed.Number("--offset");
    // The number of gains is not compared with the number of channels here, because the channel
    // count comes from the files, which have not been opened.
    if (parsed.Has("--gain") && !ParseNumbers(parsed.Get("--gain"), &known.gainsDb))
      return Usage("--gain needs a gain in dB, or one per channel separated by commas; not '" +
                   parsed.Get("--gain") + "'");
    if (!driftPpm.empty()) known.driftPpm = parsed.Number("--drift");
    known.invert = parsed.Has("--invert");
    // Only the name of the earlier run's file is stored; it is not read in this function. It is
    // empty when the corrections came from the other options, which the check above keeps from
    // being mixed with it.
    known.from = parsed.Get("--match-from");
    options->known = known;
  }
  // Has to come after both match and known are set, as the messages below choose between those two
  // cases. The rules in this block apply to found and to given corrections alike.
  if (options->aligned()) {
    const std::string what = options->match ? "--match" : "IN1's corrections";
    if (options->sum)
      return Usage(options->match ? "--match matches the inputs for the null test; it does not go "
                                    "with --add"
                                  : "IN1's corrections are for the null test; they do not go "
                                    "with --add");
    if (options->pad || options->truncate)
      return Usage(what + " compares the inputs where they overlap once matched; --pad and "
                   "--truncate do not go with it");
    // IN1 may be shifted by a fraction of a frame and scaled, which integer samples could not
    // carry without rounding. No --as at all is accepted; a given type has to be one of the two
    // floating-point ones.
    if (options->as && *options->as != SampleType::kF32 && *options->as != SampleType::kF64)
      return Usage(what + " runs the plug-in in floating point: --as f32 or f64 only");
  }
  // An empty name means that no picture was asked for, so the check against --add below tests the
  // name instead of Has.
  options->plot = parsed.Get("--plot");
  if (!options->plot.empty() && options->sum)
    return Usage("--plot draws the null test; it does not go with --add");
  options->spectrum = parsed.Has("--spectrum");
  if (options->spectrum && options->sum)
    return Usage("--spectrum analyses the null test; it does not go with --add");
  if (parsed.Has("--fft-length")) {
    const long n = parsed.Integer("--fft-length");
    // A power of two has a single bit set, and subtracting 1 clears it while setting all the bits
    // below. For 4096, 4096 & 4095 is 0; for 3000, 3000 & 2999 is 2992, so it is refused. Zero
    // would pass this test, but the range 256 to 65536 in the option table has already excluded
    // it.
    if ((n & (n - 1)) != 0) return Usage("--fft-length needs a power of two from 256 to 65536");
    options->fftLength = n;
  }
  if (parsed.Has("--band")) {
    const std::string band = parsed.Get("--band");
    // The search starts at index 1 so that a minus sign in front is not taken for the separator.
    // "20-20000" splits at index 2 into 20 and 20000; "-5-100" also splits at 2, giving -5, which
    // the test for lo < 0 then refuses with the proper message.
    const size_t dash = band.find('-', 1);
    double lo = 0, hi = 0;
    if (dash == std::string::npos || !ParseNumber(band.substr(0, dash), &lo) ||
        !ParseNumber(band.substr(dash + 1), &hi) || lo < 0 || !(hi > lo))
      return Usage("--band needs LO-HI in Hz, 0 <= LO < HI, such as 20-20000");
    // Written only after both numbers have passed, so bandLo and bandHi change together. Nyquist
    // plays no part here, since the sample rate is not known yet.
    options->bandLo = lo;
    options->bandHi = hi;
  }
  options->report = parsed.Get("--report");
  return kExitOk;
}

// The options as given, for the report: "--block 1024", "--add".
std::vector<std::string> OptionTexts(const ParsedArgs& parsed) {
  // Texts for a reader, not for a shell: values are joined with a space and not quoted, so a file
  // name with spaces could not be split again.
  std::vector<std::string> texts;
  for (const auto& option : parsed.given())
    texts.push_back(option.takesValue ? option.name + " " + option.value : option.name);
  return texts;
}

// Runs the two-folder form. Options reach the pairs in two shapes: as the checked ProcessOptions,
// and as the list from parsed.given(). ReadPairOptions has run already, so a combination that does
// not go together is refused once, before any pair is started.
int FolderCommand(const ParsedArgs& parsed, const std::vector<std::string>& args,
                  const ProcessOptions& options, std::time_t started) {
  // The hidden option marks a run that a folder run started for one pair. Refusing folders there
  // keeps such a child from starting a folder run, with children of its own.
  if (parsed.Has(kFolderChildOption)) return Usage("a pair of a folder run is a pair of files");
  FolderOptions folder;
  // The cast to int loses nothing, as the option table limits --jobs to 1 to 1024. Without the
  // option the field keeps the value FolderOptions gives it.
  if (parsed.Has("--jobs")) folder.jobs = static_cast<int>(parsed.Integer("--jobs"));
  folder.ignoreMissing = parsed.Has("--ignore-missing");
  folder.json = parsed.Has("--json");
  folder.report = options.report;
  // Captures everything by reference, including this function's parameters, so it must not be
  // called after FolderCommand has returned. It is handed over as a callback because the results
  // and the elapsed time exist only once the pairs have run.
  folder.writeReport = [&](const FolderRun& run, const PlotSpool& plots, std::string* error) {
    ReportRun about = AboutRun(args, OptionTexts(parsed), options, started, run.seconds);
    about.folders = true;
    return WriteHtmlReport(options.report, run, about,
                           [&plots](size_t pair) { return plots.Get(pair); }, error);
  };
  return ProcessFolders(options, parsed.given(), folder);
}

}  // namespace

// Runs the command and returns the exit status. The order matters: the JSON switch is found before
// parsing, the names are stored before the checks that report them, and the options are read
// before the folder form branches off, so that both forms get the same checks.
int ProcessCommand(const std::vector<std::string>& args) {
  // Two clocks for two uses: the calendar time tells the report when the run began, and the steady
  // clock measures how long a pair took, unaffected if the system time is changed meanwhile.
  const std::time_t started = std::time(nullptr);
  const auto start = std::chrono::steady_clock::now();
  // --json anywhere among the options: errors as JSON from the start.
  for (const auto& arg : args) {
    // What follows "--" is not an option, so a file that is named --json does not switch the error
    // format.
    if (arg == "--") break;
    if (arg == "--json") g_errors.json = true;
  }
  ParsedArgs parsed;
  std::string error;
  if (!ParseArgs(ProcessCommandLine(), args, &parsed, &error))
    return Usage(error + " (see fxhost process --help)");
  // Tested before the number of positional arguments, so that --help alone prints the text instead
  // of an error.
  if (parsed.Has("--help")) {
    std::fputs(HelpText(ProcessCommandLine()).c_str(), stdout);
    return kExitOk;
  }
  // Stored before the number of arguments is checked, so that even this error can say what was
  // given. The loop below begins at 1 because positional[0] is the plug-in: with "PLUGIN a.wav",
  // in[0] becomes a.wav and in[1] stays empty. Its upper limit of 3 keeps surplus arguments out of
  // the two-element array.
  g_errors.sum = parsed.Has("--add");
  g_errors.out = parsed.Get("-o");
  for (size_t k = 1; k < parsed.positional.size() && k < 3; ++k)
    g_errors.in[k - 1] = parsed.positional[k];
  if (parsed.positional.size() != 3) return Usage("expected PLUGIN IN0 IN1 (see fxhost process --help)");
  ProcessOptions options;
  const int usage = ReadPairOptions(parsed, &options);
  if (usage != kExitOk) return usage;
  // A positive dBFS threshold passes nearly everything: a sign forgotten?
  if (!parsed.Has(kFolderChildOption))
    for (const Tolerance& t : options.failAbove)
      if (!t.lsb && t.value > 0) {
        // For "--fail-above 96" this suggests -96. Values in LSB are left out, as they have to be
        // positive. The child of a folder run skips the warning because its parent has come
        // through here with the same options, and it would otherwise appear once for each pair.
        PrintError(Format("warning: --fail-above %s is above full scale: only a difference of "
                          "more than %+g dBFS fails; did you mean %g?",
                          options.failAboveText.c_str(), t.value, -t.value));
        // One warning is enough for a list such as "96,90"; it quotes the whole text but only the
        // first positive value.
        break;
      }
  // Two folders: every pair in them. (A folder and a file is one pair, of
  // which the folder cannot be read.)
  if (KindOf(options.in[0]) == PathKind::kDirectory && KindOf(options.in[1]) == PathKind::kDirectory)
    return FolderCommand(parsed, args, options, started);
  // Two folders have returned above, so whatever gets here is a single pair, for which these two
  // options have no meaning.
  if (parsed.Has("--jobs") || parsed.Has("--ignore-missing"))
    return Usage("--jobs and --ignore-missing go with two folders");

  if (!options.report.empty()) {
    // Checked before ProcessPair, so that a report name that cannot be used is refused at once and
    // not after a long run. A folder run does not come this way; it passes the name on in
    // FolderOptions.
    const int refused = CheckReportFile(options.report);
    if (refused != kExitOk) return refused;
  }

  // The child of a folder run: the summary as JSON, progress as lines
  // before it, a few a second, and a crash ends it with its code.
  const bool child = parsed.Has(kFolderChildOption);
  // A child prints JSON whether or not --json was given to it, because its stdout is read by the
  // parent and not by a person.
  const bool json = parsed.Has("--json") || child;
  ProgressBar bar;
  PairHooks hooks;
  // Starting from now and not from zero means that the first progress line comes 200 ms into the
  // run at the earliest.
  auto reported = std::chrono::steady_clock::now();
  // The child of a folder run stops when the run asks it to, as on Ctrl-C;
  // once its outputs are complete it finishes even if interrupted: the run
  // lists every pair whose outputs are in place.
  if (child) WatchStopRequest(InterruptRun);
  // Called before the outputs are put in place. From then on an interruption is held back, so that
  // the pair does not end with some outputs renamed and its summary not printed.
  if (child) hooks.beforeCommit = [] { HoldInterrupts(); };
  if (child)
    hooks.progress = [&reported](int64_t done, int64_t total) {
      const auto now = std::chrono::steady_clock::now();
      // Updates that come too soon are dropped, not queued. With calls 150 ms and 250 ms after the
      // start, the first is dropped and the second printed, and the next line can come at 450 ms.
      // The last update may be dropped as well, so a reader cannot count on a line in which done
      // equals total.
      if (now - reported < std::chrono::milliseconds(200)) return;
      reported = now;
      // int64_t is long on some platforms and long long on others; the casts make the arguments
      // fit %lld on both.
      std::printf("progress %lld %lld\n", static_cast<long long>(done),
                  static_cast<long long>(total));
      // A stdout that is a pipe is normally buffered in blocks, so without the flush the lines
      // would sit in the buffer and reach the parent late and in bursts.
      std::fflush(stdout);
    };
  else
    hooks.progress = [&bar](int64_t done, int64_t total) { bar.Update(done, total); };
  // The hooks refer to bar and reported, locals of this function that outlive the call. Nothing is
  // printed from result until the call has returned, so a child's progress lines come before its
  // JSON.
  const PairResult result = ProcessPair(options, hooks);
  // Has to come before the output below, or the summary would start on the line where the bar is
  // still drawn.
  bar.Clear();
  if (result.summarised)
    WriteText(stdout, json ? JsonSummary(result.summary) : TextSummary(result.summary));
  else if (json && !result.error.empty())
    WriteText(stdout, JsonError(result.error, result.status, options.sum, options.in, options.out));
  // Independent of what went to stdout: a result can have both a summary and an error, and then
  // both are printed. Without --json an error with no summary appears on stderr only.
  if (!result.error.empty()) PrintError(result.error);
  // A copy that can be changed, because WritePairReport below gets its address and can replace the
  // pair's status with its own.
  int status = result.status;
  // A report also of a pair that could not be processed, but not where an
  // output (the report, maybe) is wrong.
  if (!options.report.empty() && (result.summarised || status == kExitPlugin ||
                                  status == kExitInput || status == kExitUnsuitable)) {
    // Counted from the start of the command, so it covers parsing and the checks as well as the
    // processing itself.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    WritePairReport(options, result, AboutRun(args, OptionTexts(parsed), options, started, seconds),
                    &status);
  }
  return status;
}

}  // namespace fxhost
