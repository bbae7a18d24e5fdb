// End-to-end tests of fxhost process on two folders: trees of pairs written
// here, the table and the JSON report, the exit statuses, where the outputs
// land, a crash in one pair, and an interrupted run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fxhost_test_files.h"
#include "report_reading.h"

namespace fs = std::filesystem;
using namespace fxhost_test;

namespace {

constexpr int kRate = 48000;

// Stereo 16-bit frames of a repeatable noise.
std::vector<int16_t> Noise(size_t frames, uint32_t seed) {
  std::vector<int16_t> samples(2 * frames);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& s : samples) {
    x = x * 1664525u + 1013904223u;
    s = static_cast<int16_t>(static_cast<int32_t>(x >> 16) - 32768) / 4;
  }
  return samples;
}

// Changes one sample (frame, channel from 0) by delta.
std::vector<int16_t> Changed(std::vector<int16_t> samples, size_t frame, int channel, int delta) {
  samples[2 * frame + static_cast<size_t>(channel)] =
      static_cast<int16_t>(samples[2 * frame + static_cast<size_t>(channel)] + delta);
  return samples;
}

// Waits until the child `pid` (leading a process group) has ended, leaving
// it to be collected; false, with its group killed, if it runs for `limit`.
bool EndsWithin(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// One row of the table: its columns as the header places them.
struct Row {
  std::string verdict, largest, first, pair;
};

std::string Trimmed(const std::string& text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// The rows of the table that starts the output, in order.
std::vector<Row> TableRows(const std::string& out) {
  const std::vector<std::string> lines = Lines(out);
  std::vector<Row> rows;
  if (lines.empty() || lines[0].rfind("verdict", 0) != 0) return rows;
  const std::string& head = lines[0];
  const size_t at[3] = {head.find("largest difference"), head.find("first difference"),
                        head.find("pair")};
  for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    const std::string& l = lines[i];
    rows.push_back({Trimmed(l.substr(0, at[0])), Trimmed(l.substr(at[0], at[1] - at[0])),
                    Trimmed(l.substr(at[1], at[2] - at[1])), l.substr(at[2])});
  }
  return rows;
}

// The line after the table: the totals.
std::string Totals(const std::string& out) {
  for (const auto& line : Lines(out))
    if (line.find(" files: ") != std::string::npos || line.find(" file: ") != std::string::npos)
      return line;
  return "";
}

// Every file under a folder, relative to it.
std::set<std::string> FilesUnder(const fs::path& dir) {
  std::set<std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(dir).generic_string());
  return files;
}

