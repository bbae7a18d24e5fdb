// Unit tests of the option tables: the parser on a small table of every kind
// of option, the usage and help texts made from it, and the commands' own
// tables (names unique, relations that name options of the table, every
// option in the usage and the help, lines within 79 columns).
#include "common/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "commands.h"

namespace {

using fxhost::CommandLine;
using fxhost::ParsedArgs;
using fxhost::Switch;
using fxhost::Valued;

// Two forms, as process has: "A B" and "DIR" with an option of its own.
const CommandLine& Table() {
  static const CommandLine line = [] {
    CommandLine l;
    l.command = "demo";
    l.forms = {{"A B", ""}, {"DIR", "[the options above]"}};
    l.about = "About the demo.\n";
    l.more = "More after the options.\n";
    l.options = {
        Valued("-o", "OUT", "the output").Alias("--output").Required().In(1),
        Switch("--add", "sum mode").In(1),
        Valued("--block", "N", "frames per block")
            .Integer(1, 1024, "a number of frames")
            .Default("64")
            .In(1),
        Valued("--as", "TYPE", "read as TYPE ({range}), then run")
            .Choice({"u8", "f32"}, "a type: {range}")
            .In(1),
        Valued("--level", "DBFS", "a level").Number("a level in dBFS, such as -96").In(1),
        Switch("--pad", "pad the shorter").Excludes("--truncate").In(1),
        Switch("--truncate", "stop at the shorter").In(1),
        Switch("--match", "match first").In(1),
        Switch("--drift", "also the drift").With("--match").In(1),
        Valued("--max-offset", "MS", "search within +-MS, {range}")
            .Number(0, 100, true, "a time in milliseconds, {range}")
            .With("--match")
            .In(1),
        Valued("--plot", "FILE", "draw it").NonEmpty("a file name").In(1),
        Valued("--pair", "V0,V1", "two values").Integers(2, "two integers, e.g. --pair 0,0").In(1),
        Valued("--jobs", "N", "run N at once").Integer(1, 8, "a number of jobs, {range}").In(2),
        Switch("--child", "").Hidden(),
    };
    return l;
  }();
  return line;
}

struct Parse {
  bool ok;
  ParsedArgs args;
  std::string error;
};

Parse ParseDemo(const std::vector<std::string>& args) {
  Parse p;
  p.ok = fxhost::ParseArgs(Table(), args, &p.args, &p.error);
  return p;
}

TEST(OptionParser, OptionsAnywhereAmongPositionals) {
  const Parse p = ParseDemo({"--block", "8", "a", "-o", "out.wav", "b", "--add", "--as=f32", "c"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.args.positional, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(p.args.Integer("--block"), 8);
  EXPECT_EQ(p.args.Get("-o"), "out.wav");
  EXPECT_TRUE(p.args.Has("--add"));
  EXPECT_EQ(p.args.Get("--as"), "f32");
  EXPECT_FALSE(p.args.Has("--pad"));
  // In the order given, each by its first name and with whether it takes a value.
  const auto& given = p.args.given();
  ASSERT_EQ(given.size(), 4u);
  EXPECT_EQ(given[0].name, "--block");
  EXPECT_TRUE(given[0].takesValue);
  EXPECT_EQ(given[2].name, "--add");
  EXPECT_FALSE(given[2].takesValue);
}

TEST(OptionParser, ValuesAndPositionalsThatLookLikeOptions) {
  // A value is the next argument whatever it looks like; "--" ends the
  // options; "-" alone is a positional (standard input, say).
  Parse p = ParseDemo({"--level", "-96", "--output", "-x", "-", "--", "--add", "-o"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_DOUBLE_EQ(p.args.Number("--level"), -96);
  EXPECT_EQ(p.args.Get("-o"), "-x");  // the alias is reported by the first name
  EXPECT_FALSE(p.args.Has("--add"));
  EXPECT_EQ(p.args.positional, (std::vector<std::string>{"-", "--add", "-o"}));
  // "=" splits only a long option; a value may hold "=" itself.
  p = ParseDemo({"--plot=a=b.svg", "--pair=-1,2147483647"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.args.Get("--plot"), "a=b.svg");
  EXPECT_EQ(p.args.Integers("--pair"), (std::vector<long>{-1, 2147483647}));
}

// Each fault of a command line, with the message it gets.
// A switch that may take a number: the next argument is its value only when
// it is one; with a value it is an option of its own, without its partner.
TEST(OptionParser, SwitchWithAnOptionalNumber) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string value;  // of --drift
    std::vector<std::string> positional;
    std::string error;
  };
  const Case cases[] = {
      {{"a", "--match", "--drift", "b"}, true, "", {"a", "b"}, ""},
      {{"a", "--drift", "10", "b"}, true, "10", {"a", "b"}, ""},
      {{"a", "--drift", "-2.5", "b"}, true, "-2.5", {"a", "b"}, ""},
      {{"a", "--drift=3", "b"}, true, "3", {"a", "b"}, ""},
      {{"a", "--match", "--drift", "10.wav"}, true, "", {"a", "10.wav"}, ""},
      {{"a", "--drift", "--match"}, true, "", {"a"}, ""},
      {{"a", "--drift", "b"}, false, "", {}, "--drift goes with --match"},
      {{"a", "--drift=x"}, false, "", {}, "option '--drift' takes a number as its value, or none; not 'x'"},
      {{"a", "--drift", "1", "--drift", "2"}, false, "", {}, "option '--drift' given twice"},
  };
  CommandLine line;
  line.command = "demo";
  line.forms = {{"A B", ""}};
  line.options = {Switch("--match", "match first").In(1),
                  Switch("--drift", "also the drift").OptionalNumber("[PPM]").With("--match").In(1)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
    Parse p;
    p.ok = fxhost::ParseArgs(line, c.args, &p.args, &p.error);
    ASSERT_EQ(p.ok, c.ok) << p.error;
    if (!c.ok) {
      EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
      continue;
    }
    EXPECT_TRUE(p.args.Has("--drift"));
    EXPECT_EQ(p.args.Get("--drift"), c.value);
    EXPECT_EQ(p.args.positional, c.positional);
  }
}

TEST(OptionParser, Refused) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"a", "--colour"}, "unknown option '--colour'"},
      {{"--colour=red"}, "unknown option '--colour'"},
      {{"-o=x.wav"}, "unknown option '-o=x.wav'"},
      {{"--child=1"}, "option '--child' takes no value"},
      {{"a", "--block"}, "option '--block' needs a value"},
      {{"--add=yes"}, "option '--add' takes no value"},
      // A single-value option given twice, by either name and in either form.
      {{"-o", "A", "-o", "B"}, "option '-o' given twice ('-o A', '-o B'); it takes one value"},
      {{"-o", "A", "x", "--output=B"},
       "option '-o' given twice ('-o A', '--output=B'); it takes one value"},
      {{"--block=8", "--block", "8"}, "option '--block' given twice ('--block=8', '--block 8')"},
      {{"--pair", "1,2", "--pair", "3,4"}, "option '--pair' given twice"},
      // Out of range, or not of the option's kind.
      {{"--block", "0"}, "--block needs a number of frames from 1 to 1024"},
      {{"--block", "1025"}, "--block needs a number of frames from 1 to 1024"},
      {{"--block=4k"}, "--block needs a number of frames from 1 to 1024"},
      {{"--block", ""}, "--block needs a number of frames"},
      {{"--block", "99999999999999999999"}, "--block needs a number of frames"},
      {{"--jobs", "9"}, "--jobs needs a number of jobs, from 1 to 8"},
      {{"--level", "loud"}, "--level needs a level in dBFS, such as -96"},
      {{"--level", "inf"}, "--level needs a level in dBFS"},
      {{"--level", "nan"}, "--level needs a level in dBFS"},
      {{"--match", "--max-offset", "0"},
       "--max-offset needs a time in milliseconds, more than 0 and up to 100"},
      {{"--match", "--max-offset", "100.001"},
       "--max-offset needs a time in milliseconds, more than 0"},
      {{"--as", "s20"}, "--as needs a type: u8, f32; not 's20'"},
      {{"--as", "U8"}, "--as needs a type: u8, f32; not 'U8'"},
      {{"--plot", ""}, "--plot needs a file name"},
      {{"--pair", "1"}, "--pair needs two integers, e.g. --pair 0,0"},
      {{"--pair", "1,2,3"}, "--pair needs two integers"},
      {{"--pair", "1,"}, "--pair needs two integers"},
      {{"--pair", "2147483648,0"}, "--pair needs two integers"},
      // Options that go with another, or exclude one.
      {{"--drift"}, "--drift goes with --match"},
      {{"--max-offset", "5"}, "--max-offset goes with --match"},
      {{"--truncate", "--pad"}, "--pad and --truncate exclude each other"},
  };
  for (const auto& [args, message] : cases) {
    const Parse p = ParseDemo(args);
    SCOPED_TRACE(message);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error.rfind(message, 0), 0u) << p.error;
  }
}

