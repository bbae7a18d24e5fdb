// The option tables' parser and the help and usage texts made from them.
#include "common/options.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/cli.h"

namespace fxhost {

namespace {

constexpr size_t kWidth = 79;      // help and usage lines end before column 80
constexpr size_t kMaxColumn = 26;  // where an option's help starts, at most

// Replaces the first occurrence only; text without it comes back unchanged.
std::string Replace(std::string text, const std::string& what, const std::string& with) {
  const size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// `text` with "{range}" replaced by the range, or the range appended after
// `separator`.
std::string WithRange(const std::string& text, const Option& option, const char* separator) {
  // Empty for an option without limits or choices: the placeholder then vanishes, or nothing is
  // appended.
  const std::string range = RangeText(option);
  if (text.find("{range}") != std::string::npos) return Replace(text, "{range}", range);
  return range.empty() ? text : text + separator + range;
}

// Fifteen significant digits show a limit as it was written, 0.1 as "0.1" and 48000 as "48000",
// with no trailing zeros or binary rounding noise.
std::string Decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// Empty parts are kept: "1,,2" gives "1", "" and "2", and an empty text gives one empty part.
// ParseIntegers relies on this to refuse a missing number, since ParseInt takes no empty text.
std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
    parts.push_back(text.substr(start, comma - start));
  parts.push_back(text.substr(start));
  return parts;
}

bool ParseIntegers(const std::string& text, int count, std::vector<long>* values) {
  const std::vector<std::string> parts = SplitAtCommas(text);
  if (parts.size() != static_cast<size_t>(count)) return false;
  values->clear();
  for (const auto& part : parts) {
    long value = 0;
    // The 32-bit limits make the accepted range the same whether long has 32 or 64 bits.
    if (!ParseInt(part, INT32_MIN, INT32_MAX, &value)) return false;
    values->push_back(value);
  }
  return true;
}

// Only tells whether the text is acceptable; the numbers parsed here are thrown away. ParsedArgs
// keeps the text and converts it again on request without checking, so its conversions depend on
// this test having passed.
bool ValueFits(const Option& option, const std::string& value) {
  long integer = 0;
  double number = 0;
  std::vector<long> integers;
  switch (option.kind) {
    case ValueKind::kSwitch: return true;
    case ValueKind::kText: return !option.nonEmpty || !value.empty();
    case ValueKind::kInteger:
      return ParseInt(value, static_cast<long>(option.low), static_cast<long>(option.high),
                      &integer);
    case ValueKind::kNumber:
      if (!ParseNumber(value, &number)) return false;
      if (!option.ranged) return true;
      // With limits 0 and 10 and aboveLow set, 0 is refused and 10 is taken; the upper limit is
      // always included.
      return (option.aboveLow ? number > option.low : number >= option.low) &&
             number <= option.high;
    case ValueKind::kChoice:
      for (const auto& choice : option.choices)
        if (value == choice) return true;
      return false;
    case ValueKind::kIntegers: return ParseIntegers(value, option.count, &integers);
  }
  return false;
}

// Greedy wrapping of items (words, or whole usage items) within kWidth:
// the first line starts with `first`, the others with `next`.
std::string Wrap(const std::vector<std::string>& items, const std::string& first,
                 const std::string& next) {
  std::string out = first;
  // HelpText may pass a label, a line break and the indent as `first`, so the starting column
  // counts only what follows the last break.
  const size_t lastBreak = first.rfind('\n');
  size_t column = lastBreak == std::string::npos ? first.size() : first.size() - lastBreak - 1;
  bool lineEmpty = true;
  for (const auto& item : items) {
    // The 1 is the space before the item. At column 70 an item of 8 characters ends at 79 and
    // stays, while one of 9 moves to the next line. An item wider than a whole line is written
    // uncut on a line of its own.
    if (!lineEmpty && column + 1 + item.size() > kWidth) {
      out += "\n" + next;
      column = next.size();
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++column;
    }
    out += item;
    column += item.size();
    lineEmpty = false;
  }
  return out + "\n";
}

// Runs of spaces and new lines count as one gap, so line breaks inside a help text have no effect
// on its layout.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Bit n of forms stands for line.forms[n]: a mask of 2 lists the option in the second usage form
// only.
bool Listed(const Option& option, unsigned form) {
  return !option.hidden && (option.forms & (1u << form)) != 0;
}

std::string Spelled(const Option& option) {
  return option.value.empty() ? option.name : option.name + " " + option.value;
}

// An option as its usage lists it: "[--block N]", "-o OUT",
// "[--pad | --truncate]", "[--match [--drift] [--max-offset MS]]".
std::string UsageItem(const CommandLine& line, const Option& option, unsigned form,
                      std::vector<const Option*>* done) {
  // Options written here are recorded in done so that UsageLines does not list them again; the
  // second half of an "A | B" pair would otherwise reappear at its own turn.
  done->push_back(&option);
  std::string item = Spelled(option);
  if (!option.excludes.empty())
    if (const Option* other = line.Find(option.excludes)) {
      item += " | " + Spelled(*other);
      done->push_back(other);
    }
  // Options that go with this one are written inside its brackets, and by recursion theirs inside
  // them.
  for (const auto& inner : line.options)
    if (inner.with == option.name && Listed(inner, form))
      item += " " + UsageItem(line, inner, form, done);
  return option.required ? item : "[" + item + "]";
}

}  // namespace

// The setters change the option in place and return it, so that a table entry can chain them onto
// Switch or Valued. Several of them write needs, the text of the error message, and the last one
// called decides it.
Option& Option::Alias(std::string other) {
  alias = std::move(other);
  return *this;
}
Option& Option::Integer(long lowest, long highest, std::string what) {
  kind = ValueKind::kInteger;
  // The limits share their fields with Number. A double holds every 32-bit integer exactly, so for
  // such limits the cast back to long in ValueFits loses nothing.
  low = static_cast<double>(lowest);
  high = static_cast<double>(highest);
  needs = std::move(what);
  return *this;
}
// Leaves ranged alone: without limits ValueFits takes any finite number and RangeText has nothing
// to say.
Option& Option::Number(std::string what) {
  kind = ValueKind::kNumber;
  needs = std::move(what);
  return *this;
}
Option& Option::Number(double lowest, double highest, bool lowExcluded, std::string what) {
  kind = ValueKind::kNumber;
  ranged = true;
  low = lowest;
  high = highest;
  aboveLow = lowExcluded;
  needs = std::move(what);
  return *this;
}
Option& Option::Choice(std::vector<std::string> values, std::string what) {
  kind = ValueKind::kChoice;
  choices = std::move(values);
  needs = std::move(what);
  return *this;
}
Option& Option::Integers(int n, std::string what) {
  kind = ValueKind::kIntegers;
  count = n;
  needs = std::move(what);
  return *this;
}
// The kind stays as it is, and ValueFits looks at this flag for kText only, so it has no effect on
// numbers or choices.
Option& Option::NonEmpty(std::string what) {
  nonEmpty = true;
  needs = std::move(what);
  return *this;
}
// Shown in the help text only: ParsedArgs does not fall back on it when the option is absent.
Option& Option::Default(std::string text) {
  byDefault = std::move(text);
  return *this;
}
// Replaces the whole mask, so In(3) means the first and second forms. It shapes the usage text;
// ParseArgs does not look at it.
Option& Option::In(unsigned formBits) {
  forms = formBits;
  return *this;
}
// Drops the brackets in the usage text. ParseArgs accepts a command line without the option all
// the same.
Option& Option::Required() {
  required = true;
  return *this;
}
Option& Option::With(std::string other) {
  with = std::move(other);
  return *this;
}
Option& Option::Excludes(std::string other) {
  excludes = std::move(other);
  return *this;
}
Option& Option::Hidden() {
  hidden = true;
  return *this;
}

// `what` is the label that usage and help show after the name. The number itself is recognised by
// a branch of its own in ParseArgs, ahead of the ordinary handling of values.
Option& Option::OptionalNumber(std::string what) {
  optionalNumber = true;
  value = std::move(what);
  return *this;
}

Option Switch(std::string name, std::string help) {
  Option option;
  option.name = std::move(name);
  option.help = std::move(help);
  return option;
}

// Starts as plain text; Integer, Number, Choice or Integers chained onto it narrow the kind.
Option Valued(std::string name, std::string value, std::string help) {
  Option option;
  option.name = std::move(name);
  option.value = std::move(value);
  option.kind = ValueKind::kText;
  option.help = std::move(help);
  return option;
}

const Option* CommandLine::Find(const std::string& name) const {
  for (const auto& option : options)
    if (option.Named(name)) return &option;
  return nullptr;
}

// Takes the option's main name: ParseArgs stores that one even when the alias was written. The
// pointer leads into given_ and holds only until another option is added.
const GivenOption* ParsedArgs::Given(const std::string& name) const {
  for (const auto& option : given_)
    if (option.name == name) return &option;
  return nullptr;
}

// An absent option and one given with an empty value both yield an empty string; Given tells them
// apart.
std::string ParsedArgs::Get(const std::string& name) const {
  const GivenOption* option = Given(name);
  return option == nullptr ? std::string() : option->value;
}

// An absent option yields 0, because strtol finds no digits in an empty text.
long ParsedArgs::Integer(const std::string& name) const {
  return std::strtol(Get(name).c_str(), nullptr, 10);
}

double ParsedArgs::Number(const std::string& name) const {
  return std::strtod(Get(name).c_str(), nullptr);
}

// An absent option yields a single 0 and not an empty list, because splitting an empty text gives
// one empty part.
std::vector<long> ParsedArgs::Integers(const std::string& name) const {
  std::vector<long> values;
  for (const auto& part : SplitAtCommas(Get(name)))
    values.push_back(std::strtol(part.c_str(), nullptr, 10));
  return values;
}

// Help and error messages both take their wording from here, so they state the limits that
// ValueFits applies: "from 0 to 10", or "more than 0 and up to 10" when the lower one is excluded.
std::string RangeText(const Option& option) {
  switch (option.kind) {
    case ValueKind::kInteger: return "from " + Decimal(option.low) + " to " + Decimal(option.high);
    case ValueKind::kNumber:
      if (!option.ranged) return "";
      if (option.aboveLow)
        return "more than " + Decimal(option.low) + " and up to " + Decimal(option.high);
      return "from " + Decimal(option.low) + " to " + Decimal(option.high);
    case ValueKind::kChoice: {
      std::string list;
      for (const auto& choice : option.choices) list += (list.empty() ? "" : ", ") + choice;
      return list;
    }
    default: return "";
  }
}

// Reads all arguments first, then checks the values, then the relations between options, which
// need the complete set because options may come in any order. The caller passes an empty
// `parsed`, since its given_ has to match the local spelling entry by entry. On failure *error has
// the message and `parsed` keeps what was read so far.
bool ParseArgs(const CommandLine& line, const std::vector<std::string>& args, ParsedArgs* parsed,
               std::string* error) {
  static const Option kHelp = Switch("--help", "");
  std::vector<std::string> spelling;  // how each given option was written
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is too short to be an option and counts as an operand, as does everything after
    // "--".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed->positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool inlineValue = false;
    const size_t equals = arg.find('=');
    // Only long options are split, at the first "=", so the value may contain more of them:
    // "--name=a=b" gives "a=b".
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inlineValue = true;
    }
    const Option* option = name == kHelp.name ? &kHelp : line.Find(name);
    if (option == nullptr) {
      *error = "unknown option '" + name + "'";
      return false;
    }
    double number = 0;
    if (option->optionalNumber) {
      // The next argument is taken only if it is a number: 20 becomes the value, while in.wav is
      // left for the next round as an operand.
      if (!inlineValue && i + 1 < args.size() && ParseNumber(args[i + 1], &number)) {
        value = args[++i];
        inlineValue = true;
      } else if (inlineValue && !ParseNumber(value, &number)) {
        *error = "option '" + name + "' takes a number as its value, or none; not '" + value + "'";
        return false;
      }
      // From here on an empty value means the bare switch: "--name=" was refused above, as
      // ParseNumber takes no empty text.
      const std::string written = value.empty() ? name : name + " " + value;
      if (const GivenOption* earlier = parsed->Given(option->name)) {
        if (value.empty() && earlier->value.empty()) continue;  // the switch twice
        *error = "option '" + option->name + "' given twice; it takes one value";
        return false;
      }
      // The last field records whether a number came with it; the check of `with` below depends on
      // that.
      parsed->given_.push_back({option->name, value, !value.empty()});
      spelling.push_back(written);
      continue;
    }
    if (option->TakesValue() && !inlineValue) {
      if (i + 1 >= args.size()) {
        *error = "option '" + name + "' needs a value";
        return false;
      }
      // Taken whatever it looks like, so a value may start with a dash, such as "-5".
      value = args[++i];
    } else if (!option->TakesValue() && inlineValue) {
      *error = "option '" + name + "' takes no value";
      return false;
    }
    const std::string written = inlineValue            ? arg
                                : option->TakesValue() ? name + " " + value
                                                       : name;
    if (const GivenOption* earlier = parsed->Given(option->name)) {
      if (!option->TakesValue()) continue;  // a switch given twice is still on
      // given_ and spelling grow together, so the position of the earlier entry also finds how it
      // was written. Every push to one needs a push to the other.
      const size_t index = static_cast<size_t>(earlier - parsed->given_.data());
      *error = "option '" + option->name + "' given twice ('" + spelling[index] + "', '" + written +
               "'); it takes one value";
      return false;
    }
    parsed->given_.push_back({option->name, value, option->TakesValue()});
    spelling.push_back(written);
  }
  // Help is granted before values and relations are checked, so it works beside a value out of
  // range. An unknown option or a missing value has already failed above, even after --help.
  if (parsed->Has(kHelp.name)) return true;

  for (const auto& given : parsed->given_) {
    const Option* option = line.Find(given.name);
    if (option == nullptr || ValueFits(*option, given.value)) continue;
    *error = option->name + " needs " + WithRange(option->needs, *option, " ");
    if (option->kind == ValueKind::kChoice) *error += "; not '" + given.value + "'";
    return false;
  }
  for (const auto& given : parsed->given_) {
    const Option* option = line.Find(given.name);
    if (option == nullptr) continue;
    // A switch with a number is an option of its own: the switch's partner
    // does not apply.
    if (!option->with.empty() && !parsed->Has(option->with) &&
        !(option->optionalNumber && given.takesValue)) {
      *error = option->name + " goes with " + option->with;
      return false;
    }
    // It is enough that one of the two options names the other, since this loop visits both.
    if (!option->excludes.empty() && parsed->Has(option->excludes)) {
      *error = option->name + " and " + option->excludes + " exclude each other";
      return false;
    }
  }
  return true;
}

