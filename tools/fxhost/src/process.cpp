// fxhost process: runs the plug-in on two audio files, block by block, one
// instance per channel, and writes output 2 (and optionally outputs 0 and 1).
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "plugin_host.h"
#include "reference.h"

namespace fxhost {

// Compares or sums two audio files through the plug-in and checks its work. ProcessCommand turns
// arguments into Options; Process opens the plug-in and inputs, refuses what does not match, and
// creates each output as a temporary file. It then picks the Run instantiation for the sample
// type, which reads a block, splits it by channel, calls one instance per channel, compares the
// results with fxhost's own and writes them. Summary carries the figures back for printing. The
// outputs are all closed before the first is renamed into place, and errors are thrown as Failure
// up to ProcessCommand.
const char kProcessHelp[] =
    "Usage: fxhost process PLUGIN IN0 IN1 -o OUT [--add] [--block N] [--outputs DIR]\n"
    "                      [--pad | --truncate]\n"
    "\n"
    "Runs the plug-in on two audio files and writes its output 2 to OUT: IN0 - IN1\n"
    "(the null test of two renders: silence means they are identical), or with\n"
    "--add IN0 + IN1. Integer samples saturate at the limits of their type.\n"
    "\n"
    "The inputs must have the same sample rate, channel count and sample format,\n"
    "one of: 8-bit unsigned PCM, 16-bit PCM, 32-bit PCM, 32-bit float, 64-bit\n"
    "float, in any container libsndfile reads (WAV, AIFF, FLAC, ...). fxhost sets\n"
    "the plug-in's \"Pin Type\" and \"Add Output\" properties to match, streams the\n"
    "files block by block in constant memory, and uses one plug-in instance per\n"
    "channel. Outputs are written in IN0's file format and sample rate, to a\n"
    "temporary file in the destination folder that is renamed over OUT only when\n"
    "complete: a failed run leaves no partial file and an existing OUT untouched.\n"
    "\n"
    "It then prints a summary of output 2: peak and RMS level in dBFS (full scale\n"
    "is 1.0 for float, 2^(bits-1) for PCM; RMS is not sine-corrected), and in\n"
    "difference mode the null-test verdict: bit-identical, or the largest\n"
    "difference in dBFS and the first frame (counted from 0) and channel (counted\n"
    "from 1) where the inputs differ. fxhost also checks every sample the plug-in\n"
    "produced against the result it computes itself.\n"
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
    "Without --pad or --truncate, inputs of different lengths are refused.\n"
    "\n"
    "8-bit unsigned samples are mixed as unsigned numbers, as the plug-in does:\n"
    "a difference below 0 gives 0, which a player reads as full-scale negative.\n"
    "\n"
    "Exit status: 0 done; 2 usage error; 3 plug-in cannot be loaded or driven;\n"
    "4 an input is missing, unreadable or not audio; 5 inputs in an unsupported\n"
    "format or not matching; 6 an output cannot be written or names an input;\n"
    "7 the plug-in's output differs from fxhost's own result (the output is\n"
    "written all the same). Interrupted by a signal (Ctrl-C), fxhost removes its\n"
    "temporary files and ends by that signal.\n";

namespace {

// An error that ends the run with an exit status and one line on stderr.
struct Failure {
  int status;
  std::string message;
};

// Throwing, rather than exiting, lets the destructors run on the way to ProcessCommand: the
// progress bar is cleared, temporary files are removed and the instances are unloaded before the
// message is printed.
[[noreturn]] void Fail(int status, const std::string& message) { throw Failure{status, message}; }

// ---------------------------------------------------------------- temp files

// Temporary outputs not yet renamed, for the fatal-signal handler.
constexpr int kMaxTemps = 3;
// Fixed arrays, because a signal handler must not allocate or touch a std::string that the
// interrupted code may be changing. Three slots are enough for output 2 and the optional outputs 0
// and 1.
char g_tempPaths[kMaxTemps][PATH_MAX];
// The one integer type that C++ lets a handler read while the main program writes it. A path in
// g_tempPaths counts only while its flag here is set.
volatile sig_atomic_t g_tempUsed[kMaxTemps];

// Removes the files, then puts the default action back and raises the same signal again, so that a
// parent sees the process ended by that signal and not by an ordinary exit status. It uses just
// calls that POSIX permits inside a handler.
void RemoveTempsAndDie(int signal) {
  for (int i = 0; i < kMaxTemps; ++i)
    if (g_tempUsed[i]) unlink(g_tempPaths[i]);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

void InstallSignalCleanup() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    std::signal(signal, RemoveTempsAndDie);
}

int RegisterTemp(const std::string& path) {
  for (int i = 0; i < kMaxTemps; ++i) {
    if (g_tempUsed[i]) continue;
    // The path is complete before the flag goes up. The other way round, a signal arriving between
    // the two steps would make the handler unlink a half-written name.
    std::snprintf(g_tempPaths[i], sizeof g_tempPaths[i], "%s", path.c_str());
    g_tempUsed[i] = 1;
    return i;
  }
  // No free slot. UnregisterTemp accepts this value and does nothing, so callers need not test for
  // it.
  return -1;
}

void UnregisterTemp(int slot) {
  if (slot >= 0) g_tempUsed[slot] = 0;
}

// "a/b.wav" gives "a", "b.wav" gives "." and "/b.wav" gives "/". The last case needs its own line,
// since cutting at the slash would leave an empty name.
std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The absolute path of a file that may not exist yet: its folder resolved.
std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  // The file itself does not exist, so only its folder can be resolved: "x.wav" and "./x.wav" come
  // out equal even before either is created.
  if (realpath(DirName(path).c_str(), resolved) != nullptr)
    return std::string(resolved) + "/" + BaseName(path);
  return path;
}

// Device and inode numbers identify a file whatever it is called, so hard links and symbolic links
// are caught too. They need both files to exist; otherwise the resolved names are compared.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return Canonical(a) == Canonical(b);
}