// Waits until a first pair's output is complete in `out` (a file that is not
// a temporary one); false if none is within two minutes, which only a run
// that hangs takes.
bool FirstOutputIn(const fs::path& out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto complete = [&out] {
    for (const auto& name : FilesUnder(out))
      if (name[0] != '.') return true;
    return false;
  };
  while (!complete() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return complete();
}

class FolderTest : public ::testing::Test {
 public:
  void SetUp() override {
    MakeTestFolder("folders", &dir_, &scratch_);
    fs::create_directory(dir_ / "a");
    fs::create_directory(dir_ / "b");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a stereo 16-bit file at `side`/rel.
  void Put(const std::string& side, const std::string& rel, const std::vector<int16_t>& samples,
           int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16, int rate = kRate) {
    const fs::path path = dir_ / side / rel;
    fs::create_directories(path.parent_path());
    WriteAudio(path, format, 2, rate, samples);
  }
  void PutText(const std::string& side, const std::string& rel, const std::string& text) {
    const fs::path path = dir_ / side / rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  Result Run(std::vector<std::string> extra, const std::string& out = "out",
             const char* env = nullptr, const char* plugin = DIFF_PLUGIN) {
    std::vector<std::string> args = {"process", plugin, A(), B(), "-o", P(out)};
    args.insert(args.end(), extra.begin(), extra.end());
    return Fxhost(args, scratch_, env);
  }

  std::string A() const { return (dir_ / "a").string(); }
  std::string B() const { return (dir_ / "b").string(); }
  std::string P(const std::string& rel) const { return (dir_ / rel).string(); }

  fs::path dir_;
  fs::path scratch_;
};

// A tree with every kind of pair: the verdict of each, worst first, the
// outputs at the same relative paths, and nothing written for the others.
TEST_F(FolderTest, VerdictsWorstFirstAndOutputsAtTheirRelativePaths) {
  const std::vector<int16_t> a = Noise(2000, 1);
  // Channel 2 differs first (frame 700), channel 1 most (-3000 at frame 1500).
  const std::vector<int16_t> b = Changed(Changed(a, 700, 1, 100), 1500, 0, -3000);
  Put("a", "same.wav", a);
  Put("b", "same.wav", a);
  Put("a", "sub/deep/diff.wav", a);
  Put("b", "sub/deep/diff.wav", b);
  std::vector<int32_t> pcm24(4000);
  for (size_t i = 0; i < pcm24.size(); ++i) pcm24[i] = static_cast<int32_t>(static_cast<uint32_t>(i * 40503u) << 8);
  for (const char* side : {"a", "b"}) {
    const fs::path path = dir_ / side / "sub" / "twenty-four.wav";
    fs::create_directories(path.parent_path());
    WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, kRate, pcm24);
  }
  Put("a", "upper.WAV", a);
  Put("b", "upper.WAV", a);
  Put("a", "only0.wav", a);
  Put("b", "sub/only1.wav", a);
  PutText("a", "bad.wav", "not audio\n");
  PutText("b", "bad.wav", "not audio\n");
  Put("a", "rate.wav", a);
  Put("b", "rate.wav", a, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100);
  // Not pairs: other files, and names that start with a dot.
  PutText("a", "notes.txt", "x");
  PutText("b", "notes.txt", "y");
  Put("a", ".hidden.wav", a);
  Put("a", ".cache/x.wav", a);
  Put("b", ".cache/x.wav", b);

  const Result r = Run({"--jobs", "3", "--outputs", P("outs")});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 9) << r.out << r.err;
  EXPECT_EQ(r.err, "") << "no progress bar when stderr is not a terminal";
  struct Want {
    const char* verdict;
    const char* largest;
    const char* first;
    std::string pair;  // path, and the reason that must follow it
  };
  const std::vector<Want> want = {
      {"error", "-", "-", "bad.wav: " + A() + "/bad.wav is not an audio file"},
      {"error", "-", "-", "rate.wav: the inputs differ in sample rate"},
      {"missing", "-", "-", "only0.wav: only in " + A()},
      {"missing", "-", "-", "sub/only1.wav: only in " + B()},
      {"FAILED", "-20.77 dBFS", "frame 700 (0.015 s), channel 2", "sub/deep/diff.wav"},
      {"identical", "-", "-", "same.wav"},
      {"identical", "-", "-", "sub/twenty-four.wav"},
      {"identical", "-", "-", "upper.WAV"},
  };
  const std::vector<Row> rows = TableRows(r.out);
  ASSERT_EQ(rows.size(), want.size()) << r.out;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].pair);
    EXPECT_EQ(rows[i].verdict, want[i].verdict);
    EXPECT_EQ(rows[i].largest, want[i].largest);
    EXPECT_EQ(rows[i].first, want[i].first);
    EXPECT_EQ(rows[i].pair.rfind(want[i].pair, 0), 0u) << rows[i].pair;
  }
  EXPECT_EQ(Totals(r.out).rfind("8 files: 3 identical, 1 FAILED, 2 missing, 2 errors; 3 jobs", 0), 0u)
      << r.out;

  // Output 2 of each processed pair, and outputs 0 and 1 beside them under
  // --outputs; nothing else, and no temporary file.
  EXPECT_EQ(FilesUnder(dir_ / "out"), (std::set<std::string>{"same.wav", "sub/deep/diff.wav",
                                                              "sub/twenty-four.wav", "upper.WAV"}));
  EXPECT_EQ(FilesUnder(dir_ / "outs"),
            (std::set<std::string>{"same.out0.wav", "same.out1.wav", "sub/deep/diff.out0.wav",
                                   "sub/deep/diff.out1.wav", "sub/twenty-four.out0.wav",
                                   "sub/twenty-four.out1.wav", "upper.out0.WAV", "upper.out1.WAV"}));
  SF_INFO info;
  const std::vector<int16_t> diff = ReadAudio<int16_t>(dir_ / "out/sub/deep/diff.wav", &info);
  ASSERT_EQ(diff.size(), a.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(diff[i], Expected(a[i], b[i], false)) << i;
  EXPECT_EQ(ReadAudio<int16_t>(dir_ / "outs/sub/deep/diff.out1.wav", &info), b);
  EXPECT_EQ(ReadAudio<int32_t>(dir_ / "out/sub/twenty-four.wav", &info),
            std::vector<int32_t>(pcm24.size(), 0));
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);

  // The same as one JSON object: every pair in path order, with its summary.
  const Result j = Run({"--json"}, "out-json");
  EXPECT_EQ(j.status, 9) << j.err;
  const nlohmann::json report = nlohmann::json::parse(j.out);
  EXPECT_EQ(report["mode"], "difference");
  EXPECT_EQ(report["inputs"], nlohmann::json::array({A(), B()}));
  EXPECT_EQ(report["output"], P("out-json"));
  EXPECT_EQ(report["exit_status"], 9);
  EXPECT_EQ(report["interrupted"], false);
  EXPECT_EQ(report["counts"], nlohmann::json::parse(R"({"identical": 3, "passed": 0, "failed": 1,
      "done": 0, "missing": 2, "error": 2, "not_run": 0})"));
  struct JsonWant {
    const char* path;
    const char* verdict;
    int status;  // -1: null
  };
  const std::vector<JsonWant> pairs = {
      {"bad.wav", "error", 4},          {"only0.wav", "missing", -1},
      {"rate.wav", "error", 5},         {"same.wav", "identical", 0},
      {"sub/deep/diff.wav", "failed", 8}, {"sub/only1.wav", "missing", -1},
      {"sub/twenty-four.wav", "identical", 0}, {"upper.WAV", "identical", 0},
  };
  ASSERT_EQ(report["pairs"].size(), pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    const nlohmann::json& p = report["pairs"][i];
    SCOPED_TRACE(pairs[i].path);
    EXPECT_EQ(p["path"], pairs[i].path);
    EXPECT_EQ(p["verdict"], pairs[i].verdict);
    if (pairs[i].status < 0) EXPECT_EQ(p["exit_status"], nullptr);
    else EXPECT_EQ(p["exit_status"], pairs[i].status);
    const bool processed = pairs[i].status == 0 || pairs[i].status == 8;
    EXPECT_EQ(p["summary"].is_object(), processed);
    EXPECT_EQ(p["reason"].is_string(), !processed);
  }
  const nlohmann::json& summary = report["pairs"][4]["summary"];
  EXPECT_EQ(summary["inputs"][0]["path"], A() + "/sub/deep/diff.wav");
  EXPECT_EQ(summary["inputs"][1]["path"], B() + "/sub/deep/diff.wav");
  EXPECT_EQ(summary["output"], P("out-json") + "/sub/deep/diff.wav");
  EXPECT_EQ(summary["verdict"]["first_difference"]["frame"], 700);
  EXPECT_EQ(summary["verdict"]["first_difference"]["channel"], 2);
  EXPECT_NEAR(summary["verdict"]["largest_difference_dbfs"].get<double>(),
              20 * std::log10(3000 / 32768.0), 1e-4);
  EXPECT_EQ(report["pairs"][1]["reason"], "only in " + A());
}

