// fxhost info: what the plug-in reports about itself.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "common/cli.h"
#include "host/plugin_host.h"

namespace fxhost {

const CommandLine& InfoCommandLine() {
  constexpr unsigned kOnly = 1u << 0;  // its one usage form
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

constexpr int kMaxListedPins = 64;

struct PinName {
  bool named = false;
  std::string text;
};

struct PropertyValue {
  RegisteredProperty property;
  int32_t result = 0;
  std::vector<uint8_t> bytes;  // valueSize bytes, when 0 < valueSize <= 4096
};

struct IoInfo {
  int32_t result = 0;
  IoInfoRecord record{};
};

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

int PinCount(int32_t reported) {
  if (reported < 0) return 0;
  return reported > kMaxListedPins ? kMaxListedPins : reported;
}

PinName AskPinName(QXEffect* effect, int index, int direction) {
  char buffer[256] = {};
  PinName pin;
  pin.named = effect->GetPinName(index, direction, buffer);
  pin.text.assign(buffer, strnlen(buffer, sizeof buffer));
  return pin;
}

bool Gather(const Library& library, const int32_t hostValues[2], EffectReport* report,
            std::string* error) {
  char name[12] = {};
  library.defProps(name, &report->code, &report->defaults);
  report->name.assign(name, strnlen(name, sizeof name));

  InstanceState state;
  state.queryValue[0] = report->hostValues[0] = hostValues[0];
  state.queryValue[1] = report->hostValues[1] = hostValues[1];
  Instance effect(library, &state);
  if (!effect) {
    *error = "plug-in " + library.path() + ": LoadEffect returned null";
    return false;
  }
  report->loadCalls = state.CallSummary();

  for (int i = 0; i < PinCount(report->defaults.inputPins); ++i)
    report->inputs.push_back(AskPinName(effect.get(), i, 0));
  for (int i = 0; i < PinCount(report->defaults.outputPins); ++i)
    report->outputs.push_back(AskPinName(effect.get(), i, 1));

  effect->RegisterProperties();
  for (const auto& property : state.properties) {
    PropertyValue value;
    value.property = property;
    const int32_t size = property.descriptor.valueSize;
    if (size > 0 && size <= 4096) {
      std::vector<uint8_t> buffer(static_cast<size_t>(size) + 64, 0);
      value.result = effect->GetProperty(property.id, buffer.data());
      value.bytes.assign(buffer.begin(), buffer.begin() + size);
    }
    report->properties.push_back(value);
  }

  for (int selector = 0; selector < 2; ++selector)
    report->io[selector].result = effect->GetIoInfo(0, selector, &report->io[selector].record);
  return true;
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

bool ValueAsPinType(const PropertyValue& value, uint32_t* flags) {
  if (value.bytes.size() != sizeof(PinTypeRecord)) return false;
  std::memcpy(flags, value.bytes.data() + offsetof(PinTypeRecord, flags), sizeof *flags);
  return true;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char pair[3];
  for (uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

std::string Quote(const std::string& text) { return JsonString(text); }

void PrintText(const std::string& path, const EffectReport& r) {
  std::printf("plug-in     %s\n", path.c_str());
  std::printf("name        %s\n", Quote(r.name).c_str());
  std::printf("code        %" PRId32 "\n", r.code);
  std::printf("defaults    %" PRId32 " input pins, %" PRId32 " output pins; word 2 = %" PRId32
              ", word 3 = %" PRId32 ", word 4 = %" PRId32 "\n",
              r.defaults.inputPins, r.defaults.outputPins, r.defaults.word2, r.defaults.word3,
              r.defaults.word4);
  std::printf("load        host calls %s (opcode/index); opcode 11 answered %" PRId32
              " and %" PRId32 "\n",
              r.loadCalls.c_str(), r.hostValues[0], r.hostValues[1]);
  std::printf("pins\n");
  auto printPins = [](const char* kind, const std::vector<PinName>& pins) {
    for (size_t i = 0; i < pins.size(); ++i)
      std::printf("  %-6s %zu  %s\n", kind, i,
                  pins[i].named ? Quote(pins[i].text).c_str() : "(GetPinName returned false)");
  };
  printPins("input", r.inputs);
  printPins("output", r.outputs);
  if (r.defaults.inputPins > kMaxListedPins || r.defaults.outputPins > kMaxListedPins)
    std::printf("  (only the first %d pins of each direction are listed)\n", kMaxListedPins);

  std::printf("properties (in order of registration)\n");
  if (r.properties.empty()) std::printf("  (none registered)\n");
  for (const auto& value : r.properties) {
    const auto& d = value.property.descriptor;
    std::printf("  id %" PRId32 "  %s  kind %" PRId32 ", value size %" PRId32
                ", byte 280 = %u, word 292 = %" PRId32 "\n",
                value.property.id, Quote(value.property.Name()).c_str(), d.kind, d.valueSize,
                d.enabled, d.word292);
    if (value.property.hasOptions) {
      std::string texts;
      for (const auto& text : value.property.OptionTexts())
        texts += (texts.empty() ? "" : ", ") + Quote(text);
      std::printf("        options %s (list word 0 = %" PRId32 ", size %" PRId32 ")\n",
                  texts.empty() ? "(none)" : texts.c_str(), value.property.options.word0,
                  value.property.options.size);
    }
    long long number = 0;
    uint32_t flags = 0;
    if (value.bytes.empty())
      std::printf("        value not read (value size out of range)\n");
    else if (ValueAsPinType(value, &flags))
      std::printf("        value: pin type with flags 0x%08" PRIX32 " (%s)\n", flags,
                  SampleTypeName(flags));
    else if (ValueAsNumber(value, &number))
      std::printf("        value: %lld\n", number);
    else
      std::printf("        value: %s\n", Hex(value.bytes).c_str());
  }

  std::printf("I/O info (words 1, 3, 4 and the first byte of word 2; word 0 is the host's)\n");
  for (int selector = 0; selector < 2; ++selector) {
    const IoInfo& io = r.io[selector];
    std::printf("  selector %d  result %" PRId32 "; word 1 = %" PRId32
                ", byte 8 = %u, word 3 = %" PRId32 ", word 4 = %" PRId32 "\n",
                selector, io.result, io.record.word1, io.record.byte8, io.record.word3,
                io.record.word4);
  }
}

void PrintJson(const std::string& path, const EffectReport& r) {
  std::printf("{\n");
  std::printf("  \"plugin\": %s,\n", JsonString(path).c_str());
  std::printf("  \"name\": %s,\n", JsonString(r.name).c_str());
  std::printf("  \"code\": %" PRId32 ",\n", r.code);
  std::printf("  \"defaults\": [%" PRId32 ", %" PRId32 ", %" PRId32 ", %" PRId32 ", %" PRId32
              "],\n",
              r.defaults.inputPins, r.defaults.outputPins, r.defaults.word2, r.defaults.word3,
              r.defaults.word4);
  std::printf("  \"host_values\": [%" PRId32 ", %" PRId32 "],\n", r.hostValues[0], r.hostValues[1]);
  std::printf("  \"load_calls\": %s,\n", JsonString(r.loadCalls).c_str());
  auto pins = [](const std::vector<PinName>& list) {
    std::string text = "[";
    for (size_t i = 0; i < list.size(); ++i)
      text += (i ? ", " : "") + (list[i].named ? JsonString(list[i].text) : std::string("null"));
    return text + "]";
  };
  std::printf("  \"pins\": {\"inputs\": %s, \"outputs\": %s},\n", pins(r.inputs).c_str(),
              pins(r.outputs).c_str());
  std::printf("  \"properties\": [");
  for (size_t i = 0; i < r.properties.size(); ++i) {
    const auto& value = r.properties[i];
    const auto& d = value.property.descriptor;
    std::printf("%s\n    {\"id\": %" PRId32 ", \"name\": %s, \"kind\": %" PRId32
                ", \"value_size\": %" PRId32 ", \"byte280\": %u, \"word292\": %" PRId32,
                i ? "," : "", value.property.id, JsonString(value.property.Name()).c_str(), d.kind,
                d.valueSize, d.enabled, d.word292);
    if (value.property.hasOptions) {
      std::string texts;
      for (const auto& text : value.property.OptionTexts())
        texts += (texts.empty() ? "" : ", ") + JsonString(text);
      std::printf(", \"options\": [%s]", texts.c_str());
    } else {
      std::printf(", \"options\": null");
    }
    long long number = 0;
    uint32_t flags = 0;
    if (!value.bytes.empty()) {
      std::printf(", \"value_hex\": \"%s\"", Hex(value.bytes).c_str());
      if (ValueAsPinType(value, &flags))
        std::printf(", \"pin_type\": {\"flags\": %" PRIu32 ", \"sample_type\": %s}", flags,
                    JsonString(SampleTypeName(flags)).c_str());
      else if (ValueAsNumber(value, &number))
        std::printf(", \"value\": %lld", number);
    }
    std::printf("}");
  }
  std::printf("%s],\n", r.properties.empty() ? "" : "\n  ");
  std::printf("  \"io_info\": [");
  for (int selector = 0; selector < 2; ++selector) {
    const IoInfo& io = r.io[selector];
    std::printf("%s\n    {\"selector\": %d, \"result\": %" PRId32 ", \"word1\": %" PRId32
                ", \"byte8\": %u, \"word3\": %" PRId32 ", \"word4\": %" PRId32 "}",
                selector ? "," : "", selector, io.result, io.record.word1, io.record.byte8,
                io.record.word3, io.record.word4);
  }
  std::printf("\n  ]\n}\n");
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
  if (!library.Open(path, &error)) {
    PrintError(error);
    return kExitPlugin;
  }
  EffectReport report;
  if (!Gather(library, hostValues, &report, &error)) {
    PrintError(error);
    return kExitPlugin;
  }
  if (parsed.Has("--json"))
    PrintJson(path, report);
  else
    PrintText(path, report);
  return kExitOk;
}

}  // namespace fxhost