// An output written to a temporary file in its destination folder and
// renamed over the destination only by Commit.
class Output {
 public:
  Output(const std::string& path, SF_INFO info) : path_(path) {
    const std::string dir = DirName(path);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      Fail(kExitOutput, "cannot write " + path + ": folder " + dir + " does not exist");
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      Fail(kExitOutput, "cannot write " + path + ": it is a folder");
    // In the destination folder because rename replaces a file in one step only within one file
    // system; a temporary file elsewhere could not simply be renamed over the destination.
    temp_ = dir + "/." + BaseName(path) + ".XXXXXX";
    fd_ = mkstemp(&temp_[0]);
    if (fd_ < 0) Fail(kExitOutput, "cannot write to folder " + dir + ": " + std::strerror(errno));
    slot_ = RegisterTemp(temp_);
    // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the file gets mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);  // a new file's usual permissions, not mkstemp's 0600
    // SF_FALSE leaves the descriptor open when libsndfile closes its handle. Close relies on that:
    // it still needs the descriptor for fsync.
    file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
    if (file_ == nullptr) {
      // The text is fetched first, before other calls can change it. The cleanup is done by hand
      // because a constructor that throws never gets its destructor run.
      const std::string reason = sf_strerror(nullptr);
      close(fd_);
      unlink(temp_.c_str());
      UnregisterTemp(slot_);
      Fail(kExitOutput, "cannot write " + path + ": " + reason);
    }
  }

  // Covers every stage: an output abandoned in the middle of a run, one closed but not committed,
  // and a committed one, where nothing is left to close or delete. The slot is released after the
  // unlink, so that a signal in between still finds the path registered.
  ~Output() {
    if (file_ != nullptr) sf_close(file_);
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(temp_.c_str());
    UnregisterTemp(slot_);
  }

  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  SNDFILE* file() const { return file_; }
  const std::string& path() const { return path_; }

  // Finishes the temporary file and flushes it to disk.
  void Close() {
    // sf_close writes what libsndfile still holds, such as a header with the final length, so a
    // full disk may show up only here. file_ is cleared before the result is tested, or the
    // destructor would close the handle a second time.
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0) Fail(kExitOutput, "cannot write " + path_ + ": " + sf_error_number(closed));
    if (fsync(fd_) != 0 || close(fd_) != 0) {
      fd_ = -1;
      Fail(kExitOutput, "cannot write " + path_ + ": " + std::strerror(errno));
    }
    fd_ = -1;
  }

  // Call it after Close: until then the temporary file may be incomplete. If the rename fails,
  // committed_ stays false and the destructor deletes the temporary file.
  void Commit() {
    if (std::rename(temp_.c_str(), path_.c_str()) != 0)
      Fail(kExitOutput, "cannot write " + path_ + ": " + std::strerror(errno));
    committed_ = true;
  }

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  int slot_ = -1;
  SNDFILE* file_ = nullptr;
  bool committed_ = false;
};

// ---------------------------------------------------------------- inputs

struct Input {
  std::string path;
  SNDFILE* file = nullptr;
  // Zeroed because libsndfile expects a format of 0 when it opens a file for reading and works out
  // the format itself.
  SF_INFO info{};
  // Frames read so far; Run subtracts it from info.frames to learn how much of the file is left.
  sf_count_t consumed = 0;

  ~Input() {
    if (file != nullptr) sf_close(file);
  }
};

// Strips the end of a libsndfile message so that it can stand inside a longer sentence or in
// parentheses.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

void OpenInput(Input* input) {
  struct stat st;
  if (stat(input->path.c_str(), &st) != 0)
    Fail(kExitInput, "cannot read " + input->path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) Fail(kExitInput, "cannot read " + input->path + ": it is a folder");
  // Opened once just to get the system's reason, such as a lack of permission. After this, a
  // failure of sf_open can be reported as a problem with the contents.
  FILE* probe = std::fopen(input->path.c_str(), "rb");
  if (probe == nullptr)
    Fail(kExitInput, "cannot read " + input->path + ": " + std::strerror(errno));
  std::fclose(probe);
  input->file = sf_open(input->path.c_str(), SFM_READ, &input->info);
  if (input->file == nullptr)
    Fail(kExitInput, input->path + " is not an audio file fxhost can read (libsndfile: " +
                         Trimmed(sf_strerror(nullptr)) + ")");
}

