// fxhost info: what the plug-in reports about itself.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "common/cli.h"
#include "common/console.h"
#include "common/failure.h"
#include "common/json.h"
#include "common/text_format.h"
#include "common/utf8.h"
#include "host/call_faults.h"
#include "host/calls.h"
#include "host/plugin_host.h"

namespace fxhost {

// Gathers everything first and prints it last. InfoCommand checks the arguments and opens the
// library; Gather then loads one instance, makes the calls one after another and copies each
// answer into an EffectReport, stopping at the first call that breaks a rule. Only a complete
// report reaches Text or JsonReport, which make no calls to the plug-in and turn the same data
// into lines for a reader or one JSON object for a script. A failure inside Gather travels as a
// thrown Failure, and InfoCommand turns it into an error line and an exit status.
const CommandLine& InfoCommandLine() {
  constexpr unsigned kOnly = 1u << 0;  // its one usage form
  // Static because callers get a reference: main takes the address of this object and lists it
  // beside those of the other commands when it joins their usage lines.
  static const CommandLine line = {
      "info",
      {{"PLUGIN", ""}},
      {
          Switch("--json", "one JSON object on stdout, for scripts").In(kOnly),
          Valued("--host-values", "V0,V1",
                 "the answers to the two value queries (opcode 11) made at load; V0 appears in "
                 "the I/O info")
              .Integers(2, "two integers, e.g. --host-values 0,0")
              .Default("0,0")
              .In(kOnly),
      },
      "Loads PLUGIN, creates one instance and shows what it reports: the effect's\n"
      "name, code and defaults (QXVELTDefProps), the host calls LoadEffect makes,\n"
      "the pin names, the properties it registers (kind, value size, option texts\n"
      "and current value) and the I/O info for selectors 0 and 1.\n",
      "",
  };
  return line;
}

namespace {

// Bounds the number of GetPinName calls per direction, since the pin counts come from the plug-in
// and could be any 32-bit number.
constexpr int kMaxListedPins = 64;

struct PinName {
  bool named = false;
  std::string text;
};

// An empty `bytes` is how both report writers recognise a value that was not read, so Gather
// leaves it empty when the size is outside the range and never calls GetProperty then.
struct PropertyValue {
  RegisteredProperty property;
  int32_t result = 0;
  std::vector<uint8_t> bytes;  // valueSize bytes, when 0 < valueSize <= 4096
};

struct IoInfo {
  int32_t result = 0;
  IoInfoRecord record{};
};

// Holds copies only, no pointers into the plug-in or the InstanceState, so it can be printed after
// the instance has been unloaded.
struct EffectReport {
  std::string name;
  int32_t code = 0;
  EffectDefaults defaults{};
  int32_t hostValues[2] = {0, 0};
  std::string loadCalls;
  std::vector<PinName> inputs;
  std::vector<PinName> outputs;
  std::vector<PropertyValue> properties;
  IoInfo io[2];
};

// Turns a reported count into a loop limit: -1 gives 0, 3 stays 3 and 1000 gives 64. The reports
// still show the count as the plug-in gave it.
int PinCount(int32_t reported) {
  if (reported < 0) return 0;
  return reported > kMaxListedPins ? kMaxListedPins : reported;
}

// `direction` is 0 for an input pin and 1 for an output pin. The buffer starts as zeros, so a call
// that writes nothing gives an empty text, and strnlen keeps the read inside the 256 bytes even
// when the plug-in leaves no terminator.
PinName AskPinName(Slots effect, int index, int direction) {
  char buffer[256] = {};
  PinName pin;
  pin.named = effect.GetPinName(index, direction, buffer);
  pin.text.assign(buffer, strnlen(buffer, sizeof buffer));
  return pin;
}

// Asks the plug-in everything info shows, every call checked: fails with
// kExitPlugin right after a call that breaks the calling convention or the
// floating-point state, and when LoadEffect returns null.
void Gather(const Library& library, const int32_t hostValues[2], EffectReport* report) {
  const CallFaults faults;
  const std::string& path = library.path();
  char name[12] = {};
  CallDefProps(library, name, &report->code, &report->defaults);
  faults.Stop(path);
  // A name that fills all 12 bytes has no terminator, so the length is bounded by the array.
  report->name.assign(name, strnlen(name, sizeof name));

  InstanceState state;
  // Must be set before the Instance is made, because the plug-in asks for these two values while
  // LoadEffect runs. The report keeps the same numbers so that the output shows which answers led
  // to it.
  state.queryValue[0] = report->hostValues[0] = hostValues[0];
  state.queryValue[1] = report->hostValues[1] = hostValues[1];
  {
    Instance instance(library, &state);
    faults.Stop(path);
    if (!instance) Fail(kExitPlugin, "plug-in " + path + ": LoadEffect returned null");
    // Taken before any other call on the instance, so that the summary covers the host calls of
    // LoadEffect alone and not those that registering properties causes.
    report->loadCalls = state.CallSummary();
    Slots effect(instance.get());

    for (int i = 0; i < PinCount(report->defaults.inputPins); ++i) {
      report->inputs.push_back(AskPinName(effect, i, 0));
      faults.Stop(path);
    }
    for (int i = 0; i < PinCount(report->defaults.outputPins); ++i) {
      report->outputs.push_back(AskPinName(effect, i, 1));
      faults.Stop(path);
    }

    // Fills state.properties through the host callback; the loop below has nothing to list until
    // this has run.
    effect.RegisterProperties();
    faults.Stop(path);
    for (const auto& property : state.properties) {
      PropertyValue value;
      value.property = property;
      const int32_t size = property.descriptor.valueSize;
      if (size > 0 && size <= 4096) {
        // The 64 extra bytes take the overrun of a plug-in that writes somewhat more than the size
        // it declared. Only the first `size` bytes go into the report.
        std::vector<uint8_t> buffer(static_cast<size_t>(size) + 64, 0);
        value.result = effect.GetProperty(property.id, buffer.data());
        faults.Stop(path);
        value.bytes.assign(buffer.begin(), buffer.begin() + size);
      }
      report->properties.push_back(value);
    }

    for (int selector = 0; selector < 2; ++selector) {
      report->io[selector].result = effect.GetIoInfo(0, selector, &report->io[selector].record);
      faults.Stop(path);
    }
  }
  // The instance was destroyed at the end of the block above, so this checks the unload call. That
  // is why the block exists, and why `state` is declared outside it: it has to outlive the
  // instance.
  faults.Stop(path);  // UnLoadEffect
}

// A property value as a number when it is one, else null.
bool ValueAsNumber(const PropertyValue& value, long long* number) {
  const auto& b = value.bytes;
  if (b.size() == 1) {
    *number = b[0];
  } else if (b.size() == 2) {
    int16_t v;
    std::memcpy(&v, b.data(), 2);
    *number = v;
  } else if (b.size() == 4) {
    int32_t v;
    std::memcpy(&v, b.data(), 4);
    *number = v;
  } else {
    return false;
  }
  return true;
}

// Goes by size alone: a value exactly as long as a PinTypeRecord is taken for one, whatever the
// property is called. Both reports try this before ValueAsNumber, so it wins if a size could fit
// both.
bool ValueAsPinType(const PropertyValue& value, uint32_t* flags) {
  if (value.bytes.size() != sizeof(PinTypeRecord)) return false;
  std::memcpy(flags, value.bytes.data() + offsetof(PinTypeRecord, flags), sizeof *flags);
  return true;
}

// Two lower-case digits per byte in memory order, so the bytes 0f a0 give "0fa0"; `pair` has room
// for the two digits and the terminator.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char pair[3];
  for (uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// A plug-in's text (8-bit, of no stated code page) as UTF-8 in JSON quotes.
std::string Quote(const std::string& text) { return JsonText(Utf8FromLatin1(text)); }

std::string Text(const std::string& path, const EffectReport& r) {
  std::string t = Format("plug-in     %s\n", path.c_str());
  t += Format("name        %s\n", Quote(r.name).c_str());
  t += Format("code        %" PRId32 "\n", r.code);
  t += Format("defaults    %" PRId32 " input pins, %" PRId32 " output pins; word 2 = %" PRId32
              ", word 3 = %" PRId32 ", word 4 = %" PRId32 "\n",
              r.defaults.inputPins, r.defaults.outputPins, r.defaults.word2, r.defaults.word3,
              r.defaults.word4);
  t += Format("load        host calls %s (opcode/index); opcode 11 answered %" PRId32
              " and %" PRId32 "\n",
              r.loadCalls.c_str(), r.hostValues[0], r.hostValues[1]);
  t += "pins\n";
  auto pins = [&t](const char* kind, const std::vector<PinName>& list) {
    for (size_t i = 0; i < list.size(); ++i)
      t += Format("  %-6s %zu  %s\n", kind, i,
                  list[i].named ? Quote(list[i].text).c_str() : "(GetPinName returned false)");
  };
  pins("input", r.inputs);
  pins("output", r.outputs);
  // Compares the counts as reported, not the lists, which PinCount has already cut to the limit.
  if (r.defaults.inputPins > kMaxListedPins || r.defaults.outputPins > kMaxListedPins)
    t += Format("  (only the first %d pins of each direction are listed)\n", kMaxListedPins);

  t += "properties (in order of registration)\n";
  if (r.properties.empty()) t += "  (none registered)\n";
  for (const auto& value : r.properties) {
    const auto& d = value.property.descriptor;
    t += Format("  id %" PRId32 "  %s  kind %" PRId32 ", value size %" PRId32
                ", byte 280 = %u, word 292 = %" PRId32 "\n",
                value.property.id, Quote(value.property.Name()).c_str(), d.kind, d.valueSize,
                d.enabled, d.word292);
    if (value.property.hasOptions) {
      std::string texts;
      for (const auto& text : value.property.OptionTexts())
        texts += (texts.empty() ? "" : ", ") + Quote(text);
      t += Format("        options %s (list word 0 = %" PRId32 ", size %" PRId32 ")\n",
                  texts.empty() ? "(none)" : texts.c_str(), value.property.options.word0,
                  value.property.options.size);
    }
    long long number = 0;
    uint32_t flags = 0;
    if (value.bytes.empty())
      t += "        value not read (value size out of range)\n";
    else if (ValueAsPinType(value, &flags))
      t += Format("        value: pin type with flags 0x%08" PRIX32 " (%s)\n", flags,
                  SampleTypeName(flags));
    else if (ValueAsNumber(value, &number))
      t += Format("        value: %lld\n", number);
    else
      t += Format("        value: %s\n", Hex(value.bytes).c_str());
  }

  t += "I/O info (words 1, 3, 4 and the first byte of word 2; word 0 is the host's)\n";
  for (int selector = 0; selector < 2; ++selector) {
    const IoInfo& io = r.io[selector];
    t += Format("  selector %d  result %" PRId32 "; word 1 = %" PRId32
                ", byte 8 = %u, word 3 = %" PRId32 ", word 4 = %" PRId32 "\n",
                selector, io.result, io.record.word1, io.record.byte8, io.record.word3,
                io.record.word4);
  }
  return t;
}

// One JSON object: the plug-in's path as given, its texts as Latin-1; a
// pin that has no name is null. The members of the top level one a line,
// a property or an I/O info one a line.
std::string JsonReport(const std::string& path, const EffectReport& r) {
  Json j;
  j["plugin"] = path;
  j["name"] = Utf8FromLatin1(r.name);
  j["code"] = r.code;
  j["defaults"] = {r.defaults.inputPins, r.defaults.outputPins, r.defaults.word2,
                   r.defaults.word3, r.defaults.word4};
  j["host_values"] = {r.hostValues[0], r.hostValues[1]};
  j["load_calls"] = r.loadCalls;
  auto pins = [](const std::vector<PinName>& list) {
    // Starts as an explicit array so that a direction without pins comes out as [] and not as
    // null.
    Json names = Json::array();
    for (const auto& pin : list)
      names.push_back(pin.named ? Json(Utf8FromLatin1(pin.text)) : Json(nullptr));
    return names;
  };
  j["pins"] = {{"inputs", pins(r.inputs)}, {"outputs", pins(r.outputs)}};
  Json properties = Json::array();
  for (const auto& value : r.properties) {
    const auto& d = value.property.descriptor;
    Json property = {{"id", value.property.id},
                     {"name", Utf8FromLatin1(value.property.Name())},
                     {"kind", d.kind},
                     {"value_size", d.valueSize},
                     {"byte280", d.enabled},
                     {"word292", d.word292}};
    Json& options = property["options"];  // null without an option list
    if (value.property.hasOptions) {
      options = Json::array();
      for (const auto& text : value.property.OptionTexts()) options.push_back(Utf8FromLatin1(text));
    }
    long long number = 0;
    uint32_t flags = 0;
    // A value that was not read gets none of these members. One that was read has value_hex, plus
    // pin_type or value when its size fits; an 8-byte value that is no pin type has value_hex
    // alone.
    if (!value.bytes.empty()) {
      property["value_hex"] = Hex(value.bytes);
      if (ValueAsPinType(value, &flags))
        property["pin_type"] = {{"flags", flags}, {"sample_type", SampleTypeName(flags)}};
      else if (ValueAsNumber(value, &number))
        property["value"] = number;
    }
    properties.push_back(std::move(property));
  }
  j["properties"] = std::move(properties);
  Json io = Json::array();
  for (int selector = 0; selector < 2; ++selector) {
    const IoInfo& info = r.io[selector];
    io.push_back({{"selector", selector},
                  {"result", info.result},
                  {"word1", info.record.word1},
                  {"byte8", info.record.byte8},
                  {"word3", info.record.word3},
                  {"word4", info.record.word4}});
  }
  j["io_info"] = std::move(io);
  return JsonText(j, 1) + "\n";
}

}  // namespace

int InfoCommand(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  std::string error;
  if (!ParseArgs(InfoCommandLine(), args, &parsed, &error)) {
    PrintError("info: " + error + " (see fxhost info --help)");
    return kExitUsage;
  }
  if (parsed.Has("--help")) {
    std::fputs(HelpText(InfoCommandLine()).c_str(), stdout);
    return kExitOk;
  }
  // Checked after --help, so that asking for help needs no PLUGIN.
  if (parsed.positional.size() != 1) {
    PrintError("info: expected one PLUGIN argument (see fxhost info --help)");
    return kExitUsage;
  }
  int32_t hostValues[2] = {0, 0};
  if (parsed.Has("--host-values")) {
    const std::vector<long> values = parsed.Integers("--host-values");
    hostValues[0] = static_cast<int32_t>(values[0]);
    hostValues[1] = static_cast<int32_t>(values[1]);
  }
  const std::string& path = parsed.positional[0];
  Library library;
  // Open reports by return value and text, unlike Gather, which throws; hence the call stands
  // outside the try block.
  if (!library.Open(path, &error)) {
    PrintError(error);
    return kExitPlugin;
  }
  EffectReport report;
  try {
    Gather(library, hostValues, &report);
  } catch (const Failure& failure) {
    PrintError(failure.message);
    return failure.status;
  }
  // Reached only with a full report, so a plug-in that fails halfway leaves nothing on stdout for
  // a script to misread.
  WriteText(stdout, parsed.Has("--json") ? JsonReport(path, report) : Text(path, report));
  return kExitOk;
}

}  // namespace fxhost