// The run's exit status: 0 when every pair passes, 8 when one fails or a
// file is missing, 9 when one cannot be processed.
TEST_F(FolderTest, ExitStatuses) {
  const std::vector<int16_t> a = Noise(1000, 2);
  const std::vector<int16_t> b = Changed(a, 10, 0, 1000);  // -30.3 dBFS
  struct Case {
    const char* what;
    std::vector<std::string> files;  // same, diff, only0, bad
    std::vector<std::string> args;
    int status;
    std::vector<std::string> verdicts;  // the table's, in order
    std::string footer;  // its last line: what made the status, what did not
  };
  const std::vector<Case> cases = {
      {"all identical", {"same"}, {}, 0, {"identical"}, "exit status 0: no pair failed"},
      {"one differs", {"same", "diff"}, {}, 8, {"FAILED", "identical"},
       "exit status 8: failing: 1 FAILED"},
      {"differs, not above the threshold", {"same", "diff"}, {"--fail-above", "-20"}, 0,
       {"passed", "identical"},
       "exit status 0: no pair failed; not failing: 1 passed (a difference within the threshold)"},
      {"differs, above the threshold", {"same", "diff"}, {"--fail-above", "-40"}, 8,
       {"FAILED", "identical"}, "exit status 8: failing: 1 FAILED"},
      {"missing", {"same", "only0"}, {}, 8, {"missing", "identical"},
       "exit status 8: failing: 1 missing"},
      {"missing, ignored", {"same", "only0"}, {"--ignore-missing"}, 0, {"missing", "identical"},
       "exit status 0: no pair failed; not failing: 1 missing (--ignore-missing)"},
      {"missing, ignored, one differs", {"diff", "only0"}, {"--ignore-missing"}, 8,
       {"missing", "FAILED"},
       "exit status 8: failing: 1 FAILED; not failing: 1 missing (--ignore-missing)"},
      {"an error over a failure", {"diff", "only0", "bad"}, {}, 9, {"error", "missing", "FAILED"},
       "exit status 9: failing: 1 error, 1 FAILED and 1 missing"},
      {"sum mode", {"diff"}, {"--add"}, 0, {"done"}, "exit status 0: no pair failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "a");
    fs::remove_all(dir_ / "b");
    for (const auto& file : c.files) {
      if (file == "same" || file == "diff") {
        Put("a", file + ".wav", a);
        Put("b", file + ".wav", file == "same" ? a : b);
      } else if (file == "only0") {
        Put("a", "only0.wav", a);
      } else {
        PutText("a", "bad.wav", "x");
        PutText("b", "bad.wav", "x");
      }
    }
    const Result r = Run(c.args);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    std::vector<std::string> verdicts;
    for (const Row& row : TableRows(r.out)) verdicts.push_back(row.verdict);
    EXPECT_EQ(verdicts, c.verdicts) << r.out;
    EXPECT_NE(r.out.find("\n" + c.footer + "\n"), std::string::npos) << r.out;
    // One rule in both modes: the differing pair on its own exits as the
    // folder run does.
    if (c.files.size() == 2 && c.files[1] == "diff") {
      std::vector<std::string> args = {"process", DIFF_PLUGIN, (dir_ / "a" / "diff.wav").string(),
                                       (dir_ / "b" / "diff.wav").string(), "-o",
                                       (dir_ / "one.wav").string()};
      args.insert(args.end(), c.args.begin(), c.args.end());
      EXPECT_EQ(Fxhost(args, scratch_).status, c.status);
    }
  }
}

// A Linux name may hold bytes that are not UTF-8 (here a Latin-1 "ä",
// 0xE4, beside a UTF-8 one): the pair is found and processed under its own
// name, and the JSON, which can only carry UTF-8, has U+FFFD for each such
// byte, in the folder report and in the pair's own summary.
TEST_F(FolderTest, NamesThatAreNotUtf8) {
  const std::vector<int16_t> a = Noise(1000, 5);
  const std::string latin1 = "M\xe4nner \xc3\xa4.wav";
  const std::string shown = "M\xef\xbf\xbdnner \xc3\xa4.wav";
  Put("a", latin1, a);
  Put("b", latin1, Changed(a, 10, 1, 500));
  const Result r = Run({"--json"});
  EXPECT_EQ(r.status, 8) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  ASSERT_EQ(report["pairs"].size(), 1u) << r.out;
  EXPECT_EQ(report["pairs"][0]["path"], shown);
  EXPECT_EQ(report["pairs"][0]["verdict"], "failed");
  const nlohmann::json& summary = report["pairs"][0]["summary"];
  EXPECT_EQ(summary["inputs"][0]["path"], A() + "/" + shown);
  EXPECT_EQ(summary["output"], P("out") + "/" + shown);
  EXPECT_EQ(FilesUnder(dir_ / "out"), std::set<std::string>{latin1});

  // One pair on its own, as the folder run ran it.
  const Result one = Fxhost({"process", DIFF_PLUGIN, A() + "/" + latin1, B() + "/" + latin1, "-o",
                             P("one " + latin1), "--json"},
                            scratch_);
  EXPECT_EQ(one.status, 8) << one.err;  // they differ
  const nlohmann::json pair = nlohmann::json::parse(one.out);
  EXPECT_EQ(pair["inputs"][1]["path"], B() + "/" + shown);
  EXPECT_EQ(pair["output"], P("one " + shown));
  EXPECT_TRUE(fs::exists(P("one " + latin1)));
}

// The table is in the same order whichever pair ends first: a long pair,
// started first, ends last with four jobs and first with one.
TEST_F(FolderTest, TableOrderDoesNotDependOnWhichPairEndsFirst) {
  const std::vector<int16_t> longA = Noise(1500000, 3);
  Put("a", "a-long.wav", longA);
  Put("b", "a-long.wav", Changed(longA, 1400000, 1, 33));  // -59.9 dBFS
  const std::vector<int16_t> s = Noise(1000, 4);
  const std::vector<std::pair<std::string, int>> shorts = {
      {"b.wav", 3277}, {"c.wav", 328}, {"d.wav", 0}, {"e.wav", 10362}, {"sub/f.wav", 1036}};
  for (const auto& [name, delta] : shorts) {
    Put("a", name, s);
    Put("b", name, Changed(s, 500, 0, delta));
  }
  const std::vector<std::string> order = {"e.wav",  "b.wav",      "sub/f.wav",
                                          "c.wav", "a-long.wav", "d.wav"};
  std::vector<Row> first;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    fs::remove_all(dir_ / "out");
    const Result r = Run({"--jobs", jobs});
    EXPECT_EQ(r.status, 8) << r.err;
    const std::vector<Row> rows = TableRows(r.out);
    ASSERT_EQ(rows.size(), order.size()) << r.out;
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(rows[i].pair, order[i]) << r.out;
    if (first.empty()) {
      first = rows;
      continue;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].verdict, first[i].verdict);
      EXPECT_EQ(rows[i].largest, first[i].largest);
      EXPECT_EQ(rows[i].first, first[i].first);
    }
  }
}