std::string FormatName(int format, int command) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, command, &info, sizeof info) == 0 && info.name != nullptr)
    return info.name;
  // Reached when libsndfile has no name for the format; the number in hexadecimal still tells the
  // user something.
  char text[32];
  std::snprintf(text, sizeof text, "format 0x%X", format);
  return text;
}

std::string SubformatName(int format) {
  return FormatName(format & SF_FORMAT_SUBMASK, SFC_GET_FORMAT_INFO);
}

std::string ContainerName(int format) {
  return FormatName(format & SF_FORMAT_TYPEMASK, SFC_GET_FORMAT_INFO);
}

// The five sample formats and the pin type each maps to.
struct SampleFormat {
  int subformat;
  uint32_t flags;
  const char* name;
};

const SampleFormat kFormats[] = {
    {SF_FORMAT_PCM_U8, kSampleU8, "8-bit unsigned PCM"},
    {SF_FORMAT_PCM_16, kSampleS16, "16-bit PCM"},
    {SF_FORMAT_PCM_32, kSampleS32, "32-bit PCM"},
    {SF_FORMAT_FLOAT, kSampleF32, "32-bit float"},
    {SF_FORMAT_DOUBLE, kSampleF64Mask, "64-bit float"},
};

// Compares the sample format part only, so container and byte order play no role. The pointer
// leads into kFormats, which lets Process test two inputs for the same format by comparing
// pointers.
const SampleFormat* FindFormat(int format) {
  for (const auto& candidate : kFormats)
    if ((format & SF_FORMAT_SUBMASK) == candidate.subformat) return &candidate;
  return nullptr;
}

std::string FramesText(sf_count_t frames) { return std::to_string(static_cast<long long>(frames)); }

// ---------------------------------------------------------------- samples

// Reading and writing frames of one element type through libsndfile, which
// converts nothing when the type matches the file's sample format.
template <class T>
struct Io;

template <>
struct Io<double> {
  static sf_count_t Read(SNDFILE* f, double* p, sf_count_t n, int, std::vector<short>&) {
    return sf_readf_double(f, p, n);
  }
  static sf_count_t Write(SNDFILE* f, const double* p, sf_count_t n, int, std::vector<short>&) {
    return sf_writef_double(f, p, n);
  }
  static double Silence() { return 0.0; }
  static double Normal(double v) { return v; }
  static bool OverFullScale(double v) { return std::fabs(v) > 1.0; }
};

template <>
struct Io<float> {
  static sf_count_t Read(SNDFILE* f, float* p, sf_count_t n, int, std::vector<short>&) {
    return sf_readf_float(f, p, n);
  }
  static sf_count_t Write(SNDFILE* f, const float* p, sf_count_t n, int, std::vector<short>&) {
    return sf_writef_float(f, p, n);
  }
  static float Silence() { return 0.0f; }
  static double Normal(float v) { return v; }
  static bool OverFullScale(float v) { return std::fabs(v) > 1.0f; }
};

template <>
struct Io<int32_t> {
  static sf_count_t Read(SNDFILE* f, int32_t* p, sf_count_t n, int, std::vector<short>&) {
    return sf_readf_int(f, p, n);
  }
  static sf_count_t Write(SNDFILE* f, const int32_t* p, sf_count_t n, int, std::vector<short>&) {
    return sf_writef_int(f, p, n);
  }
  static int32_t Silence() { return 0; }
  // Dividing by 2^31 puts the most negative value at exactly -1.0 and the most positive one just
  // below 1.0. Every 32-bit integer fits a double exactly, so nothing is rounded before the
  // division.
  static double Normal(int32_t v) { return v / 2147483648.0; }
  // An integer cannot go beyond full scale, so a sample at either limit is counted. Whether it was
  // saturated or really had that value cannot be told from the sample.
  static bool OverFullScale(int32_t v) { return v == INT32_MAX || v == INT32_MIN; }
};

template <>
struct Io<int16_t> {
  static sf_count_t Read(SNDFILE* f, int16_t* p, sf_count_t n, int, std::vector<short>&) {
    return sf_readf_short(f, p, n);
  }
  static sf_count_t Write(SNDFILE* f, const int16_t* p, sf_count_t n, int, std::vector<short>&) {
    return sf_writef_short(f, p, n);
  }
  static int16_t Silence() { return 0; }
  static double Normal(int16_t v) { return v / 32768.0; }
  static bool OverFullScale(int16_t v) { return v == INT16_MAX || v == INT16_MIN; }
};