std::string UsageLines(const CommandLine& line, const std::string& indent,
                       const std::string& lead) {
  std::string out;
  for (unsigned form = 0; form < line.forms.size(); ++form) {
    // Forms line up when lead and indent are equally wide, as HelpText's "Usage: " and seven
    // spaces are.
    const std::string start = (form == 0 ? lead : indent) + "fxhost " + line.command + " ";
    std::vector<std::string> items = {line.forms[form].operands};
    std::vector<const Option*> done;
    for (const auto& option : line.options) {
      // An option that goes with another is written inside that one's brackets by UsageItem.
      if (!Listed(option, form) || !option.with.empty()) continue;
      bool listed = false;
      // done holds addresses within line.options, so `option` has to stay a reference: a copy
      // would never match.
      for (const Option* d : done) listed = listed || d == &option;
      if (!listed) items.push_back(UsageItem(line, option, form, &done));
    }
    if (!line.forms[form].tail.empty()) items.push_back(line.forms[form].tail);
    out += Wrap(items, start, std::string(start.size(), ' '));
  }
  return out;
}

// Builds all rows first, because the column where the texts start depends on the widest label.
std::string HelpText(const CommandLine& line) {
  std::string out = UsageLines(line, "       ", "Usage: ") + "\n" + line.about;
  std::vector<std::pair<std::string, std::string>> rows;  // label, text
  size_t widest = 0;
  for (const auto& option : line.options) {
    if (option.hidden) continue;
    std::string label = option.name + (option.alias.empty() ? "" : ", " + option.alias);
    if (!option.value.empty()) label += " " + option.value;
    std::string text = WithRange(option.help, option, ", ");
    if (!option.byDefault.empty()) text += "; default " + option.byDefault;
    widest = std::max(widest, label.size());
    rows.emplace_back(label, text);
  }
  if (!rows.empty()) {
    // Two spaces stand before the label and at least two after it. A widest label of 12 characters
    // puts the texts at column 16; from 22 characters on, kMaxColumn holds it at 26.
    const size_t column = std::min(kMaxColumn, 2 + widest + 2);
    out += "\nOptions:\n";
    for (const auto& row : rows) {
      std::string first = "  " + row.first;
      // With the column at 26, a label of 22 characters still shares its line with the text; one
      // of 23 gets a line of its own and the text starts below it.
      if (first.size() + 2 <= column)
        first.resize(column, ' ');
      else
        first += "\n" + std::string(column, ' ');
      out += Wrap(Words(row.second), first, std::string(column, ' '));
    }
  }
  return out + line.more;
}

}  // namespace fxhost
