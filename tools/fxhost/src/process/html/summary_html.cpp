/*
 * Turns a summary's JSON into HTML by walking fixed tables of known fields and then showing
 * whatever those tables did not cover. Figures::Html goes through kGroups in order; Known follows
 * a field into objects, tables and lists, and single values end in Scalar, which returns plain
 * text that its callers escape with HtmlText. Keys without an entry are collected in unknown_ on
 * the way and rendered at the end by Generic, which has only the key's ending to tell the unit.
 * The collected entries point into the parsed JSON, so it must outlive the rendering and stay
 * unchanged.
 */
#include "process/html/summary_html.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text_format.h"
#include "process/report/null_plot.h"

namespace fxhost {

namespace {

// What a figure measures, for its number and for null.
enum class Unit { kText, kNumber, kFrames, kDbfs, kDb, kMs, kSeconds, kHz, kPpm };

// A field of the summary that fxhost knows: its key, its words, and for an
// object or a table of objects (an array of them) the fields of those.
struct Field {
  // Compared exactly with the key in the JSON, so renaming it on either side moves the figure to
  // "More figures" under words made from the key.
  const char* key;
  const char* words;
  Unit unit;
  const char* ifNull;         // what null means; nullptr: by the unit
  const char* printf;         // the number's format; nullptr: by the unit
  const Field* children;      // an object's fields, or a table's columns
  size_t count;
  bool table;                 // an array of objects, one row each
  const char* rowNames;       // a table's rows named this plus their index ("IN": IN0, IN1)
  bool each;                  // an array of objects, each shown as an object of its own
};

// A field holding one value. With neither ifNull nor printf the unit decides both: a kDbfs field
// shows -3.1 as "-3.10 dBFS" and null as "-inf dBFS".
constexpr Field F(const char* key, const char* words, Unit unit = Unit::kText,
                  const char* ifNull = nullptr, const char* printf = nullptr) {
  return {key, words, unit, ifNull, printf, nullptr, 0, false, nullptr, false};
}
// N is deduced from the array, so the count cannot fall out of step when a field is added. ifNull
// takes effect because Known follows the children only for a real object and passes null on to
// Scalar.
template <size_t N>
constexpr Field Object(const char* key, const char* words, const Field (&fields)[N],
                       const char* ifNull = nullptr) {
  return {key, words, Unit::kText, ifNull, nullptr, fields, N, false, nullptr, false};
}
// rowNames adds a first column of names; without it the rows are told apart only by their cells.
template <size_t N>
constexpr Field Table(const char* key, const char* words, const Field (&columns)[N],
                      const char* rowNames = nullptr) {
  return {key, words, Unit::kText, nullptr, nullptr, columns, N, true, rowNames, false};
}
// For objects too large for a table's row (which hold tables themselves).
template <size_t N>
constexpr Field Each(const char* key, const char* words, const Field (&fields)[N]) {
  return {key, words, Unit::kText, nullptr, nullptr, fields, N, false, nullptr, true};
}

// ---------------------------------------------------------------- the summary's fields
constexpr Field kFirstDifference[] = {
    F("frame", "frame", Unit::kNumber), F("seconds", "time", Unit::kSeconds),
    F("channel", "channel", Unit::kNumber)};
// The order of these entries is the order on the page, whatever the order in the JSON. Entries
// without a unit are texts or booleans, the latter shown as "yes" or "no".
constexpr Field kVerdict[] = {
    F("identical", "bit-identical"),
    F("largest_difference_dbfs", "largest difference", Unit::kDbfs, "-inf dBFS (none)"),
    Object("first_difference", "first difference", kFirstDifference, "none"),
    F("fail_above_dbfs", "threshold (--fail-above)", Unit::kDbfs, "none given"),
    F("passed", "passed")};

constexpr Field kOutputChannel[] = {
    F("channel", "channel", Unit::kNumber),
    F("peak_dbfs", "peak", Unit::kDbfs),
    F("rms_dbfs", "RMS", Unit::kDbfs),
    F("identical", "identical"),
    F("first_difference_frame", "first difference at frame", Unit::kNumber, "-"),
    F("largest_difference_dbfs", "largest difference", Unit::kDbfs)};
constexpr Field kOutput2[] = {
    F("peak_dbfs", "peak", Unit::kDbfs),
    F("rms_dbfs", "RMS (not sine-corrected)", Unit::kDbfs),
    F("nan_samples", "NaN samples (not in the levels)", Unit::kNumber),
    F("full_scale_samples", "samples at or above full scale", Unit::kNumber),
    Table("channels", "per channel", kOutputChannel)};

constexpr Field kCompared[] = {F("first_frame", "from frame", Unit::kNumber),
                               F("frames", "frames", Unit::kNumber)};
// A format has to carry its own unit, because Scalar returns the formatted number before it looks
// at the unit: 12.5 becomes "+12.5000 frames" through the format alone. It always receives a
// double, so %d would not do, even for whole numbers.
constexpr Field kMatchPoint[] = {
    F("frame", "frame", Unit::kNumber), F("offset_frames", "offset", Unit::kFrames, nullptr, "%+.4f frames"),
    F("correlation", "correlation", Unit::kNumber, nullptr, "%.4f"), F("state", "state")};
constexpr Field kMatchChannel[] = {
    F("channel", "channel", Unit::kNumber), F("gain_db", "gain", Unit::kDb, nullptr, "%+.3f dB"),
    F("residual_rms_dbfs", "residual RMS", Unit::kDbfs), F("null_depth_db", "null depth", Unit::kDb)};
constexpr Field kMatch[] = {
    F("offset_frames", "offset of IN1 (positive: later)", Unit::kFrames, nullptr, "%+.4f frames"),
    F("offset_ms", "offset of IN1 in time", Unit::kMs, nullptr, "%+.4f ms"),
    F("gain_db", "gain applied to IN1", Unit::kDb, nullptr, "%+.3f dB"),
    F("drift_ppm", "clock drift of IN1", Unit::kPpm, "not measured (no --drift)", "%+.3f ppm"),
    F("residual_rms_dbfs", "residual RMS", Unit::kDbfs),
    F("null_depth_db", "null depth", Unit::kDb),
    F("resampled", "IN1 resampled"),
    F("processed_as", "processed as"),
    F("max_offset_ms", "offset searched within +-", Unit::kMs),
    Object("compared", "compared", kCompared),
    F("window_frames", "analysis window", Unit::kFrames),
    F("points_used", "points used", Unit::kNumber),
    F("spread_frames", "spread of the points' offsets", Unit::kFrames, nullptr, "%.4f frames"),
    Table("points", "points along the files", kMatchPoint),
    Table("channels", "per channel", kMatchChannel)};

constexpr Field kFormat[] = {
    F("channels", "channels", Unit::kNumber),
    F("sample_rate", "sample rate", Unit::kHz),
    F("sample_format", "sample format processed"),
    F("as", "read as (--as)", Unit::kText, "as in the files"),
    F("container", "container"),
    F("frames", "frames processed", Unit::kNumber),
    F("seconds", "length", Unit::kSeconds),
    F("lengths", "input lengths")};

constexpr Field kInput[] = {F("path", "file"), F("sample_format", "sample format"),
                            F("frames", "frames", Unit::kNumber)};
// These keys are looked up at the top of the summary, since their group has no key of its own.
// Listing a key here is also what keeps it out of "More figures".
constexpr Field kRun[] = {
    Table("inputs", "inputs", kInput, "IN"),
    F("output", "output 2 written to"),
    F("mode", "mode"),
    F("plugin_mismatches", "samples where the plug-in differs from fxhost", Unit::kNumber),
    F("exit_status", "exit status of the pair's run", Unit::kNumber)};

// --spectrum: the 1/3-octave bands per channel, and the loudness in words.
// The bands' table has the units in its heads.
constexpr Field kBand[] = {
    F("hz", "band, Hz", Unit::kNumber, nullptr, "%g"),
    F("in0_dbfs", "IN0, dBFS", Unit::kNumber, "-inf", "%.2f"),
    F("in1_dbfs", "IN1, dBFS", Unit::kNumber, "-inf", "%.2f"),
    F("residual_dbfs", "output 2, dBFS", Unit::kNumber, "-inf", "%.2f"),
    F("gain_db", "gain of IN1, dB", Unit::kNumber, "-", "%+.2f"),
    F("phase_deg", "phase of IN1, \u00b0", Unit::kNumber, "-", "%+.1f"),
    F("coherence", "coherence", Unit::kNumber, "-", "%.3f"),
    F("null_depth_db", "null depth, dB", Unit::kNumber, "-", "%.2f")};
constexpr Field kSpectrumChannel[] = {
    F("channel", "channel", Unit::kNumber),
    F("a_weighted_rms_dbfs", "A-weighted RMS of output 2", Unit::kDbfs),
    F("band_rms_dbfs", "RMS of output 2 within the band", Unit::kDbfs),
    Table("bands", "1/3-octave bands", kBand)};
// Unit has no entry for LUFS, LU or dBTP, so these are plain numbers whose formats and null texts
// spell the unit out.
constexpr Field kLoudnessOf[] = {
    F("integrated_lufs", "integrated", Unit::kNumber, "below -70 LUFS (the gate)", "%.1f LUFS"),
    F("range_lu", "range", Unit::kNumber, "none", "%.1f LU"),
    F("true_peak_dbtp", "true peak", Unit::kNumber, "-inf dBTP", "%.1f dBTP")};
// This object holds objects, so it is laid out as a list, while in0 with nothing but single values
// becomes one line such as "integrated -23.0 LUFS, range 5.2 LU, true peak -1.0 dBTP".
constexpr Field kLoudness[] = {
    Object("in0", "IN0", kLoudnessOf),
    Object("in1", "IN1", kLoudnessOf),
    Object("residual", "output 2", kLoudnessOf),
    F("residual_relative_lu", "output 2 against IN0", Unit::kNumber, "not measured", "%+.1f LU")};
constexpr Field kSpectrum[] = {
    F("fft_length", "FFT length", Unit::kNumber, "none (too short for one)"),
    F("window", "window"),
    F("overlap", "overlap of the segments", Unit::kNumber, nullptr, "%.2f"),
    F("segments", "segments averaged", Unit::kNumber),
    F("a_weighted_rms_dbfs", "A-weighted RMS of output 2", Unit::kDbfs),
    F("band_rms_dbfs", "RMS of output 2 within the band", Unit::kDbfs),
    F("band_hz", "band (--band)", Unit::kHz),
    Object("loudness", "loudness (EBU R 128)", kLoudness, "not measured"),
    Each("channels", "per channel", kSpectrumChannel)};

// The groups of the figures, in the order shown: each one object of the
// summary, or (key nullptr) fields at its top.
struct Group {
  const char* heading;
  const char* key;
  // Used only when the key is there and its value is null; a key that is absent drops the whole
  // group, heading included.
  const char* ifNull;
  const Field* fields;
  size_t count;
  bool wide;  // takes a line of its own
};
template <size_t N>
constexpr Group G(const char* heading, const char* key, const char* ifNull, const Field (&f)[N],
                  bool wide = false) {
  return {heading, key, ifNull, f, N, wide};
}
// An object at the top of the summary needs an entry here to get a heading; otherwise Html lists
// it under "More figures". Groups with no null text show a null object as "none", by way of
// Generic.
const Group kGroups[] = {
    G("Null test", "verdict", "no verdict in sum mode (output 2 = IN0 + IN1)", kVerdict),
    G("Output 2", "output2", nullptr, kOutput2),
    G("Matching (--match)", "match", "not matched (no --match)", kMatch),
    G("Spectrum and loudness (--spectrum)", "spectrum", nullptr, kSpectrum, true),
    G("Format", "format", nullptr, kFormat),
    G("Files and run", nullptr, nullptr, kRun)};

// ---------------------------------------------------------------- values
// Units read from the end of a key the summary does not have in kGroups:
// "_dbfs", "_db", "_ms", "_ppm", "_hz", "_seconds", "_frames".
struct Suffix {
  const char* text;
  Unit unit;
};
// The first match wins, and no entry is the ending of another ("peak_dbfs" does not end in "_db"),
// so their order does not matter.
const Suffix kSuffixes[] = {{"_dbfs", Unit::kDbfs}, {"_db", Unit::kDb},         {"_ms", Unit::kMs},
                            {"_ppm", Unit::kPpm},   {"_hz", Unit::kHz},         {"_seconds", Unit::kSeconds},
                            {"_frames", Unit::kFrames}};

// The words and unit of a key fxhost does not know: "largest_rms_dbfs" is
// "largest rms" in dBFS.
std::string WordsOfKey(const std::string& key, Unit* unit) {
  // "offset_ms" gives "offset" and kMs. A key without a known ending keeps all its words and gets
  // kText, which prints a number bare. "seconds" has no underscore to match, so it is handled
  // apart and keeps its word.
  std::string words = key;
  *unit = key == "seconds" ? Unit::kSeconds : Unit::kText;
  for (const Suffix& s : kSuffixes) {
    const std::string suffix = s.text;
    // Strictly longer, so that a key consisting of nothing but an ending is not cut down to no
    // words at all.
    if (words.size() > suffix.size() &&
        words.compare(words.size() - suffix.size(), suffix.size(), suffix) == 0) {
      words.resize(words.size() - suffix.size());
      *unit = s.unit;
      break;
    }
  }
  for (char& c : words)
    if (c == '_') c = ' ';
  return words;
}

// The shortest text that reads back as the same number.
std::string NumberText(const Json& v) { return v.dump(); }

// A scalar value in words.
std::string Scalar(const Json& v, Unit unit, const char* ifNull, const char* printf) {
  // Empty for the units that are not levels; the test for "+inf" and "-inf" below relies on that
  // to tell whether a unit belongs after the text.
  const char* unitText = unit == Unit::kDbfs ? " dBFS" : unit == Unit::kDb ? " dB" : "";
  // JSON has no number for infinity, so a null level reads as "-inf" with its unit unless the
  // field has words of its own. For the other units null is "none".
  if (v.is_null()) {
    if (ifNull != nullptr) return ifNull;
    if (unit == Unit::kDbfs || unit == Unit::kDb) return std::string("-inf") + unitText;
    return "none";
  }
  if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
  if (v.is_string()) {
    const std::string text = v.get<std::string>();
    // An infinite level may also arrive as text and then gets its unit like a number: "+inf" in a
    // kDb field becomes "+inf dB". Other strings pass through as they are.
    if ((text == "+inf" || text == "-inf") && *unitText != '\0') return text + unitText;
    return text;
  }
  if (!v.is_number()) return v.dump();
  double x = v.get<double>();
  // A field's own format comes before the unit's, which also skips the rounding to zero below:
  // with "%+.3f dB", -0.0001 still shows as "-0.000 dB".
  if (printf != nullptr) return Format(printf, x);
  switch (unit) {
    case Unit::kDbfs:
    case Unit::kDb:
      if (std::fabs(x) < 0.005) x = 0;  // no "-0.00"
      return Format("%.2f", x) + unitText;
    // These units keep the digits of the JSON, so 48000 is "48000 Hz" and not rounded, whereas
    // levels and seconds get a fixed number of decimals.
    case Unit::kMs: return NumberText(v) + " ms";
    case Unit::kSeconds: return Format("%.3f s", x);
    case Unit::kPpm: return NumberText(v) + " ppm";
    case Unit::kHz: return NumberText(v) + " Hz";
    case Unit::kFrames: return NumberText(v) + " frames";
    default: return NumberText(v);
  }
}

// nullptr is the answer for a key the array does not list, which is how Html and Unknown recognise
// a figure to show at the end.
const Field* FindField(const Field* fields, size_t count, const std::string& key) {
  for (size_t i = 0; i < count; ++i)
    if (key == fields[i].key) return &fields[i];
  return nullptr;
}

// Looks at every member, known or not: one nested value that the tables do not list is enough to
// turn Known's single line into a list. An empty object counts as all scalars, and so does null as
// a member.
bool AllScalars(const Json& object) {
  for (const auto& item : object.items())
    if (item.value().is_structured()) return false;
  return true;
}

// Writes the figures, and gathers the fields it does not know to show
// them after the rest.
class Figures {
 public:
  // Meant for one summary per Figures object, because unknown_ is filled here and not cleared; a
  // second call would show the first summary's leftovers again.
  std::string Html(const Json& summary) {
    std::string html = "<div class=\"figures\">\n";
    for (const Group& group : kGroups) {
      const Json* object = &summary;
      if (group.key != nullptr) {
        // The test has to come first: operator[] on a constant JSON object must not be given a key
        // that is absent.
        if (!summary.contains(group.key)) continue;
        object = &summary[group.key];
      }
      html += std::string(group.wide ? "<div class=\"group wide\">" : "<div class=\"group\">") +
              "<h4>" + HtmlText(group.heading) + "</h4>\n";
      if (object->is_null() && group.ifNull != nullptr) {
        html += "<p>" + HtmlText(group.ifNull) + "</p></div>\n";
        continue;
      }
      // Only a group with a key can get here, because the summary itself is known to be an object;
      // group.key is therefore not null when it is passed on as a string.
      if (!object->is_object()) {
        html += "<p>" + Generic(*object, group.key) + "</p></div>\n";
        continue;
      }
      html += "<dl>\n";
      for (size_t i = 0; i < group.count; ++i) {
        const Field& field = group.fields[i];
        // Absent and null differ: an absent field gets no row, while a null one gets a row with
        // the words for null.
        if (!object->contains(field.key)) continue;
        html += "<dt>" + HtmlText(field.words) + "</dt><dd>" +
                Known((*object)[field.key], field, std::string(group.heading) + ": " + field.words) +
                "</dd>\n";
      }
      html += "</dl></div>\n";
      // Left out for the group without a key: its object is the whole summary, so the keys of all
      // the other groups would be reported as unknown. The loop below deals with the top instead.
      if (group.key != nullptr) Unknown(*object, group.fields, group.count, group.heading);
    }
    // The top's own keys that no group has.
    for (const auto& item : summary.items()) {
      // A key at the top is known either as the name of a group or as a field of the group without
      // a key, so both are checked.
      bool known = false;
      for (const Group& group : kGroups)
        known = known || (group.key != nullptr ? item.key() == group.key
                                               : FindField(group.fields, group.count, item.key()) != nullptr);
      if (!known) unknown_.push_back({WordsOf(item.key()), &item.value(), item.key()});
    }
    // Generic does not add to unknown_, not even through TableOf, which it calls without known
    // columns. The loop below depends on this, since growing the vector would invalidate its
    // iterators.
    if (!unknown_.empty()) {
      html += "<div class=\"group more\"><h4>More figures</h4>\n<dl>\n";
      for (const auto& u : unknown_)
        html += "<dt>" + HtmlText(u.words) + "</dt><dd>" + Generic(*u.value, u.key) + "</dd>\n";
      html += "</dl></div>\n";
    }
    return html + "</div>\n";
  }

