/*
 * Turns the way each pair's child process ended into a verdict, and a run of such verdicts into a
 * text table, a JSON report and an exit status. ReadPairRun looks first at how the child ended and
 * reads its JSON summary only if it exited by itself; the reports then work from the FolderPair
 * fields filled there. WorstFirst orders the table's rows, and FolderExitStatus supplies the
 * status that both reports state for a run that was not interrupted. Counts are kept in arrays of
 * seven indexed by the verdict's numeric value, so a new verdict needs larger arrays as well as a
 * place in the name, rank and total lists.
 */
#include "process/folders/folder_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "common/cli.h"
#include "common/json.h"
#include "common/text_format.h"

namespace fxhost {

namespace {

// The lines a run wrote to stderr, without fxhost's "fxhost: " prefix, as one.
std::string ErrorLines(const std::string& errors) {
  // "fxhost: a", an empty line and "fxhost: b" come out as "a; b".
  std::istringstream text(errors);
  std::string line;
  std::string joined;
  while (std::getline(text, line)) {
    // getline splits at '\n' only, so a line ended by "\r\n" keeps its '\r'. It must go before the
    // test for an empty line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // 8 is the length of "fxhost: "; a shorter line simply compares unequal.
    if (line.compare(0, 8, "fxhost: ") == 0) line = line.substr(8);
    joined += (joined.empty() ? "" : "; ") + line;
  }
  return joined;
}

// JSON has no infinities, so they arrive as the string "+inf" or as null. Whatever is neither a
// number nor "+inf" reads as minus infinity.
double ReadDecibels(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string() && value.get<std::string>() == "+inf")
    return std::numeric_limits<double>::infinity();
  return -std::numeric_limits<double>::infinity();  // null: silence
}

// Fills in the verdict from the pair's summary; false if it is not one.
bool ReadSummary(const std::string& text, FolderPair* pair) {
  // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
  // the is_object test below refuses.
  const nlohmann::json summary = nlohmann::json::parse(text, nullptr, false);
  if (!summary.is_object() || !summary.contains("verdict")) return false;
  // summary is const, and reading a missing key of a const object is undefined, so the contains
  // test above has to come first.
  const nlohmann::json& verdict = summary["verdict"];
  if (summary.contains("spectrum") && summary["spectrum"].is_object()) {
    // --spectrum: the residual's loudness, whatever of it is there.
    auto at = [](const nlohmann::json& j, const char* key) {
      // A missing level gives null, and asking null for a key gives null again, so the lookups
      // below can be chained without a check at each step.
      return j.is_object() && j.contains(key) ? j[key] : nlohmann::json();
    };
    const nlohmann::json loudness = at(summary["spectrum"], "loudness");
    const nlohmann::json residual = at(loudness, "residual");
    const nlohmann::json lufs = at(residual, "integrated_lufs");
    const nlohmann::json relative = at(loudness, "residual_relative_lu");
    pair->analysed = true;
    // The is_object test keeps a summary without a residual from passing as silent, since its peak
    // would read as null too.
    pair->residualSilent = residual.is_object() && at(residual, "true_peak_dbtp").is_null();
    // Minus infinity is what LoudnessText shows as "below -70 LUFS". The relative loudness uses
    // NaN instead, which makes LoudnessText leave that part out.
    pair->residualLufs = lufs.is_number() ? lufs.get<double>() : -std::numeric_limits<double>::infinity();
    pair->relativeLu = relative.is_number() ? relative.get<double>()
                                            : std::numeric_limits<double>::quiet_NaN();
  }
  // A null verdict still belongs to a valid summary. The pair becomes kDone, which
  // FolderExitStatus does not count as a failure.
  if (verdict.is_null()) {
    pair->verdict = PairVerdict::kDone;
    return true;
  }
  if (!verdict.is_object()) return false;
  if (verdict.value("identical", false)) {
    pair->verdict = PairVerdict::kIdentical;
    return true;
  }
  // A pair that differs passes only where a threshold let it.
  pair->verdict = verdict.value("passed", false) ? PairVerdict::kPassed : PairVerdict::kFailed;
  if (verdict.contains("largest_difference_dbfs"))
    pair->largestDb = ReadDecibels(verdict["largest_difference_dbfs"]);
  if (verdict.contains("first_difference") && verdict["first_difference"].is_object()) {
    const nlohmann::json& first = verdict["first_difference"];
    // A frame of -1 makes FirstText print "-", so an object without a frame shows no position.
    pair->frame = first.value("frame", int64_t{-1});
    pair->seconds = first.value("seconds", 0.0);
    pair->channel = first.value("channel", 0);
  }
  return true;
}

std::string PairText(const FolderPair& pair) {
  return pair.reason.empty() ? pair.rel : pair.rel + ": " + pair.reason;
}

}  // namespace