TEST(OptionParser, AcceptedAtTheEdgesOfTheirRanges) {
  const std::vector<std::vector<std::string>> cases = {
      {"--block", "1"},
      {"--block", "1024"},
      {"--level", "-1e300"},
      {"--level", "0"},
      {"--match", "--max-offset", "100"},
      {"--match", "--max-offset=0.001"},
      {"--as", "u8"},
      {"--pair", "-2147483648,0"},
      {"-o", ""},          // -o is checked by the command, not here
      {"--add", "--add"},  // a switch given twice is still on
      {"--match", "--drift", "--pad"},
  };
  for (const auto& args : cases) {
    const Parse p = ParseDemo(args);
    EXPECT_TRUE(p.ok) << args[0] << ": " << p.error;
  }
}

TEST(OptionParser, HelpSkipsTheValueChecksButNotTheSyntax) {
  Parse p = ParseDemo({"--block", "0", "--drift", "--help"});
  EXPECT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.args.Has("--help"));
  p = ParseDemo({"--help", "--colour"});
  EXPECT_FALSE(p.ok);
  p = ParseDemo({"--help", "-o", "A", "-o", "B"});
  EXPECT_FALSE(p.ok);
}

TEST(OptionText, UsageFromTheTable) {
  const std::string usage = fxhost::UsageLines(Table(), "  ", "Usage: ");
  EXPECT_EQ(usage,
            "Usage: fxhost demo A B -o OUT [--add] [--block N] [--as TYPE] [--level DBFS]\n"
            "                   [--pad | --truncate] [--match [--drift] [--max-offset MS]]\n"
            "                   [--plot FILE] [--pair V0,V1]\n"
            "  fxhost demo DIR [--jobs N] [the options above]\n");
}

