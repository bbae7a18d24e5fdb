// A command's options in one table: each option's names, value, range (or
// the values it takes), default and help line. The parser, the command's
// --help text and the usage lines of fxhost --help and of the README all come
// from it, so that they cannot drift apart.
#pragma once

#include <string>
#include <vector>

namespace fxhost {

enum class ValueKind {
  kSwitch,    // no value
  kText,      // any text (with NonEmpty, not "")
  kInteger,   // a whole decimal number within [low, high]
  kNumber,    // a finite decimal number, within the range if one is set
  kChoice,    // one of `choices`
  kIntegers,  // `count` 32-bit whole numbers separated by commas
};

struct Option {
  std::string name;   // "--block", "-o": the name the parser reports it by
  std::string alias;  // another name for the same option ("--output"), or ""
  std::string value;  // the value's name in the help ("N"); "" for a switch
  ValueKind kind = ValueKind::kSwitch;
  double low = 0, high = 0;
  bool ranged = false;    // kNumber: low and high apply
  bool aboveLow = false;  // kNumber: low itself is out of range
  std::vector<std::string> choices;
  int count = 1;          // kIntegers
  bool nonEmpty = false;  // kText
  // What the value must be, for the message "--block needs a number of
  // frames from 1 to 1048576". "{range}" stands for the range (or the list of
  // choices); without it the range follows after a space.
  std::string needs;
  std::string byDefault;  // shown in the help as "; default ..."
  // The help line, wrapped by the help text; "{range}" as in `needs`, else
  // the range follows after ", ".
  std::string help;
  unsigned forms = 0;     // bit k: usage form k lists it
  bool required = false;  // listed in the usage without brackets
  std::string with;       // goes only with this option: listed inside its brackets
  std::string excludes;   // does not go with this option: listed as [this | that]
  bool hidden = false;    // for fxhost's own runs: accepted, never listed
  // A switch that may take a number: "--drift", "--drift 10", "--drift=10".
  // The next argument is its value only when it is a finite number.
  bool optionalNumber = false;

  bool TakesValue() const { return kind != ValueKind::kSwitch; }
  bool Named(const std::string& text) const {
    return text == name || (!alias.empty() && text == alias);
  }

  // Builders, for tables that read as lists.
  Option& Alias(std::string other);
  Option& Integer(long lowest, long highest, std::string what);
  Option& Number(std::string what);  // any finite number
  Option& Number(double lowest, double highest, bool lowExcluded, std::string what);
  Option& Choice(std::vector<std::string> values, std::string what);
  Option& Integers(int n, std::string what);
  Option& NonEmpty(std::string what);
  Option& Default(std::string text);
  Option& In(unsigned formBits);
  Option& Required();
  Option& With(std::string other);
  Option& Excludes(std::string other);
  Option& Hidden();
  // The switch takes a number as its value when one follows; `what` names
  // it in the help ("[PPM]").
  Option& OptionalNumber(std::string what);
};

// A switch, and an option that takes a value (any text unless a builder
// narrows it).
Option Switch(std::string name, std::string help);
Option Valued(std::string name, std::string value, std::string help);

// One line of a command's usage: "PLUGIN IN0 IN1" followed by the options
// of its form, then `tail` ("[the options above]").
struct UsageForm {
  std::string operands;
  std::string tail;
};

struct CommandLine {
  std::string command;  // "process"
  std::vector<UsageForm> forms;
  std::vector<Option> options;  // --help is every command's and not listed here
  std::string about;            // the help text between the usage and the options
  std::string more;             // the help text after the options

  const Option* Find(const std::string& name) const;
};

struct GivenOption {
  std::string name;  // the option's first name, whichever the command line used
  std::string value;
  bool takesValue = false;  // a value was given (so a run of a pair is given it too)
};

class ParsedArgs {
 public:
  std::vector<std::string> positional;

  bool Has(const std::string& name) const { return Given(name) != nullptr; }
  // The value given, or "" for a switch or an option not given.
  std::string Get(const std::string& name) const;
  // The value of an option given, of its kind (checked by the parser).
  long Integer(const std::string& name) const;
  double Number(const std::string& name) const;
  std::vector<long> Integers(const std::string& name) const;
  // The options in the order they were given.
  const std::vector<GivenOption>& given() const { return given_; }

 private:
  friend bool ParseArgs(const CommandLine&, const std::vector<std::string>&, ParsedArgs*,
                        std::string*);
  const GivenOption* Given(const std::string& name) const;
  std::vector<GivenOption> given_;
};

// Options may come before, between or after the positional arguments, as
// "--name value" or "--name=value"; "--" ends the options, and "-" alone is
// a positional argument. Returns false with a message (without the command's
// name) for an unknown option, a missing value, a value given to a switch, a
// single-value option given twice, a value out of its range, and an option
// given without the one it goes with or with one it excludes. With --help,
// only the first four are errors.
bool ParseArgs(const CommandLine& line, const std::vector<std::string>& args, ParsedArgs* parsed,
               std::string* error);

// The usage lines of every form: "<indent>fxhost process PLUGIN IN0 IN1 ...",
// wrapped within 79 columns under the first operand. `lead` replaces the
// indent on the first line ("Usage: ").
std::string UsageLines(const CommandLine& line, const std::string& indent, const std::string& lead);
// The whole text of fxhost COMMAND --help.
std::string HelpText(const CommandLine& line);
// The range of an option's value in words: "from 1 to 1048576"; "" if none.
std::string RangeText(const Option& option);

}  // namespace fxhost