// A smaller rank is worse and comes earlier in the table. Identical and done pairs share rank 4,
// where WorstFirst sorts them by path.
int VerdictRank(PairVerdict verdict) {
  switch (verdict) {
    case PairVerdict::kError: return 0;
    case PairVerdict::kMissing: return 1;
    case PairVerdict::kFailed: return 2;
    case PairVerdict::kPassed: return 3;
    default: return 4;
  }
}

std::string LargestText(const FolderPair& pair) {
  if (pair.verdict != PairVerdict::kFailed && pair.verdict != PairVerdict::kPassed) return "-";
  // "%.2f" would print positive infinity without its plus sign.
  if (std::isinf(pair.largestDb)) return pair.largestDb > 0 ? "+inf dBFS" : "-inf dBFS";
  return Format("%.2f dBFS", pair.largestDb);
}

std::string FirstText(const FolderPair& pair) {
  if (pair.frame < 0) return "-";
  // The cast matches %lld on platforms where int64_t is long rather than long long.
  return Format("frame %lld (%.3f s), channel %d", static_cast<long long>(pair.frame),
                pair.seconds, pair.channel);
}

// --spectrum: "-64.1 LUFS (-45.9 LU)", or where nothing is above the gate
// "below -70 LUFS".
std::string LoudnessText(const FolderPair& pair) {
  if (!pair.analysed) return "-";
  // Tested before the infinity below, because a silent residual may have no integrated loudness
  // either and would then read as "below -70 LUFS".
  if (pair.residualSilent) return "silent";
  if (std::isinf(pair.residualLufs)) return "below -70 LUFS";
  std::string text = Format("%.1f LUFS", pair.residualLufs);
  if (!std::isnan(pair.relativeLu)) text += Format(" (%+.1f LU)", pair.relativeLu);
  return text;
}

namespace {

// What made the exit status, and what did not count.
std::string StatusLine(const FolderRun& run, const int* counts) {
  // Indexes counts by the verdict's numeric value, as FolderTable filled it.
  auto n = [counts](PairVerdict v) { return counts[static_cast<int>(v)]; };
  // counted takes the verdicts that make the status a failing one, ignored those that were let
  // through. Identical and done pairs appear in neither. Missing pairs go to one or the other by
  // ignoreMissing, the same test FolderExitStatus makes, and the two must agree or the line would
  // contradict its own number.
  std::vector<std::string> counted, ignored;
  if (n(PairVerdict::kError) > 0)
    counted.push_back(std::to_string(n(PairVerdict::kError)) +
                      (n(PairVerdict::kError) == 1 ? " error" : " errors"));
  if (n(PairVerdict::kFailed) > 0)
    counted.push_back(std::to_string(n(PairVerdict::kFailed)) + " FAILED");
  if (n(PairVerdict::kMissing) > 0)
    (run.ignoreMissing ? ignored : counted)
        .push_back(std::to_string(n(PairVerdict::kMissing)) + " missing" +
                   (run.ignoreMissing ? " (--ignore-missing)" : ""));
  if (n(PairVerdict::kPassed) > 0)
    ignored.push_back(std::to_string(n(PairVerdict::kPassed)) +
                      " passed (a difference within the threshold)");
  auto join = [](const std::vector<std::string>& list) {
    std::string text;
    // Three items give "a, b and c", two give "a and b".
    for (size_t k = 0; k < list.size(); ++k)
      text += (k == 0 ? "" : k + 1 == list.size() ? " and " : ", ") + list[k];
    return text;
  };
  std::string line = Format("exit status %d: ", FolderExitStatus(run));
  // With one error, three failed pairs and two ignored missing ones, the line goes on "failing: 1
  // error and 3 FAILED; not failing: 2 missing (--ignore-missing)".
  line += counted.empty() ? "no pair failed" : "failing: " + join(counted);
  if (!ignored.empty()) line += "; not failing: " + join(ignored);
  return line;
}

}  // namespace