 private:
  struct Other {
    std::string words;  // where it is, in words
    // Not owned: it points at the value inside the summary being shown.
    const Json* value;
    // Kept beside the words because those have lost the ending from which Generic reads the unit.
    std::string key;
  };

  // Drops the unit on purpose; where the value is shown, Generic works it out again from the key.
  static std::string WordsOf(const std::string& key) {
    Unit unit;
    return WordsOfKey(key, &unit);
  }

  // The keys of an object that are not among `fields`, for "More figures".
  void Unknown(const Json& object, const Field* fields, size_t count, const std::string& where) {
    // The place goes in front, as the list at the end mixes all groups: a new "largest_rms_dbfs"
    // in the verdict appears as "Null test: largest rms".
    for (const auto& item : object.items())
      if (FindField(fields, count, item.key()) == nullptr)
        unknown_.push_back({where + ": " + WordsOf(item.key()), &item.value(), item.key()});
  }

  // A field fxhost knows.
  std::string Known(const Json& v, const Field& field, const std::string& where) {
    // Each item goes through Known again with the same field. Being an object and not an array, it
    // skips this branch and is laid out by the one for objects, so the recursion ends there. The
    // place is the same for every item, so an unknown key found in two channels is listed twice
    // under the same words.
    if (field.children != nullptr && field.each && v.is_array()) {
      std::string html;
      for (const auto& item : v) {
        const std::string shown =
            item.is_object() ? Known(item, field, where) : Generic(item, field.key);
        html += "<div class=\"each\">" + shown + "</div>";
      }
      return html;
    }
    if (field.children != nullptr && field.table && v.is_array())
      return TableOf(v, field.children, field.count, field.rowNames);
    if (field.children != nullptr && !field.table && v.is_object()) {
      std::string parts;
      // Decides the layout for all the children at once, since the pieces gathered in the loop are
      // either comma-separated text or dt/dd pairs and cannot be mixed.
      const bool inline_ = AllScalars(v);
      for (size_t i = 0; i < field.count; ++i) {
        const Field& child = field.children[i];
        if (!v.contains(child.key)) continue;
        const std::string value = Known(v[child.key], child, where + ": " + child.words);
        if (inline_)
          parts += (parts.empty() ? "" : ", ") + HtmlText(child.words) + " " + value;
        else
          parts += "<dt>" + HtmlText(child.words) + "</dt><dd>" + value + "</dd>";
      }
      Unknown(v, field.children, field.count, where);
      return inline_ ? parts : "<dl class=\"inner\">" + parts + "</dl>";
    }
    // Reached when the JSON has another shape than the field describes, such as an object where a
    // table is expected, or an array in a field meant for one value. It is then shown from its key
    // alone, not dropped.
    if (v.is_structured()) return Generic(v, field.key);
    return HtmlText(Scalar(v, field.unit, field.ifNull, field.printf));
  }