TEST(OptionText, HelpFromTheTable) {
  const std::string help = fxhost::HelpText(Table());
  EXPECT_EQ(help.rfind("Usage: fxhost demo A B -o OUT", 0), 0u) << help;
  const std::vector<const char*> parts = {
      // The usage, the text about the command, the options, the text after them.
      "\n       fxhost demo DIR [--jobs N]",
      "\nAbout the demo.\n\nOptions:\n  -o, --output OUT  the output\n",
      "run N at once, from 1 to 8\nMore after the options.\n",
      // The range where the help places it, or after it; the default last.
      "\n  --block N         frames per block, from 1 to 1024; default 64\n",
      "\n  --as TYPE         read as TYPE (u8, f32), then run\n",
      "\n  --max-offset MS   search within +-MS, more than 0 and up to 100\n",
  };
  for (const char* part : parts)
    EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
  EXPECT_EQ(help.find("--child"), std::string::npos) << help;
}

TEST(OptionText, LongHelpWrapsUnderItsColumn) {
  CommandLine line;
  line.command = "wrap";
  line.forms = {{"X", ""}};
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
  line.options = {Switch("--a", words), Switch("--a-very-long-option-name-indeed", "short")};
  const std::string help = fxhost::HelpText(line);
  std::istringstream lines(help);
  std::string text;
  int continued = 0;
  while (std::getline(lines, text)) {
    EXPECT_LE(text.size(), 79u) << text;
    if (text.rfind(std::string(26, ' ') + "word", 0) == 0) ++continued;
  }
  EXPECT_GE(continued, 3) << help;
  // A label wider than the column puts its text on the next line.
  EXPECT_NE(help.find("  --a-very-long-option-name-indeed\n" + std::string(26, ' ') + "short\n"),
            std::string::npos)
      << help;
}

// The commands' own tables.
TEST(CommandTables, ConsistentAndFullyListed) {
  for (const CommandLine* line : {&fxhost::InfoCommandLine(), &fxhost::ValidateCommandLine(),
                                  &fxhost::ProcessCommandLine()}) {
    SCOPED_TRACE(line->command);
    const std::string usage = fxhost::UsageLines(*line, "", "");
    const std::string help = fxhost::HelpText(*line);
    for (size_t i = 0; i < line->options.size(); ++i) {
      const fxhost::Option& option = line->options[i];
      SCOPED_TRACE(option.name);
      for (size_t j = 0; j < i; ++j) {
        EXPECT_FALSE(line->options[j].Named(option.name));
        if (!option.alias.empty()) {
          EXPECT_FALSE(line->options[j].Named(option.alias));
        }
      }
      if (!option.with.empty()) {
        EXPECT_NE(line->Find(option.with), nullptr);
      }
      if (!option.excludes.empty()) {
        EXPECT_NE(line->Find(option.excludes), nullptr);
      }
      if (option.hidden) {
        EXPECT_EQ(help.find(option.name), std::string::npos);
        continue;
      }
      EXPECT_NE(usage.find(option.name + (option.value.empty() ? "" : " " + option.value)),
                std::string::npos)
          << usage;
      EXPECT_NE(help.find("\n  " + option.name), std::string::npos);
      EXPECT_FALSE(option.help.empty());
      if (option.TakesValue()) {
        EXPECT_FALSE(option.value.empty());
      }
    }
    std::istringstream lines(help + usage);
    std::string text;
    while (std::getline(lines, text)) EXPECT_LE(text.size(), 79u) << text;
  }
}

}  // namespace