// Makes the JSON spelling from the table's: "FAILED" becomes "failed" and "not run" becomes
// "not_run". Changing a text in VerdictName therefore changes the JSON report as well.
std::string VerdictKey(PairVerdict verdict) {
  std::string key = VerdictName(verdict);
  for (char& c : key)
    c = c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

const char* VerdictName(PairVerdict verdict) {
  switch (verdict) {
    case PairVerdict::kError: return "error";
    case PairVerdict::kMissing: return "missing";
    case PairVerdict::kFailed: return "FAILED";
    case PairVerdict::kPassed: return "passed";
    case PairVerdict::kIdentical: return "identical";
    case PairVerdict::kDone: return "done";
    case PairVerdict::kNotRun: return "not run";
  }
  return "";
}

FolderPair ReadPairRun(const std::string& rel, const ChildOutcome& outcome,
                       const std::string& summaryJson, const std::string& errors,
                       bool interrupted) {
  // The verdict starts as kError, and the early returns below leave it so unless the child was
  // stopped by the run's own interruption, which makes the pair kNotRun. kNotRun pairs get no
  // table row and do not affect the exit status.
  FolderPair pair;
  pair.rel = rel;
  pair.verdict = PairVerdict::kError;
  const std::string message = ErrorLines(errors);
  char code[16];
  switch (outcome.kind) {
    case ChildOutcome::kStartFailed:
      // Under Wine a child that has Ctrl-C before its handler is set up
      // fails to start.
      if (interrupted) {
        pair.verdict = PairVerdict::kNotRun;
        return pair;
      }
      pair.reason = outcome.error;
      return pair;
    case ChildOutcome::kTimedOut:  // RunProgram sets no time limit
      pair.reason = "timed out";
      return pair;
    case ChildOutcome::kSignaled:
      // SIGINT, SIGTERM or SIGHUP: the stop signals, as sent on interruption.
      if (interrupted && (outcome.code == 2 || outcome.code == 15 || outcome.code == 1)) {
        pair.verdict = PairVerdict::kNotRun;
        return pair;
      }
      pair.reason = "crashed: signal " + std::to_string(outcome.code) + ", " + CrashName(outcome);
      return pair;
    case ChildOutcome::kException:
      // The same exit code without an interruption is reported as a crash like other exceptions.
      if (interrupted && outcome.code == kControlCExit) {
        pair.verdict = PairVerdict::kNotRun;
        return pair;
      }
      // "0x" and eight digits take 10 characters and the terminator one more, which fits the 16 of
      // code.
      std::snprintf(code, sizeof code, "0x%08X", outcome.code);
      pair.reason = std::string("crashed: exception ") + code + ", " + CrashName(outcome);
      return pair;
    case ChildOutcome::kExited:
      break;
  }
  // Reached only by a child that exited by itself. FolderJson writes a negative status as null.
  pair.status = static_cast<int>(outcome.code);
  // The text is kept only if ReadSummary accepted it, so from here on a non-empty pair.summaryJson
  // means that the verdict came from the summary.
  if (!summaryJson.empty() && ReadSummary(summaryJson, &pair)) pair.summaryJson = summaryJson;
  // Both statuses count as a finished comparison, and the summary rather than the status decides
  // between passed, failed and the rest. Without a summary there is nothing to judge by, so the
  // pair is an error.
  if (pair.status == kExitOk || pair.status == kExitAboveThreshold) {
    if (!pair.summaryJson.empty()) return pair;
    // Under Wine a run ended by Ctrl-C exits with status 0 and prints nothing.
    if (interrupted) {
      pair.verdict = PairVerdict::kNotRun;
      return pair;
    }
    pair.verdict = PairVerdict::kError;
    pair.reason = "ended with status " + std::to_string(pair.status) + " but no summary";
    return pair;
  }
  // ReadSummary may have stored another verdict above; a status that reports a failure overrules
  // it. The summary text stays in the pair for the JSON report.
  pair.verdict = PairVerdict::kError;
  // The child's own words from stderr are preferred, and the bare status is the fallback.
  pair.reason = !message.empty() ? message : "ended with status " + std::to_string(pair.status);
  return pair;
}

// The pointers refer to elements of run.pairs, so the result must not outlive run or a change to
// that vector.
std::vector<const FolderPair*> WorstFirst(const FolderRun& run) {
  std::vector<const FolderPair*> done;
  for (const auto& pair : run.pairs)
    if (pair.verdict != PairVerdict::kNotRun) done.push_back(&pair);
  std::sort(done.begin(), done.end(), [](const FolderPair* a, const FolderPair* b) {
    const int ra = VerdictRank(a->verdict);
    const int rb = VerdictRank(b->verdict);
    if (ra != rb) return ra < rb;
    // Ranks are equal here, and failed and passed each have a rank of their own, so looking at a
    // alone settles it for both.
    const bool differ = a->verdict == PairVerdict::kFailed || a->verdict == PairVerdict::kPassed;
    // The larger difference comes first: -20 dBFS before -60 dBFS, and "+inf" before both. Equal
    // values fall through to the path, which keeps the order the same from run to run.
    if (differ && a->largestDb != b->largestDb) return a->largestDb > b->largestDb;
    return a->rel < b->rel;
  });
  return done;
}

int FolderExitStatus(const FolderRun& run) {
  bool failed = false;
  for (const auto& pair : run.pairs) {
    // An error outranks a difference, so it returns at once, while a failed pair only sets the
    // flag because an error may still follow.
    if (pair.verdict == PairVerdict::kError) return kExitPairError;
    if (pair.verdict == PairVerdict::kFailed ||
        (pair.verdict == PairVerdict::kMissing && !run.ignoreMissing))
      failed = true;
  }
  return failed ? kExitAboveThreshold : kExitOk;
}

std::string FolderTable(const FolderRun& run) {
  const std::vector<const FolderPair*> done = WorstFirst(run);
  // With --spectrum, a fourth column: the residual's loudness.
  int columns = 3;
  for (const FolderPair* pair : done)
    if (pair->analysed) columns = 4;
  std::vector<std::string> rows[4];
  const char* heads[4] = {"verdict", "largest difference", "first difference",
                          "residual loudness"};
  // With three columns widths[3] stays unset, and the loops bounded by columns never read it.
  size_t widths[4];
  for (int k = 0; k < columns; ++k) widths[k] = std::string(heads[k]).size();
  for (const FolderPair* pair : done) {
    const std::string cells[4] = {VerdictName(pair->verdict), LargestText(*pair), FirstText(*pair),
                                  LoudnessText(*pair)};
    for (int k = 0; k < columns; ++k) {
      rows[k].push_back(cells[k]);
      // size() counts bytes, which equals the printed width because these cells are plain ASCII.
      // The pair's path may not be, but it stands last and is not padded.
      widths[k] = std::max(widths[k], cells[k].size());
    }
  }
  auto line = [&widths, columns](const std::string* cells, const std::string& last) {
    std::string text;
    for (int k = 0; k < columns; ++k) {
      text += cells[k];
      // Two spaces separate the columns. The subtraction cannot wrap, as a width is at least the
      // size of its widest cell: "error" in a column 7 wide gets 7 + 2 - 5 = 4 spaces.
      text.append(widths[k] + 2 - cells[k].size(), ' ');
    }
    return text + last + "\n";
  };
  std::string table;
  if (!done.empty()) {
    const std::string head[4] = {heads[0], heads[1], heads[2], heads[3]};
    table += line(head, "pair");
    for (size_t i = 0; i < done.size(); ++i) {
      const std::string cells[4] = {rows[0][i], rows[1][i], rows[2][i],
                                    columns > 3 ? rows[3][i] : ""};
      table += line(cells, PairText(*done[i]));
    }
    table += "\n";
  }

  int counts[7] = {};
  // Counts run.pairs rather than done, which lacks the pairs that were not run.
  for (const auto& pair : run.pairs) ++counts[static_cast<int>(pair.verdict)];
  std::string totals;
  // Pairs that were not run are left out of these totals and get the line about the interruption
  // instead.
  for (PairVerdict v : {PairVerdict::kIdentical, PairVerdict::kPassed, PairVerdict::kFailed,
                        PairVerdict::kDone, PairVerdict::kMissing, PairVerdict::kError}) {
    const int n = counts[static_cast<int>(v)];
    const std::string name = v == PairVerdict::kError && n > 1 ? "errors" : VerdictName(v);
    if (n > 0) totals += (totals.empty() ? "" : ", ") + std::to_string(n) + " " + name;
  }
  if (run.ignoreMissing && counts[static_cast<int>(PairVerdict::kMissing)] > 0)
    totals += " (ignored)";
  const long long all = static_cast<long long>(run.pairs.size());
  // Gives for example "3 files: 2 identical, 1 FAILED; 4 jobs, 1.25 s". The file count is of
  // relative paths, so a pair counts once.
  table += Format("%lld file%s: %s; %d job%s, %.2f s\n", all, all == 1 ? "" : "s",
                  totals.empty() ? "none done" : totals.c_str(), run.jobs, run.jobs == 1 ? "" : "s",
                  run.seconds);
  // After an interruption FolderExitStatus would judge only the pairs that got done, so no status
  // is stated.
  if (!run.interrupted) table += StatusLine(run, counts) + "\n";
  const int notRun = counts[static_cast<int>(PairVerdict::kNotRun)];
  if (run.interrupted)
    table += Format("interrupted: %d not done (not started, or stopped with no output left)\n",
                    notRun);
  return table;
}

std::string FolderJson(const FolderRun& run) {
  Json j;
  j["mode"] = run.sum ? "sum" : "difference";
  j["inputs"] = {run.dirs[0], run.dirs[1]};
  j["output"] = run.outDir;
  j["jobs"] = run.jobs;
  // Pairs are listed in the order of run.pairs, those not run included, unlike the table's
  // worst-first rows.
  Json pairs = Json::array();
  for (const auto& pair : run.pairs)
    pairs.push_back({{"path", pair.rel},
                     {"verdict", VerdictKey(pair.verdict)},
                     {"exit_status", pair.status >= 0 ? Json(pair.status) : Json(nullptr)},
                     {"reason", pair.reason.empty() ? Json(nullptr) : Json(pair.reason)},
                     {"summary", pair.summaryJson.empty() ? Json(nullptr)
                                                          : Embedded(pair.summaryJson)}});
  j["pairs"] = std::move(pairs);
  int counts[7] = {};
  for (const auto& pair : run.pairs) ++counts[static_cast<int>(pair.verdict)];
  // Unlike the table's totals, verdicts with a count of 0 are written too, so a reader of the JSON
  // finds the same keys after every run.
  Json& total = j["counts"] = Json::object();
  for (PairVerdict v : {PairVerdict::kIdentical, PairVerdict::kPassed, PairVerdict::kFailed,
                        PairVerdict::kDone, PairVerdict::kMissing, PairVerdict::kError,
                        PairVerdict::kNotRun})
    total[VerdictKey(v)] = counts[static_cast<int>(v)];
  j["ignore_missing"] = run.ignoreMissing;
  j["interrupted"] = run.interrupted;
  // An interrupted run ends by the signal.
  j["exit_status"] = run.interrupted ? Json(nullptr) : Json(FolderExitStatus(run));
  return JsonText(j) + "\n";
}

}  // namespace fxhost