  // An array of objects as a table: the columns fxhost knows first, then
  // any other key of its rows.
  std::string TableOf(const Json& rows, const Field* columns, size_t count, const char* rowNames) {
    struct Column {
      std::string key;
      const Field* field;  // nullptr: not known
    };
    // A known column is taken once, as soon as one row has its key, and left out when none has;
    // the break ends the search through the rows, not the one through the columns.
    std::vector<Column> shown;
    for (size_t i = 0; i < count; ++i)
      for (const auto& row : rows)
        if (row.is_object() && row.contains(columns[i].key)) {
          shown.push_back({columns[i].key, &columns[i]});
          break;
        }
    // Unknown keys become columns in the order they are first met, so what a row adds stays in its
    // table and does not go to "More figures".
    for (const auto& row : rows) {
      if (!row.is_object()) continue;
      for (const auto& item : row.items()) {
        bool have = false;
        for (const auto& c : shown) have = have || c.key == item.key();
        if (!have) shown.push_back({item.key(), nullptr});
      }
    }
    std::string html = "<table class=\"figs\"><thead><tr>";
    if (rowNames != nullptr) html += "<th></th>";
    for (const auto& c : shown)
      html += "<th>" + HtmlText(c.field != nullptr ? c.field->words : WordsOf(c.key)) + "</th>";
    html += "</tr></thead><tbody>\n";
    size_t index = 0;
    for (const auto& row : rows) {
      html += "<tr>";
      if (rowNames != nullptr) html += "<th>" + HtmlText(rowNames + std::to_string(index)) + "</th>";
      // Counted for every row, including those that are not objects, so the name always matches
      // the position in the array: the second input is IN1.
      ++index;
      if (!row.is_object()) {
        html += "<td colspan=\"" + std::to_string(shown.size()) + "\">" + Generic(row, "") +
                "</td></tr>\n";
        continue;
      }
      for (const auto& c : shown) {
        html += "<td>";
        // A row without the key still gets its empty cell; otherwise the cells after it would slip
        // under the wrong heads.
        if (row.contains(c.key))
          html += c.field != nullptr ? Known(row[c.key], *c.field, c.key) : Generic(row[c.key], c.key);
        html += "</td>";
      }
      html += "</tr>\n";
    }
    return html + "</tbody></table>";
  }

