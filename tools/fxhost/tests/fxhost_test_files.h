// What fxhost's end-to-end tests share: running fxhost, and audio files
// written and read back with libsndfile.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace fxhost_test {

namespace fs = std::filesystem;

struct Result {
  bool exited = false;
  int status = -1;  // exit status, or the signal if !exited
  std::string out;
  std::string err;
};

inline std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Makes a new folder for one test, "fxhost-STEM-" and a unique suffix under
// the test temp folder, with a "scratch" folder in it for what fxhost prints;
// *dir and *scratch receive them.
inline void MakeTestFolder(const std::string& stem, fs::path* dir, fs::path* scratch) {
  std::string pattern = (fs::path(::testing::TempDir()) / ("fxhost-" + stem + "-XXXXXX")).string();
  ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
  *dir = pattern;
  *scratch = *dir / "scratch";
  fs::create_directory(*scratch);
}

// Starts fxhost with args, its stdout and stderr going to files in scratch;
// extraEnv ("NAME=value") is added to its environment. With newGroup it
// leads a process group of its own (its children join it) and takes SIGINT,
// as a job an interactive shell starts does, even when the tests run with
// SIGINT ignored (started in the background by a shell without job control).
inline pid_t StartFxhost(const std::vector<std::string>& args, const fs::path& scratch,
                         const char* extraEnv = nullptr, bool newGroup = false) {
  const fs::path outPath = scratch / "stdout.txt";
  const fs::path errPath = scratch / "stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    if (newGroup) {
      setpgid(0, 0);
      signal(SIGINT, SIG_DFL);
    }
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (extraEnv != nullptr) {
      // FXHOST_TEST_RLIMIT_AS=N: the child's address space limit, not an
      // environment variable.
      const std::string env = extraEnv;
      const std::string limitKey = "FXHOST_TEST_RLIMIT_AS=";
      if (env.rfind(limitKey, 0) == 0) {
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = std::stoull(env.substr(limitKey.size()));
        setrlimit(RLIMIT_AS, &limit);
      } else {
        putenv(const_cast<char*>(extraEnv));
      }
    }
    std::vector<char*> argv = {const_cast<char*>(FXHOST_BIN)};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(FXHOST_BIN, argv.data());
    _exit(127);
  }
  if (newGroup) setpgid(pid, pid);  // also here, so that it holds before the test signals it
  return pid;
}

// Waits for a run StartFxhost started and collects what it printed.
inline Result FinishFxhost(pid_t pid, const fs::path& scratch) {
  const fs::path outPath = scratch / "stdout.txt";
  const fs::path errPath = scratch / "stderr.txt";
  int status = 0;
  waitpid(pid, &status, 0);
  Result result;
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  result.out = ReadText(outPath);
  result.err = ReadText(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return result;
}

// Runs fxhost with args to its end.
inline Result Fxhost(const std::vector<std::string>& args, const fs::path& scratch,
                     const char* extraEnv = nullptr) {
  return FinishFxhost(StartFxhost(args, scratch, extraEnv), scratch);
}

// Sample types as the tests see them, read and written without conversion.
template <class T>
struct Samples;
template <>
struct Samples<double> {
  static sf_count_t Write(SNDFILE* f, const double* p, sf_count_t n, int) {
    return sf_writef_double(f, p, n);
  }
  static sf_count_t Read(SNDFILE* f, double* p, sf_count_t n, int) {
    return sf_readf_double(f, p, n);
  }
};
template <>
struct Samples<float> {
  static sf_count_t Write(SNDFILE* f, const float* p, sf_count_t n, int) {
    return sf_writef_float(f, p, n);
  }
  static sf_count_t Read(SNDFILE* f, float* p, sf_count_t n, int) {
    return sf_readf_float(f, p, n);
  }
};
template <>
struct Samples<int32_t> {
  static sf_count_t Write(SNDFILE* f, const int32_t* p, sf_count_t n, int) {
    return sf_writef_int(f, p, n);
  }
  static sf_count_t Read(SNDFILE* f, int32_t* p, sf_count_t n, int) {
    return sf_readf_int(f, p, n);
  }
};
template <>
struct Samples<int16_t> {
  static sf_count_t Write(SNDFILE* f, const int16_t* p, sf_count_t n, int) {
    return sf_writef_short(f, p, n);
  }
  static sf_count_t Read(SNDFILE* f, int16_t* p, sf_count_t n, int) {
    return sf_readf_short(f, p, n);
  }
};
// 8-bit unsigned PCM: the file's bytes themselves.
template <>
struct Samples<uint8_t> {
  static sf_count_t Write(SNDFILE* f, const uint8_t* p, sf_count_t n, int channels) {
    return sf_write_raw(f, p, n * channels) / channels;
  }
  static sf_count_t Read(SNDFILE* f, uint8_t* p, sf_count_t n, int channels) {
    return sf_read_raw(f, p, n * channels) / channels;
  }
};

template <class T>
void WriteAudio(const fs::path& path, int format, int channels, int rate,
                const std::vector<T>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  EXPECT_EQ(Samples<T>::Write(file, samples.data(), frames, channels), frames);
  sf_close(file);
}

template <class T>
std::vector<T> ReadAudio(const fs::path& path, SF_INFO* info) {
  *info = SF_INFO{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, info);
  if (file == nullptr) {
    ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
    return {};
  }
  std::vector<T> samples(static_cast<size_t>(info->frames * info->channels));
  EXPECT_EQ(Samples<T>::Read(file, samples.data(), info->frames, info->channels), info->frames);
  sf_close(file);
  return samples;
}

// The results the plug-in must give, worked out here independently.
template <class T>
T Expected(T a, T b, bool sum) {
  if constexpr (std::is_floating_point_v<T>) {
    return sum ? a + b : a - b;
  } else {
    const int64_t x = sum ? int64_t{a} + b : int64_t{a} - b;
    const int64_t low = std::numeric_limits<T>::min();
    const int64_t high = std::numeric_limits<T>::max();
    return static_cast<T>(x < low ? low : x > high ? high : x);
  }
}

}  // namespace fxhost_test