// A crash of the effect fails its pair only; its run leaves no file behind.
TEST_F(FolderTest, CrashOfOnePairDoesNotStopTheOthers) {
  const std::vector<int16_t> a = Noise(3000, 5);
  const std::vector<int16_t> b = Changed(a, 2000, 0, 50);
  Put("a", "crash.wav", std::vector<int16_t>(6000, 1234));
  Put("b", "crash.wav", std::vector<int16_t>(6000, 1234));
  Put("a", "same.wav", a);
  Put("b", "same.wav", a);
  Put("a", "x/diff.wav", a);
  Put("b", "x/diff.wav", b);
  // The crash is to reach fxhost as the signal it is, not as a report.
  setenv("ASAN_OPTIONS", "handle_sigfpe=0:handle_segv=0:detect_leaks=0", 1);
  const Result r = Run({"--jobs", "2", "--block", "500"}, "out",
                       "FXHOST_BROKEN_CRASH_ON=1234", BROKEN_PLUGIN);
  unsetenv("ASAN_OPTIONS");
  EXPECT_EQ(r.status, 9) << r.out << r.err;
  const std::vector<Row> rows = TableRows(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  EXPECT_EQ(rows[0].verdict, "error");
  EXPECT_EQ(rows[0].pair, "crash.wav: crashed: signal 8, SIGFPE");
  EXPECT_EQ(rows[1].verdict, "FAILED");
  EXPECT_EQ(rows[1].pair, "x/diff.wav");
  EXPECT_EQ(rows[1].first, "frame 2000 (0.042 s), channel 1");
  EXPECT_EQ(rows[2].verdict, "identical");
  EXPECT_EQ(FilesUnder(dir_ / "out"), (std::set<std::string>{"same.wav", "x/diff.wav"}));
}

// The rows of an HTML report's table, in order: verdict, largest and first
// difference, and the path with its reason.
std::vector<Row> ReportRows(const std::string& html) {
  std::vector<Row> rows;
  for (const std::string& row : AllBetween(html, "<tr id=\"row-", "</tr>")) {
    std::vector<std::string> cells;
    for (const std::string& cell : AllBetween(row, "<td", "</td>"))
      cells.push_back(HtmlUnescaped(cell.substr(cell.find('>') + 1)));
    if (cells.size() != 5) continue;
    const std::string path = cells[3].substr(cells[3].find('>') + 1, cells[3].find("</a>") - cells[3].find('>') - 1);
    rows.push_back({cells[0], cells[1], cells[2], path + (cells[4].empty() ? "" : ": " + cells[4])});
  }
  return rows;
}

// --report of a folder run: every pair worst first with its reason (a crash
// too), each processed pair's summary as its run printed it and its
// picture, and nothing left beside the report.
TEST_F(FolderTest, ReportOfAFolderRun) {
  const std::vector<int16_t> a = Noise(3000, 5);
  Put("a", "crash.wav", std::vector<int16_t>(6000, 1234));
  Put("b", "crash.wav", std::vector<int16_t>(6000, 1234));
  Put("a", "same.wav", a);
  Put("b", "same.wav", a);
  Put("a", "x/diff.wav", a);
  Put("b", "x/diff.wav", Changed(a, 2000, 0, 50));
  Put("a", "only.wav", a);
  setenv("ASAN_OPTIONS", "handle_sigfpe=0:handle_segv=0:detect_leaks=0", 1);
  const Result r = Run({"--jobs", "2", "--block", "500", "--report", P("report.html")}, "out",
                       "FXHOST_BROKEN_CRASH_ON=1234", BROKEN_PLUGIN);
  const Result json = Run({"--jobs", "2", "--block", "500", "--json"}, "out-json",
                          "FXHOST_BROKEN_CRASH_ON=1234", BROKEN_PLUGIN);
  unsetenv("ASAN_OPTIONS");
  EXPECT_EQ(r.status, 9) << r.out << r.err;
  const std::string html = ReadText(P("report.html"));
  const std::vector<Row> rows = ReportRows(html);
  const std::vector<Row> want = {
      {"error", "-", "-", "crash.wav: crashed: signal 8, SIGFPE"},
      {"missing", "-", "-", "only.wav: only in " + A()},
      {"FAILED", "-56.33 dBFS", "frame 2000 (0.042 s), channel 1", "x/diff.wav"},
      {"identical", "-", "-", "same.wav"},
  };
  ASSERT_EQ(rows.size(), want.size()) << html.substr(0, 4000);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rows[i].verdict, want[i].verdict);
    EXPECT_EQ(rows[i].largest, want[i].largest);
    EXPECT_EQ(rows[i].first, want[i].first);
    EXPECT_EQ(rows[i].pair, want[i].pair);
  }
  EXPECT_NE(html.find("crash.wav</a>: error, crashed: signal 8, SIGFPE</li>"), std::string::npos);
  // The summaries are those the pairs' runs print, worst first.
  const nlohmann::json report = nlohmann::json::parse(json.out);
  const std::vector<std::string> summaries = ReportSummaries(html);
  ASSERT_EQ(summaries.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    const std::string rel = k == 0 ? "x/diff.wav" : "same.wav";
    nlohmann::json expected;
    for (const auto& pair : report["pairs"])
      if (pair["path"] == rel) expected = pair["summary"];
    expected["output"] = (dir_ / "out" / rel).string();
    EXPECT_EQ(nlohmann::json::parse(summaries[k]), expected) << rel;
  }
  const std::vector<std::string> pictures = ReportPictures(html);
  ASSERT_EQ(pictures.size(), 2u);
  for (const auto& svg : pictures) EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_NE(pictures[0].find("diff.wav - diff.wav"), std::string::npos) << "worst first";
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().rfind(".report.html", 0), std::string::npos)
        << entry.path() << " left beside the report";
  EXPECT_EQ(FilesUnder(dir_ / "out"), (std::set<std::string>{"same.wav", "x/diff.wav"}));
}