// 8-bit unsigned PCM goes through libsndfile's 16-bit interface, which maps
// byte v to (v - 128) << 8 on reading and back exactly on writing.
template <>
struct Io<uint8_t> {
  static sf_count_t Read(SNDFILE* f, uint8_t* p, sf_count_t n, int channels,
                         std::vector<short>& scratch) {
    // libsndfile counts frames here, while the scratch buffer holds single samples: 4096 stereo
    // frames need 8192 entries. The buffer belongs to Run and is reused from block to block.
    const size_t samples = static_cast<size_t>(n) * static_cast<size_t>(channels);
    scratch.resize(samples);
    const sf_count_t got = sf_readf_short(f, scratch.data(), n);
    // Byte 200 arrives as 72 * 256 = 18432; shifting gives 72 and adding 128 gives 200 again. Byte
    // 0 arrives as -32768 and comes back as 0.
    for (size_t i = 0; i < samples; ++i) p[i] = static_cast<uint8_t>((scratch[i] >> 8) + 128);
    return got;
  }
  static sf_count_t Write(SNDFILE* f, const uint8_t* p, sf_count_t n, int channels,
                          std::vector<short>& scratch) {
    const size_t samples = static_cast<size_t>(n) * static_cast<size_t>(channels);
    scratch.resize(samples);
    for (size_t i = 0; i < samples; ++i) scratch[i] = static_cast<short>((p[i] - 128) * 256);
    return sf_writef_short(f, scratch.data(), n);
  }
  // The midpoint of the unsigned range, not 0, which would be full-scale negative. Padding with 0
  // would add a loud step at the end of the shorter input.
  static uint8_t Silence() { return 128; }
  static double Normal(uint8_t v) { return (v - 128) / 128.0; }
  static bool OverFullScale(uint8_t v) { return v == 0 || v == 255; }
};

template <class T>
std::string ValueText(T v) {
  char text[48];
  if constexpr (std::is_floating_point_v<T>)
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  else
    std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
  return text;
}

// 0.5 gives -6.02 dBFS. Zero and infinity are answered first, because the logarithm gives no
// finite number for them; infinity can occur in float files.
std::string Decibels(double level) {
  if (level <= 0.0) return "-inf dBFS";
  if (std::isinf(level)) return "+inf dBFS";
  double db = 20.0 * std::log10(level);
  // 32767/32768, the highest 16-bit level, is about -0.0003 dB and would print as "-0.00" without
  // this.
  if (std::fabs(db) < 0.005) db = 0.0;  // no "-0.00" for a level a hair below full scale
  char text[32];
  std::snprintf(text, sizeof text, "%.2f dBFS", db);
  return text;
}

// ---------------------------------------------------------------- progress

class Progress {
 public:
  explicit Progress(sf_count_t total) : total_(total), enabled_(isatty(STDERR_FILENO) != 0) {
    start_ = last_ = Clock::now();
  }
  // Runs during unwinding too, so the bar is gone before ProcessCommand prints the error that
  // ended the run.
  ~Progress() { Clear(); }

  void Update(sf_count_t done) {
    if (!enabled_) return;
    const auto now = Clock::now();
    // Only a run long enough to need one gets a bar, redrawn ten times a second.
    if (now - start_ < std::chrono::milliseconds(500) ||
        now - last_ < std::chrono::milliseconds(100))
      return;
    last_ = now;
    const int width = 40;
    const double part = total_ > 0 ? static_cast<double>(done) / static_cast<double>(total_) : 1.0;
    const int filled = static_cast<int>(part * width);
    // Both strings are 40 characters long and the precisions add up to 40, so the bar keeps its
    // width: at 4096 of 10000 frames, 16 marks and 24 spaces are followed by 40%.
    std::fprintf(stderr, "\r[%.*s%.*s] %3d%%", filled, "########################################",
                 width - filled, "                                        ",
                 static_cast<int>(part * 100.0));
    std::fflush(stderr);
    shown_ = true;
  }