  // Any value, in words from its key: an object as a list of its fields, an
  // array of objects as a table, other arrays as lists (long ones folded).
  std::string Generic(const Json& v, const std::string& key) {
    Unit unit;
    // Called for the unit alone; the words were already written by the caller.
    WordsOfKey(key, &unit);
    if (v.is_object()) {
      if (v.empty()) return "none";
      std::string html = "<dl class=\"inner\">";
      for (const auto& item : v.items())
        html += "<dt>" + HtmlText(WordsOf(item.key())) + "</dt><dd>" +
                Generic(item.value(), item.key()) + "</dd>";
      return html + "</dl>";
    }
    if (v.is_array()) {
      if (v.empty()) return "none";
      // One item that is not an object makes the whole array a list. The array is not empty at
      // this point, so true means there is at least one row.
      bool objects = true;
      for (const auto& item : v) objects = objects && item.is_object();
      if (objects) return TableOf(v, nullptr, 0, nullptr);
      std::string list;
      // The unit of the array's key applies to each single value: "band_hz" with [20, 20000] reads
      // "20 Hz, 20000 Hz".
      for (const auto& item : v)
        list += (list.empty() ? "" : ", ") +
                (item.is_structured() ? Generic(item, key)
                                      : HtmlText(Scalar(item, unit, nullptr, nullptr)));
      // Up to 32 values stay in view and 33 or more are folded behind their count. Only the
      // array's own items count, not what is nested in them.
      if (v.size() <= 32) return list;
      return "<details><summary>" + std::to_string(v.size()) + " values</summary>" + list +
             "</details>";
    }
    return HtmlText(Scalar(v, unit, nullptr, nullptr));
  }

  // Filled while the groups are written and by the last pass over the top, in the order met, which
  // is also the order shown.
  std::vector<Other> unknown_;
};

}  // namespace

std::string HtmlText(const std::string& text) {
  // XmlText takes line breaks for control characters: the lines one by one.
  std::string html;
  size_t start = 0;
  // Each pass escapes the text before one line break and puts the break back by hand: "a\nb"
  // yields "a" and a break here, and "b" is left for the return.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    html += XmlText(text.substr(start, end - start)) + "\n";
  // What follows the last break, or the whole text when it has none.
  return html + XmlText(text.substr(start));
}

std::string SummaryFiguresHtml(const std::string& summaryJson) {
  // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
  // fails the test for an object just as a valid array or number does.
  const Json summary = Json::parse(summaryJson, nullptr, false);
  if (!summary.is_object()) return "";
  Figures figures;
  return figures.Html(summary);
}

}  // namespace fxhost