// The pictures of a --plot folder are kept there and in the report; a report
// may go into a device; in sum mode there are no pictures.
TEST_F(FolderTest, ReportWithPlotsAndInSumMode) {
  const std::vector<int16_t> a = Noise(2000, 6);
  Put("a", "p.wav", a);
  Put("b", "p.wav", Changed(a, 100, 1, 9));
  Result r = Run({"--plot", P("plots"), "--report", P("r.html")});
  EXPECT_EQ(r.status, 8) << r.err;
  const std::string html = ReadText(P("r.html"));
  const std::vector<std::string> pictures = ReportPictures(html);
  ASSERT_EQ(pictures.size(), 1u);
  const std::string svg = ReadText(dir_ / "plots" / "p.svg");
  EXPECT_EQ(pictures[0], svg.substr(svg.find("<svg")));
  EXPECT_NE(html.find("<a href=\"plots/p.svg\">"), std::string::npos);

  // A report into a device: its pictures wait in the output folder, which
  // keeps none of them.
  r = Run({"--report", "/dev/null"}, "out-null");
  EXPECT_EQ(r.status, 8) << r.err;
  EXPECT_EQ(FilesUnder(dir_ / "out-null"), std::set<std::string>{"p.wav"});

  r = Run({"--add", "--report", P("sum.html")}, "out-sum");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string sum = ReadText(P("sum.html"));
  EXPECT_TRUE(ReportPictures(sum).empty());
  EXPECT_NE(sum.find("<strong>done</strong>: sum mode, no null test; 1 done of 1 file"), std::string::npos);
}