  void Clear() {
    if (!shown_) return;
    // The bar takes 47 columns (42 with its brackets, a space and four for the percentage), so 48
    // spaces cover it.
    std::fprintf(stderr, "\r%*s\r", 48, "");
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  sf_count_t total_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_;
};

// ---------------------------------------------------------------- the run

struct Options {
  std::string plugin;
  std::string in[2];
  std::string out;
  std::string outputsDir;
  bool sum = false;
  bool pad = false;
  bool truncate = false;
  long block = 4096;
};

// One plug-in instance per channel, configured through its properties.
struct Channel {
  // Declared before the instance, hence destroyed after it: unloading the plug-in may still reach
  // the host state it was loaded with.
  InstanceState state;
  std::unique_ptr<Instance> instance;
  uint32_t flags[5] = {};
};

// Loads the instance, lets it register its properties, sets the two that matter and reads back
// what came of it. A plug-in that ignores a setting is refused here, before any sample is
// processed with the wrong type or mode.
void Configure(const Library& library, Channel* channel, uint32_t sampleFlags, bool sum) {
  channel->instance = std::make_unique<Instance>(library, &channel->state);
  QXEffect* effect = channel->instance->get();
  if (effect == nullptr)
    Fail(kExitPlugin, "plug-in " + library.path() + ": LoadEffect returned null");
  effect->RegisterProperties();
  const RegisteredProperty* pinType = channel->state.FindProperty("Pin Type");
  const RegisteredProperty* addOutput = channel->state.FindProperty("Add Output");
  if (pinType == nullptr || addOutput == nullptr)
    Fail(kExitPlugin, "plug-in " + library.path() +
                          " does not register the \"Pin Type\" and \"Add Output\" properties");
  const int32_t pinTypeId = pinType->id;
  const int32_t addOutputId = addOutput->id;

  PinTypeRecord record = MakePinType(sampleFlags);
  SetPropertyValue(effect, &channel->state, pinTypeId, &record, sizeof record);
  // Pins 0 and 1 are the inputs, 2 to 4 are outputs 0 to 2. All five must report the type just
  // set, because Run hands every one of them buffers of the same element type.
  for (int pin = 0; pin < 5; ++pin) {
    const PinTypeRecord& got =
        pin < 2 ? channel->state.inputPin[pin] : channel->state.outputPin[pin - 2];
    channel->flags[pin] = got.flags & kSampleTypeMask;
    if (channel->flags[pin] != sampleFlags)
      Fail(kExitPlugin, "plug-in " + library.path() + " did not apply the pin type " +
                            SampleTypeName(sampleFlags) + " to all five pins");
  }
  uint8_t mode = sum ? 1 : 0;
  SetPropertyValue(effect, &channel->state, addOutputId, &mode, sizeof mode);
  // Starts as neither 0 nor 1, so a GetProperty that writes nothing cannot pass for a plug-in that
  // took the mode.
  uint8_t readBack = 0xAA;
  effect->GetProperty(addOutputId, &readBack);
  if (readBack != mode)
    Fail(kExitPlugin,
         "plug-in " + library.path() + " did not take \"Add Output\" = " + std::to_string(mode));
}

// Where the plug-in's output first differed from the host's own result.
struct Mismatch {
  // Counts single samples over all three outputs, so one frame of one channel can add up to 3. The
  // fields below are filled at the first mismatch and then kept.
  long long count = 0;
  sf_count_t frame = 0;
  int channel = 0;
  int output = 0;
  std::string got;
  std::string expected;
};

struct Summary {
  // long double, so that adding many small squares over a long file loses less precision than a
  // double would.
  long double sumSquares = 0;
  double peak = 0;
  long long samples = 0;
  long long nans = 0;
  long long overFullScale = 0;
  // Judged by the bits of the inputs, not by their difference: +0.0 against -0.0 makes it false
  // although `largest` stays 0. Run updates it only in difference mode.
  bool identical = true;
  sf_count_t firstFrame = 0;
  int firstChannel = 0;
  double largest = 0;
  Mismatch mismatch;
};

template <class T>
void Run(const Options& options, const Library& library, Input inputs[2], sf_count_t total,
         uint32_t sampleFlags, std::vector<std::unique_ptr<Output>>& outputs, Summary* summary) {
  const int channels = inputs[0].info.channels;
  // Gets its full size here and is never resized. Configure gives each Instance the address of its
  // lane's state, and a reallocation would leave that address pointing at freed memory.
  std::vector<Channel> lanes(static_cast<size_t>(channels));
  for (auto& lane : lanes) Configure(library, &lane, sampleFlags, options.sum);

  const size_t block = static_cast<size_t>(options.block);
  const size_t frameSamples = block * static_cast<size_t>(channels);
  // Two layouts are in use: these buffers hold frames as files do, all channels side by side,
  // while a, b and out hold the samples of one channel, as the plug-in takes them. They are
  // allocated once, so memory depends on the block size and not on the length of the files.
  std::vector<T> interleavedIn[2] = {std::vector<T>(frameSamples), std::vector<T>(frameSamples)};
  std::vector<T> interleavedOut[3];
  for (size_t k = 0; k < outputs.size(); ++k) interleavedOut[k].resize(frameSamples);
  std::vector<T> a(block), b(block),
      out[3] = {std::vector<T>(block), std::vector<T>(block), std::vector<T>(block)};
  std::vector<short> scratch;
  // outputs[0] is output 2; outputs[1] and [2], if present, are outputs 0 and 1.
  const int outputPin[3] = {2, 0, 1};

  Progress progress(total);
  for (sf_count_t done = 0; done < total;) {
    // The last block is usually shorter: 10000 frames in blocks of 4096 make 4096, 4096 and 1808.
    const sf_count_t n = std::min<sf_count_t>(static_cast<sf_count_t>(block), total - done);
    for (int k = 0; k < 2; ++k) {
      Input& input = inputs[k];
      // What this input can still supply. With --pad, blocks of 4096 and a shorter file of 5000
      // frames, the blocks want 4096, then 904, then 0. Without the limit, the expected end of the
      // shorter file would look like a damaged one.
      const sf_count_t want =
          std::max<sf_count_t>(0, std::min(n, input.info.frames - input.consumed));
      if (want > 0) {
        const sf_count_t got =
            Io<T>::Read(input.file, interleavedIn[k].data(), want, channels, scratch);
        if (got != want)
          Fail(kExitInput, "cannot read " + input.path + ": it ends at frame " +
                               FramesText(input.consumed + std::max<sf_count_t>(got, 0)) + " of " +
                               FramesText(input.info.frames) + " (damaged file?)");
        input.consumed += got;
      }
      // Fills the rest of the block with silence, 3192 frames in the second block of the example
      // above. When the file supplied the whole block the range is empty.
      std::fill(interleavedIn[k].begin() + want * channels, interleavedIn[k].begin() + n * channels,
                Io<T>::Silence());
    }

    for (int c = 0; c < channels; ++c) {
      Channel& lane = lanes[static_cast<size_t>(c)];
      for (sf_count_t i = 0; i < n; ++i) {
        // Sample i of channel c lies at i * channels + c: in a stereo file, frame 5 of channel 1
        // is entry 11.
        a[i] = interleavedIn[0][i * channels + c];
        b[i] = interleavedIn[1][i * channels + c];
      }
      // Overwrites the results of the previous channel or block. Without it, samples the plug-in
      // fails to write could still hold older values that happen to match.
      for (auto& o : out) std::memset(o.data(), 0xCD, o.size() * sizeof(T));
      const int32_t count = static_cast<int32_t>(n);
      PinBuffer pins[5] = {{a.data(), lane.flags[0], 0, count},
                           {b.data(), lane.flags[1], 0, count},
                           {out[0].data(), lane.flags[2], 0, count},
                           {out[1].data(), lane.flags[3], 0, count},
                           {out[2].data(), lane.flags[4], 0, count}};
      PinBuffer* ins[2] = {&pins[0], &pins[1]};
      PinBuffer* outs[3] = {&pins[2], &pins[3], &pins[4]};
      lane.instance->get()->Process(ins, outs, 0);

      for (sf_count_t i = 0; i < n; ++i) {
        // Outputs 0 and 1 must repeat the inputs and output 2 must be their mix. All three are
        // checked even when only output 2 is written to a file.
        const T expected[3] = {a[i], b[i], Mixed(a[i], b[i], options.sum)};
        for (int pin = 0; pin < 3; ++pin) {
          if (SameResult(out[pin][i], expected[pin])) continue;
          Mismatch& m = summary->mismatch;
          if (m.count++ == 0) {
            m.frame = done + i;
            m.channel = c;
            m.output = pin;
            m.got = ValueText(out[pin][i]);
            m.expected = ValueText(expected[pin]);
          }
        }
        const T v = out[2][i];
        if constexpr (std::is_floating_point_v<T>) {
          if (std::isnan(v)) {
            ++summary->nans;
            continue;
          }
        }
        const double level = std::fabs(Io<T>::Normal(v));
        summary->peak = std::max(summary->peak, level);
        summary->sumSquares += static_cast<long double>(level) * level;
        ++summary->samples;
        if (Io<T>::OverFullScale(v)) ++summary->overFullScale;
        if (!options.sum) {
          if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0 && summary->identical) {
            summary->identical = false;
            summary->firstFrame = done + i;
            summary->firstChannel = c;
          }
          // Taken from the inputs and not from output 2, where integers saturate: 30000 against
          // -30000 in 16-bit audio is 60000/32768 = 1.83, more than output 2 can show.
          const double difference = std::fabs(Io<T>::Normal(a[i]) - Io<T>::Normal(b[i]));
          if (difference > summary->largest) summary->largest = difference;
        }
      }
      for (size_t k = 0; k < outputs.size(); ++k) {
        const std::vector<T>& source = out[outputPin[k]];
        for (sf_count_t i = 0; i < n; ++i) interleavedOut[k][i * channels + c] = source[i];
      }
    }

    for (size_t k = 0; k < outputs.size(); ++k) {
      // Compared with the full block, since a full disk can show itself as a short count rather
      // than as an error.
      if (Io<T>::Write(outputs[k]->file(), interleavedOut[k].data(), n, channels, scratch) != n)
        Fail(kExitOutput, "cannot write " + outputs[k]->path() + ": " +
                              Trimmed(sf_strerror(outputs[k]->file())));
    }
    done += n;
    progress.Update(done);
  }
  progress.Clear();
}

