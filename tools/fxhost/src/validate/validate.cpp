// fxhost validate: the conformance checks, each in its own process.
#include "validate/validate.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/cli.h"
#include "common/console.h"
#include "common/options.h"
#include "host/calls.h"
#include "validate/checks.h"
#include "validate/child.h"

namespace fxhost {

namespace {

// The usage forms: a run of the checks, and their list.
constexpr unsigned kRun = 1u << 0;
// Each bit stands for one usage form, in the order in which the command line below lists them. An
// option given both bits, like --filter, is accepted with either form.
constexpr unsigned kList = 1u << 1;

const char kAbout[] =
    "Runs the conformance checks of the host-visible behaviour on the plug-in\n"
    "binary: exports and defaults, lifetime, base-slot results, property\n"
    "registration and round trips, pin-type propagation, block processing in all\n"
    "five sample types in both modes against results fxhost computes itself, pin\n"
    "records as a host can hand them (odd flags and counts, null pointers,\n"
    "aliased buffers) between guard pages, the calling convention and the\n"
    "floating-point environment of every call, and loading and unloading the\n"
    "library again and again.\n"
    "\n"
    "Every call into the plug-in goes through a trampoline that checks what a\n"
    "host would suffer: the bytes the callee popped, the callee-saved registers,\n"
    "the direction flag, the x87 control word, MXCSR and the x87 stack.\n"
    "\n"
    "Each check runs in its own child process that loads the plug-in afresh, so a\n"
    "crash or a hang fails that check (with its signal, or its exception code on\n"
    "Windows, and the step it was in) and the run goes on. A failed check lists\n"
    "its findings; a \"warning:\" line is not a failure. The last line is\n"
    "\"N passed, N failed\"; the exit status is 0 only when every check passed.\n";

// These numbers must agree with what ValidateCommand returns; a child's own exit statuses are a
// separate set.
const char kMore[] =
    "\n"
    "Exit status: 0 all passed, 1 a check failed, 2 usage error, 3 the plug-in\n"
    "cannot be loaded or lacks an export.\n";

// The timeout of each check, in seconds, unless --timeout is given.
constexpr long kDefaultTimeout = 30;

}  // namespace

// The object is built on the first call and then shared by parsing and help. The default timeout
// comes from the same constant that ValidateCommand falls back on, and the default for the load
// cycles from a fresh ValidateOptions, so that the help cannot drift from the code.
const CommandLine& ValidateCommandLine() {
  static const CommandLine line = {
      "validate",
      {{"PLUGIN", ""}, {"--list", ""}},
      {
          Switch("--list",
                 "list the checks by group, each with what it checks and why a host cares, "
                 "and exit"),
          Valued("--filter", "PATTERN",
                 "run only the checks whose name matches PATTERN, a wildcard pattern (* and ?); "
                 "several patterns may be separated by commas, e.g. --filter 'process.*,names.*'")
              .In(kRun | kList),
          Switch("--only-failed", "print only the checks that failed, and the totals").In(kRun),
          Switch("--in-process",
                 "run the checks in this process, one after another (for a debugger; a crash "
                 "ends the whole run)")
              .In(kRun),
          Valued("--timeout", "SECONDS", "time limit for each check")
              .Integer(1, 86400, "a whole number of seconds")
              .Default(std::to_string(kDefaultTimeout))
              .In(kRun),
          Valued("--load-cycles", "N", "load/unload cycles of each load.* check")
              .Integer(1, 100000, "a whole number")
              .Default(std::to_string(ValidateOptions().loadCycles))
              .In(kRun),
          // A child of a Windows run: the check to run, and the shared buffer
          // it names its step in.
          Valued("--run-check", "NAME", "").Hidden(),
          Valued("--step-buffer", "NAME", "").Hidden(),
      },
      kAbout,
      kMore,
  };
  return line;
}

namespace {

// The pattern must cover the whole text, not just a part of it: "slots" does not match
// "slots.forward", but "slots.*" does.
bool WildcardMatch(const char* pattern, const char* text) {
  if (*pattern == '\0') return *text == '\0';
  // A star first tries to stand for nothing, then takes one more character and tries again. With
  // "names.*" and "names.pins" the star faces "pins"; the empty rest of the pattern fails until p,
  // i, n and s have been taken one by one.
  if (*pattern == '*')
    return WildcardMatch(pattern + 1, text) || (*text && WildcardMatch(pattern, text + 1));
  if (*text == '\0') return false;
  return (*pattern == '?' || *pattern == *text) && WildcardMatch(pattern + 1, text + 1);
}

// One matching pattern is enough. Empty ones are skipped, so a stray comma, as in
// "names.*,,slots.*", does no harm, and a list of nothing but commas matches no check.
bool Matches(const std::string& patterns, const char* name) {
  std::stringstream list(patterns);
  std::string pattern;
  while (std::getline(list, pattern, ','))
    if (!pattern.empty() && WildcardMatch(pattern.c_str(), name)) return true;
  return false;
}

// With passed and cannotLoad both false and no reason given, the check failed by its own findings,
// and the lines tell why.
struct Result {
  bool passed = false;
  bool cannotLoad = false;
  std::string reason;                 // why it failed, when not by its own findings
  std::vector<std::string> lines;     // the check's findings and any other output
  std::vector<std::string> warnings;  // what it found that is not a failure
};

// Turns a child's outcome and output into a result.
Result FromChild(const ChildOutcome& outcome) {
  // The output is sorted by its prefixes into findings, warnings and the rest; then the way the
  // process ended decides between pass and failure.
  Result result;
  const std::string& step = outcome.step;
  std::vector<std::string> other;
  std::istringstream output(outcome.output);
  std::string line;
  while (std::getline(output, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows child's text mode
    // Five characters are compared and removed, the blank included, so "fail slot 6 result"
    // becomes "slot 6 result". A line with neither prefix, such as something the plug-in printed
    // itself, is kept and marked as output.
    if (line.compare(0, 5, "fail ") == 0)
      result.lines.push_back(line.substr(5));
    else if (line.compare(0, 5, "warn ") == 0)
      result.warnings.push_back(line.substr(5));
    else
      other.push_back("output: " + line);
  }
  // Stray output is capped: of 25 lines the first 20 stay, followed by a line that says 5 more.
  constexpr size_t kMaxOther = 20;
  if (other.size() > kMaxOther) {
    const size_t dropped = other.size() - kMaxOther;
    other.resize(kMaxOther);
    other.push_back("output: ... " + std::to_string(dropped) + " more lines");
  }
  // This must be read before the stray output is appended, or a check that merely printed
  // something would count as failed.
  const bool findings = !result.lines.empty();
  result.lines.insert(result.lines.end(), other.begin(), other.end());

  const std::string during = step.empty() ? "" : ", during " + step;
  // The formatted code takes 10 characters and a NUL, since an exception code has eight hex
  // digits.
  char code[16];
  switch (outcome.kind) {
    case ChildOutcome::kStartFailed: result.reason = outcome.error; break;
    case ChildOutcome::kTimedOut: result.reason = "timed out" + during; break;
    case ChildOutcome::kSignaled:
      result.reason =
          "crashed: signal " + std::to_string(outcome.code) + ", " + CrashName(outcome) + during;
      break;
    case ChildOutcome::kException:
      std::snprintf(code, sizeof code, "0x%08X", outcome.code);
      result.reason =
          std::string("crashed: exception ") + code + ", " + CrashName(outcome) + during;
      break;
    case ChildOutcome::kExited:
      // A zero status does not suffice: a "fail" line in the output still makes the check fail,
      // and the findings then serve as the explanation.
      if (outcome.code == static_cast<unsigned>(kChildPassed) && !findings) {
        result.passed = true;
      } else if (outcome.code == static_cast<unsigned>(kChildCannotLoad)) {
        // No reason is set here; ValidateCommand stops the run and prints the first line as the
        // error.
        result.cannotLoad = true;
      } else if (outcome.code != static_cast<unsigned>(kChildFailed) &&
                 outcome.code != static_cast<unsigned>(kChildPassed)) {
        // A status that is none of the child's own, say 3 because the plug-in ended the process,
        // is named together with the step, as there may be no finding to explain it.
        result.reason = "exited with status " + std::to_string(outcome.code) + during;
      }
      break;
  }
  return result;
}

void PrintResult(const Check& check, const Result& result, bool onlyFailed) {
  // A passing check shows its warnings but not its stray output, and with --only-failed it shows
  // nothing.
  if (result.passed) {
    if (onlyFailed) return;
    PrintText(stdout, "PASS  %s\n", check.name);
    for (const auto& warning : result.warnings)
      PrintText(stdout, "        warning: %s\n", warning.c_str());
    return;
  }
  if (result.reason.empty())
    PrintText(stdout, "FAIL  %s\n", check.name);
  else
    PrintText(stdout, "FAIL  %s  (%s)\n", check.name, result.reason.c_str());
  // FromChild puts the findings before the stray output, so they are the ones that survive this
  // limit. Of 30 lines, 12 are printed, then a note of 18 more.
  constexpr size_t kMaxLines = 12;
  for (size_t i = 0; i < result.lines.size() && i < kMaxLines; ++i)
    PrintText(stdout, "        %s\n", result.lines[i].c_str());
  if (result.lines.size() > kMaxLines)
    PrintText(stdout, "        ... %zu more\n", result.lines.size() - kMaxLines);
  for (const auto& warning : result.warnings)
    PrintText(stdout, "        warning: %s\n", warning.c_str());
}

// The checks by group, each with what it checks and why a host cares.
void PrintList(const std::vector<const Check*>& selected) {
  // A check belongs to a group if its name starts with the group's name and a dot follows
  // directly. The group "slots" takes "slots.forward", while a group called "slot" would not,
  // because the next character is an s.
  for (const CheckGroup& group : CheckGroups()) {
    const size_t length = std::strlen(group.name);
    std::vector<const Check*> members;
    for (const Check* check : selected)
      if (std::strncmp(check->name, group.name, length) == 0 && check->name[length] == '.')
        members.push_back(check);
    // A filter can leave a group without members; its heading is then dropped as well.
    if (members.empty()) continue;
    std::printf("%s: %s (%zu check%s)\n", group.name, group.what, members.size(),
                members.size() == 1 ? "" : "s");
    for (const Check* check : members)
      std::printf("  %-32s %s; %s\n", check->name, check->what, check->why);
  }
}

// Runs one check in this process, with the library open unless the check
// loads it itself.
Result RunHere(const Check& check, Library& library) {
  // This report is kept in memory and read back below, whereas a child's report is printed and
  // parsed by FromChild.
  Report report;
  SetCallFindings(&report);
  if (check.runUnloaded != nullptr) {
    // The check has to start with the plug-in unloaded, so the shared library is closed first. It
    // is opened again afterwards for the checks that follow, and if that fails, the failure is
    // charged to this check.
    library.Close();
    check.runUnloaded(library.path(), report);
    std::string error;
    if (!library.Open(library.path(), &error)) report.Fail("%s", error.c_str());
  } else {
    check.run(library, report);
  }
  // The report ends with this function, so calls made later must not find it any more.
  SetCallFindings(nullptr);
  Result result;
  result.passed = !report.failed();
  result.lines = report.lines();
  result.warnings = report.warnings();
  return result;
}

}  // namespace

int ValidateCommand(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  std::string error;
  if (!ParseArgs(ValidateCommandLine(), args, &parsed, &error)) {
    PrintError("validate: " + error + " (see fxhost validate --help)");
    return kExitUsage;
  }
  if (parsed.Has("--help")) {
    std::fputs(HelpText(ValidateCommandLine()).c_str(), stdout);
    return kExitOk;
  }

  // This comes before the branch for a Windows child, which learns the number from its command
  // line. A forked child simply inherits the options.
  if (parsed.Has("--load-cycles")) Options().loadCycles = parsed.Integer("--load-cycles");

  const auto& all = AllChecks();
  // The status returned from here goes to the waiting parent and not to a user. A usage error
  // would show there as "exited with status 2".
  if (parsed.Has("--run-check")) {
    // A child of a Windows run: one check, its lines on stdout.
    PrepareCrashReporting();
    if (parsed.positional.size() != 1) return kExitUsage;
    for (const auto& check : all)
      if (parsed.Get("--run-check") == check.name)
        return RunCheckHere(
            check, parsed.positional[0],
            parsed.Has("--step-buffer") ? MapStepBuffer(parsed.Get("--step-buffer")) : nullptr);
    return kExitUsage;
  }

  // The pointers refer to elements of the list of all checks, which therefore has to stay in place
  // for the whole run.
  std::vector<const Check*> selected;
  const bool filtered = parsed.Has("--filter");
  for (const auto& check : all)
    if (!filtered || Matches(parsed.Get("--filter"), check.name)) selected.push_back(&check);
  if (selected.empty()) {
    PrintError("validate: no check matches '" + parsed.Get("--filter") +
               "' (fxhost validate --list shows them)");
    return kExitUsage;
  }

  // This is handled before the test for one PLUGIN, since the list needs no plug-in and refuses
  // one.
  if (parsed.Has("--list")) {
    if (!parsed.positional.empty()) {
      PrintError("validate: --list takes no PLUGIN");
      return kExitUsage;
    }
    PrintList(selected);
    return kExitOk;
  }
  if (parsed.positional.size() != 1) {
    PrintError("validate: expected one PLUGIN argument (see fxhost validate --help)");
    return kExitUsage;
  }
  const long timeout = parsed.Has("--timeout") ? parsed.Integer("--timeout") : kDefaultTimeout;
  const std::string& plugin = parsed.positional[0];
  const bool inProcess = parsed.Has("--in-process");
  const bool onlyFailed = parsed.Has("--only-failed");

  // The library is opened here only for a run in this process. Otherwise it stays closed and each
  // child opens the plug-in for itself, so a plug-in that cannot be loaded is noticed at the first
  // check.
  Library library;
  if (inProcess && !library.Open(plugin, &error)) {
    PrintError(error);
    return kExitPlugin;
  }

  PrintText(stdout, "validating %s: %zu checks%s\n", plugin.c_str(), selected.size(),
            inProcess ? " in this process" : ", each in its own process");
  int passed = 0;
  int failed = 0;
  for (size_t i = 0; i < selected.size(); ++i) {
    const Check& check = *selected[i];
    Result result;
    if (inProcess) {
      result = RunHere(check, library);
    } else {
      result = FromChild(RunInChild(check, plugin, static_cast<int>(timeout)));
      if (result.cannotLoad) {
        // The plug-in cannot even be opened: no check can run.
        PrintError(result.lines.empty() ? "cannot load plug-in " + plugin : result.lines[0]);
        // The checks that have not run count as failed, so the totals still add up: with 10
        // selected and the first unable to load, this prints 0 passed and 10 failed.
        std::printf("%d passed, %zu failed\n", passed, selected.size() - passed);
        return kExitPlugin;
      }
    }
    PrintResult(check, result, onlyFailed);
    // The result appears at once, even when stdout is a file or a pipe, and is not lost if a later
    // check brings down this process.
    std::fflush(stdout);
    (result.passed ? passed : failed)++;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? kExitOk : kExitChecksFailed;
}

}  // namespace fxhost