// An interrupted run writes the report of the pairs done, marked as such,
// and leaves no temporary file beside it (the pictures' one included).
TEST_F(FolderTest, InterruptedRunWritesItsReport) {
  const size_t frames = 480000;
  const std::vector<int16_t> a = Noise(frames, 9);
  WriteAudio(dir_ / "pa.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, a);
  WriteAudio(dir_ / "pb.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, Changed(a, 5, 0, 9));
  const int pairs = 12;
  for (int k = 0; k < pairs; ++k) {
    const std::string name = "p" + std::to_string(10 + k) + ".wav";
    fs::create_hard_link(dir_ / "pa.wav", dir_ / "a" / name);
    fs::create_hard_link(dir_ / "pb.wav", dir_ / "b" / name);
  }
  fs::create_directory(dir_ / "pages");
  const fs::path out = dir_ / "out";
  const pid_t pid = StartFxhost({"process", DIFF_PLUGIN, A(), B(), "-o", out.string(), "--jobs", "2",
                                 "--block", "16", "--report", P("pages/r.html")},
                                scratch_, nullptr, true);
  // Once a first pair is complete, interrupt.
  ASSERT_TRUE(FirstOutputIn(out)) << "no pair was done in time";
  kill(pid, SIGINT);
  const Result r = FinishFxhost(pid, scratch_);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.status, SIGINT);
  EXPECT_EQ(FilesUnder(dir_ / "pages"), std::set<std::string>{"r.html"}) << "no temporary file left";
  const std::string html = ReadText(P("pages/r.html"));
  const std::vector<Row> rows = ReportRows(html);
  EXPECT_EQ(rows.size(), TableRows(r.out).size());
  EXPECT_GE(rows.size(), 1u);
  EXPECT_LT(rows.size(), static_cast<size_t>(pairs));
  EXPECT_NE(html.find("<strong>interrupted</strong>: " + std::to_string(rows.size()) + " pair" +
                      (rows.size() == 1 ? "" : "s") + " done of " + std::to_string(pairs)),
            std::string::npos);
  EXPECT_EQ(ReportPictures(html).size(), rows.size());
}

TEST_F(FolderTest, ReportRefusedBeforeAnyPairRuns) {
  Put("a", "x.wav", Noise(100, 7));
  Put("b", "x.wav", Noise(100, 7));
  fs::create_directory(dir_ / "folder");
  struct Case {
    std::string report;
    std::string message;
  };
  const std::vector<Case> cases = {
      {A() + "/r.html", "--report " + A() + "/r.html is inside the input folder " + A()},
      {P("folder"), "--report " + P("folder") + " is a folder"},
      {P("out/x.wav"), "is the output 2 of the pair x.wav"},
      {P("nowhere/r.html"), "cannot write --report " + P("nowhere/r.html")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    const Result r = Run({"--report", c.report});
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir_ / "out")) << "nothing written before the run starts";
  }
  EXPECT_EQ(FilesUnder(dir_ / "a"), (std::set<std::string>{"x.wav"}));
}