// The order matters: everything that can be refused without writing is checked first, so a run
// with unsuitable inputs or paths creates no file at all.
int Process(const Options& options) {
  Library library;
  std::string error;
  if (!library.Open(options.plugin, &error)) Fail(kExitPlugin, error);
  char name[12] = {};
  int32_t code = 0;
  EffectDefaults defaults{};
  library.defProps(name, &code, &defaults);
  if (defaults.inputPins != 2 || defaults.outputPins < 3)
    Fail(kExitPlugin, "plug-in " + options.plugin + " has " + std::to_string(defaults.inputPins) +
                          " input and " + std::to_string(defaults.outputPins) +
                          " output pins; process needs 2 inputs and 3 outputs");

  Input inputs[2];
  for (int k = 0; k < 2; ++k) {
    inputs[k].path = options.in[k];
    OpenInput(&inputs[k]);
  }
  const SampleFormat* formats[2];
  for (int k = 0; k < 2; ++k) {
    formats[k] = FindFormat(inputs[k].info.format);
    if (formats[k] == nullptr)
      Fail(kExitUnsuitable, inputs[k].path + ": sample format " +
                                SubformatName(inputs[k].info.format) +
                                " is not supported; fxhost processes 8-bit unsigned PCM, 16-bit "
                                "PCM, 32-bit PCM, 32-bit float and 64-bit float");
  }
  const SF_INFO& i0 = inputs[0].info;
  const SF_INFO& i1 = inputs[1].info;
  const std::string& n0 = inputs[0].path;
  const std::string& n1 = inputs[1].path;
  if (i0.samplerate != i1.samplerate)
    Fail(kExitUnsuitable, "the inputs differ in sample rate: " + n0 + " is " +
                              std::to_string(i0.samplerate) + " Hz, " + n1 + " is " +
                              std::to_string(i1.samplerate) + " Hz");
  if (i0.channels != i1.channels)
    Fail(kExitUnsuitable, "the inputs differ in channel count: " + n0 + " has " +
                              std::to_string(i0.channels) + ", " + n1 + " has " +
                              std::to_string(i1.channels));
  if (formats[0] != formats[1])
    Fail(kExitUnsuitable, std::string("the inputs differ in sample format: ") + n0 + " is " +
                              formats[0]->name + ", " + n1 + " is " + formats[1]->name);
  if (i0.frames != i1.frames && !options.pad && !options.truncate)
    Fail(kExitUnsuitable, "the inputs differ in length: " + n0 + " has " + FramesText(i0.frames) +
                              " frames, " + n1 + " has " + FramesText(i1.frames) +
                              "; use --pad to extend the shorter with silence or --truncate to "
                              "stop at the shorter's end");
  // With --truncate no read goes past the shorter input. Otherwise the longer length counts, which
  // is the common length when both are equal and needs padding only with --pad.
  const sf_count_t total =
      options.truncate ? std::min(i0.frames, i1.frames) : std::max(i0.frames, i1.frames);

  // Output paths: output 2, then outputs 0 and 1 if asked for.
  std::vector<std::string> outPaths = {options.out};
  if (!options.outputsDir.empty()) {
    struct stat st;
    if (stat(options.outputsDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      Fail(kExitOutput, "--outputs: " + options.outputsDir + " is not a folder");
    const std::string base = BaseName(options.out);
    // The last dot separates the ending: "mix.v2.wav" becomes "mix.v2.out0.wav". A name without a
    // dot, or with its only dot in front, is taken whole and gets no ending.
    const size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
    outPaths.push_back(options.outputsDir + "/" + stem + ".out0" + ext);
    outPaths.push_back(options.outputsDir + "/" + stem + ".out1" + ext);
  }
  // Committing an output renames it over whatever has that name, so a path that names an input
  // would destroy that input. Each output is also compared with the earlier ones, since the last
  // rename would replace the first.
  for (size_t k = 0; k < outPaths.size(); ++k) {
    for (int j = 0; j < 2; ++j)
      if (SameFile(outPaths[k], options.in[j]))
        Fail(kExitOutput, "output " + outPaths[k] + " is the input " + options.in[j] +
                              "; choose another output path");
    for (size_t j = 0; j < k; ++j)
      if (SameFile(outPaths[k], outPaths[j]))
        Fail(kExitOutput, "outputs " + outPaths[j] + " and " + outPaths[k] + " are the same file");
  }

  SF_INFO outInfo{};
  outInfo.samplerate = i0.samplerate;
  outInfo.channels = i0.channels;
  outInfo.format = i0.format;
  // libsndfile can read some combinations of container and sample format that it cannot write.
  // Asking here gives a clear message before a temporary file exists.
  if (!sf_format_check(&outInfo))
    Fail(kExitOutput,
         "libsndfile cannot write " + ContainerName(i0.format) + " with " + formats[0]->name);

  // Comes before the first Output, so that a signal during the creation of the files already finds
  // the handler in place.
  InstallSignalCleanup();
  std::vector<std::unique_ptr<Output>> outputs;
  for (const auto& path : outPaths) outputs.push_back(std::make_unique<Output>(path, outInfo));

  Summary summary;
  // The element type has to agree with the flags passed along, since the plug-in is told the type
  // by the flags alone. The default case is 8-bit: FindFormat lets through just the five formats.
  switch (formats[0]->subformat) {
    case SF_FORMAT_DOUBLE:
      Run<double>(options, library, inputs, total, formats[0]->flags, outputs, &summary);
      break;
    case SF_FORMAT_FLOAT:
      Run<float>(options, library, inputs, total, formats[0]->flags, outputs, &summary);
      break;
    case SF_FORMAT_PCM_32:
      Run<int32_t>(options, library, inputs, total, formats[0]->flags, outputs, &summary);
      break;
    case SF_FORMAT_PCM_16:
      Run<int16_t>(options, library, inputs, total, formats[0]->flags, outputs, &summary);
      break;
    default:
      Run<uint8_t>(options, library, inputs, total, formats[0]->flags, outputs, &summary);
      break;
  }
  // All files are finished and on disk before the first rename, so an output that cannot be
  // completed leaves every existing destination file as it was.
  for (auto& output : outputs) output->Close();
  // Output 2 last: once OUT is there, the run is complete.
  for (size_t k = outputs.size(); k-- > 0;) outputs[k]->Commit();

  const double seconds = static_cast<double>(total) / i0.samplerate;
  std::printf("output 2 = %s %s %s -> %s\n", n0.c_str(), options.sum ? "+" : "-", n1.c_str(),
              options.out.c_str());
  std::printf("format: %d channel%s, %d Hz, %s in %s, %s frames (%.3f s)\n", i0.channels,
              i0.channels == 1 ? "" : "s", i0.samplerate, formats[0]->name,
              ContainerName(i0.format).c_str(), FramesText(total).c_str(), seconds);
  if (i0.frames != i1.frames)
    std::printf("lengths: %s has %s frames, %s has %s; %s\n", n0.c_str(),
                FramesText(i0.frames).c_str(), n1.c_str(), FramesText(i1.frames).c_str(),
                options.pad ? "the shorter was padded with silence" : "truncated to the shorter");
  // Without samples, as with two empty files, the level is set to 0 and prints as "-inf dBFS"
  // instead of coming from a division by zero.
  const double rms = summary.samples > 0
                         ? std::sqrt(static_cast<double>(summary.sumSquares / summary.samples))
                         : 0.0;
  std::printf("output 2: peak %s, RMS %s\n", Decibels(summary.peak).c_str(), Decibels(rms).c_str());
  if (summary.nans > 0)
    std::printf("output 2: %lld NaN samples (not in the levels)\n", summary.nans);
  if (summary.overFullScale > 0) {
    const bool floating = formats[0]->flags == kSampleF32 || formats[0]->flags == kSampleF64Mask;
    std::printf("output 2: %lld samples %s\n", summary.overFullScale,
                floating ? "above full scale" : "at full scale (saturated or clipped)");
  }
  if (!options.sum) {
    if (summary.identical) {
      std::printf("null test: bit-identical, the inputs are the same sample for sample\n");
    } else {
      std::printf(
          "null test: the inputs differ; largest difference %s; first difference at frame "
          "%s (%.3f s), channel %d\n",
          Decibels(summary.largest).c_str(), FramesText(summary.firstFrame).c_str(),
          static_cast<double>(summary.firstFrame) / i0.samplerate, summary.firstChannel + 1);
    }
  }
  // The outputs are already in place by now. The exit status is what tells a script not to rely on
  // them.
  if (summary.mismatch.count > 0) {
    const Mismatch& m = summary.mismatch;
    PrintError("plug-in results differ from fxhost's own in " + std::to_string(m.count) +
               " samples; first on output " + std::to_string(m.output) + " at frame " +
               FramesText(m.frame) + ", channel " + std::to_string(m.channel + 1) + ": got " +
               m.got + ", expected " + m.expected);
    return kExitWrongResult;
  }
  return kExitOk;
}

}  // namespace

// Checks everything that can be judged from the arguments alone and returns a usage error for it.
// From Process on, problems come as a Failure, whose status becomes the exit status.
int ProcessCommand(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  std::string error;
  if (!ParseArgs(args,
                 {{"-o", true},
                  {"--output", true},
                  {"--add", false},
                  {"--block", true},
                  {"--outputs", true},
                  {"--pad", false},
                  {"--truncate", false},
                  {"--help", false}},
                 &parsed, &error)) {
    PrintError("process: " + error + " (see fxhost process --help)");
    return kExitUsage;
  }
  if (parsed.Has("--help")) {
    std::fputs(kProcessHelp, stdout);
    return kExitOk;
  }
  Options options;
  if (parsed.positional.size() != 3) {
    PrintError("process: expected PLUGIN IN0 IN1 (see fxhost process --help)");
    return kExitUsage;
  }
  options.plugin = parsed.positional[0];
  options.in[0] = parsed.positional[1];
  options.in[1] = parsed.positional[2];
  // When both spellings are given, -o wins.
  options.out = parsed.Has("-o") ? parsed.Get("-o") : parsed.Get("--output");
  if (options.out.empty()) {
    PrintError("process: the output file is missing: -o OUT");
    return kExitUsage;
  }
  options.sum = parsed.Has("--add");
  options.pad = parsed.Has("--pad");
  options.truncate = parsed.Has("--truncate");
  if (options.pad && options.truncate) {
    PrintError("process: --pad and --truncate exclude each other");
    return kExitUsage;
  }
  // options.block keeps its default of 4096 when the option is absent. The upper limit also keeps
  // the frame count far inside the int32_t that Run passes to the plug-in.
  if (parsed.Has("--block") && !ParseInt(parsed.Get("--block"), 1, 1 << 20, &options.block)) {
    PrintError("process: --block needs a number of frames from 1 to 1048576");
    return kExitUsage;
  }
  if (parsed.Has("--outputs")) {
    options.outputsDir = parsed.Get("--outputs");
    if (options.outputsDir.empty()) {
      PrintError("process: --outputs needs a folder");
      return kExitUsage;
    }
  }
  try {
    return Process(options);
  } catch (const Failure& failure) {
    PrintError(failure.message);
    return failure.status;
  }
}

}  // namespace fxhost