// Options apply to every pair: without them these pairs are refused, with
// them each is processed as one pair would be.
TEST_F(FolderTest, OptionsApplyToEveryPair) {
  const std::vector<int16_t> a = Noise(1000, 6);
  Put("a", "length.wav", a);
  Put("b", "length.wav", std::vector<int16_t>(a.begin(), a.begin() + 1600));
  std::vector<float> f(a.size());
  for (size_t i = 0; i < a.size(); ++i) f[i] = static_cast<float>(a[i]) / 32768.0f;
  Put("a", "format.wav", a);
  const fs::path floatPath = dir_ / "b" / "format.wav";
  WriteAudio(floatPath, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, kRate, f);

  Result r = Run({});
  EXPECT_EQ(r.status, 9);
  EXPECT_NE(r.out.find("format.wav: the inputs differ in sample format"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("length.wav: the inputs differ in length"), std::string::npos) << r.out;

  r = Run({"--pad", "--as", "f32", "--json"}, "out2");
  EXPECT_EQ(r.status, 8) << r.err;  // length.wav differs where it was padded
  const nlohmann::json report = nlohmann::json::parse(r.out);
  ASSERT_EQ(report["pairs"].size(), 2u);
  EXPECT_EQ(report["pairs"][0]["verdict"], "identical");
  EXPECT_EQ(report["pairs"][1]["verdict"], "failed");
  for (const auto& pair : report["pairs"]) {
    EXPECT_EQ(pair["summary"]["format"]["as"], "f32");
    EXPECT_EQ(pair["summary"]["format"]["sample_format"], "32-bit float");
  }
  EXPECT_EQ(report["pairs"][1]["summary"]["format"]["lengths"], "padded");
  EXPECT_EQ(report["pairs"][1]["summary"]["verdict"]["first_difference"]["frame"], 800);
  SF_INFO info;
  EXPECT_EQ(ReadAudio<float>(dir_ / "out2" / "length.wav", &info).size(), a.size());
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

  // The verdict's options too: each pair's run has them.
  r = Run({"--pad", "--as", "f32", "--fail-above", "1lsb", "--start", "100f", "--format", "s24",
           "--json"},
          "out3");
  EXPECT_EQ(r.status, 8) << r.err;
  const nlohmann::json verdicts = nlohmann::json::parse(r.out);
  for (const auto& pair : verdicts["pairs"]) {
    SCOPED_TRACE(pair["path"]);
    EXPECT_EQ(pair["summary"]["range"]["first_frame"], 100);
    EXPECT_EQ(pair["summary"]["verdict"]["lsb"]["of"], "16-bit PCM");
    EXPECT_EQ(pair["summary"]["format"]["output_sample_format"], "24-bit PCM");
  }
  EXPECT_EQ(ReadAudio<int32_t>(dir_ / "out3" / "length.wav", &info).size(), a.size() - 200);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
}

// --spectrum: each pair's summary has its figures, and the table the
// residual's loudness; without it the table keeps its three columns.
TEST_F(FolderTest, SpectrumAddsTheResidualLoudness) {
  const std::vector<int16_t> a = Noise(24000, 8);
  std::vector<int16_t> quieter(a);
  for (auto& v : quieter) v = static_cast<int16_t>(v * 0.9);  // the residual 20 dB below
  Put("a", "same.wav", a);
  Put("b", "same.wav", a);
  Put("a", "quieter.wav", a);
  Put("b", "quieter.wav", quieter);

  Result r = Run({"--spectrum"});
  EXPECT_EQ(r.status, 8) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_LT(lines[0].find("first difference"), lines[0].find("residual loudness")) << r.out;
  EXPECT_LT(lines[0].find("residual loudness"), lines[0].find("pair")) << r.out;
  const size_t lu = lines[1].find(" LU)");
  ASSERT_NE(lu, std::string::npos) << r.out;
  EXPECT_NE(lines[1].find("quieter.wav"), std::string::npos) << r.out;
  EXPECT_NEAR(std::stod(lines[1].substr(lines[1].rfind('(', lu) + 1)), -20.0, 0.2) << lines[1];
  EXPECT_NE(lines[2].find("silent"), std::string::npos) << r.out;

  r = Run({"--spectrum", "--json"}, "out2");
  const nlohmann::json report = nlohmann::json::parse(r.out);
  for (const auto& pair : report["pairs"])
    EXPECT_EQ(pair["summary"]["spectrum"]["fft_length"], 16384) << pair["path"];

  r = Run({}, "out3");
  EXPECT_EQ(Lines(r.out)[0].find("residual loudness"), std::string::npos) << r.out;
}

// What is refused before any pair runs.
TEST_F(FolderTest, RefusedBeforeAnyPairRuns) {
  Put("a", "x.wav", Noise(100, 7));
  Put("b", "x.wav", Noise(100, 7));
  Put("a", "inside/keep.wav", Noise(100, 7));
  fs::create_directory(dir_ / "empty0");
  fs::create_directory(dir_ / "empty1");
  std::ofstream(P("file.txt")) << "x";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::string plugin = DIFF_PLUGIN;
  const std::vector<Case> cases = {
      {{"process", plugin, A(), P("a/x.wav"), "-o", P("out")}, 4, A() + ": it is a folder"},
      {{"process", plugin, P("nowhere"), B(), "-o", P("out")}, 4, "cannot read " + P("nowhere")},
      {{"process", plugin, A(), B(), "-o", P("out"), "--jobs", "0"}, 2, "--jobs needs"},
      {{"process", plugin, P("a/x.wav"), P("b/x.wav"), "-o", P("o.wav"), "--jobs", "2"}, 2,
       "--jobs and --ignore-missing go with two folders"},
      {{"process", plugin, A(), B(), "-o", P("a/inside")}, 6, "is inside the input folder"},
      {{"process", plugin, A(), B(), "-o", A()}, 6, "is inside the input folder"},
      {{"process", plugin, A(), B(), "-o", P("out"), "--outputs", P("b/o")}, 6,
       "--outputs " + P("b/o") + " is inside the input folder " + B()},
      {{"process", plugin, A(), B(), "-o", P("file.txt")}, 6, "is not a folder"},
      {{"process", plugin, P("empty0"), P("empty1"), "-o", P("out")}, 4, "no audio files in"},
      {{"process", NO_EXPORTS_PLUGIN, A(), B(), "-o", P("out")}, 3, "lacks the export"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Result r = Fxhost(c.args, scratch_);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(dir_ / "out")) << "nothing written before the run starts";
  EXPECT_EQ(FilesUnder(dir_ / "a"), (std::set<std::string>{"x.wav", "inside/keep.wav"}));
  EXPECT_EQ(FilesUnder(dir_ / "b"), (std::set<std::string>{"x.wav"}));
}

// Ctrl-C stops the run: no new pair starts, the pairs in flight end without
// leaving anything, and the table of the pairs done is printed before fxhost
// ends by the signal. Sent to fxhost alone, it passes the signal on to the
// pairs' runs; sent to the whole process group, as a terminal does, each
// run has it already. The broken plug-in mixes as the real one does, but
// holds on one pair until the interrupt ends it: the largest, so the first
// to start. The interrupt always finds it in flight, and the other job
// anywhere in its pairs, however fast or slow the machine.
TEST_F(FolderTest, InterruptLeavesOnlyCompleteOutputsAndTheirTable) {
  const size_t frames = 480000;
  const std::vector<int16_t> a = Noise(frames, 8);
  const std::vector<int16_t> b = Changed(a, frames - 1, 1, 7);
  WriteAudio(dir_ / "pa.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, a);
  WriteAudio(dir_ / "pb.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, b);
  const int pairs = 16;
  for (int k = 0; k < pairs; ++k) {
    const std::string name = "p" + std::to_string(10 + k) + ".wav";
    fs::create_hard_link(dir_ / "pa.wav", dir_ / "a" / name);
    fs::create_hard_link(dir_ / "pb.wav", dir_ / "b" / name);
  }
  // The noise stays within +-8192: only this pair has the sample it holds on.
  const std::vector<int16_t> hold(2 * (frames + 1000), 20000);
  Put("a", "hold.wav", hold);
  Put("b", "hold.wav", hold);
  for (bool group : {false, true}) {
    SCOPED_TRACE(group ? "the process group" : "fxhost alone");
    const fs::path out = dir_ / (group ? "out-group" : "out-alone");
    // Small blocks: each pair takes a while.
    const pid_t pid = StartFxhost({"process", BROKEN_PLUGIN, A(), B(), "-o", out.string(),
                                   "--jobs", "2", "--block", "16"},
                                  scratch_, "FXHOST_BROKEN_HOLD_ON=20000", true);
    // Once a first pair is complete, interrupt.
    ASSERT_TRUE(FirstOutputIn(out)) << "no pair was done in time";
    kill(group ? -pid : pid, SIGINT);
    // A run that does not end on the interrupt is killed and fails here, not
    // by the test's time limit.
    EXPECT_TRUE(EndsWithin(pid, std::chrono::seconds(60))) << "still running after the interrupt";
    const Result r = FinishFxhost(pid, scratch_);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.status, SIGINT);
    // Every run it started has ended.
    EXPECT_EQ(kill(-pid, 0), -1);

    const std::vector<Row> rows = TableRows(r.out);
    std::set<std::string> done;
    for (const Row& row : rows) {
      EXPECT_EQ(row.verdict, "FAILED");
      EXPECT_EQ(row.first, "frame 479999 (10.000 s), channel 2");
      done.insert(row.pair);
    }
    EXPECT_GE(done.size(), 1u) << r.out;
    EXPECT_EQ(done.count("hold.wav"), 0u) << "the pair in flight was not stopped\n" << r.out;
    const std::string notDone =
        "interrupted: " + std::to_string(pairs + 1 - rows.size()) + " not done";
    EXPECT_NE(r.out.find(notDone), std::string::npos) << r.out;
    // What is there is what the table lists, complete; no temporary file.
    EXPECT_EQ(FilesUnder(out), done);
    for (const auto& name : done) {
      SF_INFO info;
      const std::vector<int16_t> got = ReadAudio<int16_t>(out / name, &info);
      ASSERT_EQ(got.size(), a.size()) << name;
      EXPECT_EQ(got[got.size() - 1], -7) << name;
      EXPECT_EQ(std::count(got.begin(), got.end(), 0), static_cast<long>(got.size()) - 1) << name;
    }
  }
}

// On a terminal, a progress bar on stderr: pairs done, bytes, time left; it
// is cleared before the table.
TEST_F(FolderTest, ProgressBarOnATerminal) {
  const std::vector<int16_t> a = Noise(400000, 9);
  for (int k = 0; k < 6; ++k) {
    Put("a", "p" + std::to_string(k) + ".wav", a);
    Put("b", "p" + std::to_string(k) + ".wav", a);
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    const int slave = open(terminal.c_str(), O_RDWR);
    dup2(slave, STDERR_FILENO);
    const int out = open((scratch_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    close(master);
    // Two seconds pass at every reading of the bar's clock: every update is
    // drawn, with the time left, however fast the run is.
    setenv("FXHOST_PROGRESS_TICK_MS", "2000", 1);
    execl(FXHOST_BIN, FXHOST_BIN, "process", DIFF_PLUGIN, A().c_str(), B().c_str(), "-o",
          P("out").c_str(), "--jobs", "2", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The terminal's side, until fxhost has ended and closed it.
  std::string shown;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) shown.append(buffer, static_cast<size_t>(got));
    else if (got < 0 && errno == EINTR) continue;
    else break;  // EIO once no process has the terminal open
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(shown.find("\r["), std::string::npos) << shown;
  EXPECT_NE(shown.find("/6 pairs, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" MB of 19.2 MB"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
  // The last bar drawn is the finished run's.
  EXPECT_NE(shown.find("[########################################] 100%  6/6 pairs, 19.2 MB of "
                       "19.2 MB, 0:00 left"),
            std::string::npos)
      << shown;
  const size_t cleared = shown.rfind('\r');
  ASSERT_NE(cleared, std::string::npos);
  EXPECT_EQ(shown.find_first_not_of(' ', shown.rfind('\r', cleared - 1) + 1), cleared)
      << "the last line drawn is blank";
  EXPECT_EQ(TableRows(ReadText(scratch_ / "stdout.txt")).size(), 6u);
}

}  // namespace
