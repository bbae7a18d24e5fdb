/*
 * Turns the spectrum and loudness figures of a pair into lines of text and into JSON. Both forms
 * take a band's figures from ReportBand, which converts powers to decibels and leaves NaN or
 * infinity where no finite value exists. Cell then prints those as short words, while Figure makes
 * them null or a string, since a JSON number can hold neither. The summary is only read, and
 * nothing is kept between calls. An empty channel list stands for no spectrum, and loudness has a
 * flag of its own, so each part can be absent without the other.
 */
#include "process/report/spectrum_report.h"

#include <cmath>
#include <limits>

#include "common/text_format.h"

namespace fxhost {

namespace {

// The factor is 10 and not 20 because the argument is a power, already squared: 0.01 gives -20 dB.
// Zero takes the other branch and gives -inf, which the callers treat as silence.
double PowerDb(double power) {
  return power > 0 ? 10.0 * std::log10(power) : -std::numeric_limits<double>::infinity();
}

// A level for JSON: rounded, null where silent or undefined, "+inf"/"-inf"
// where a ratio is infinite (as null_depth_db elsewhere).
nlohmann::ordered_json Figure(double value, int decimals, bool infinite = false) {
  if (std::isnan(value)) return nullptr;
  if (std::isinf(value)) {
    // An infinite level means silence and becomes null; only a caller that passes infinite = true,
    // as for a ratio, gets the sign as a string.
    if (!infinite) return nullptr;
    return value > 0 ? "+inf" : "-inf";
  }
  return Rounded(value, decimals);
}

nlohmann::ordered_json LoudnessJson(const Loudness& l) {
  // An integrated loudness of -inf means that nothing passed the gate, so the range is written as
  // null (a default-constructed JSON value) whatever l.range holds. The true peak is still given,
  // as it does not depend on the gate.
  const bool silent = std::isinf(l.integrated);
  nlohmann::ordered_json j;
  j["integrated_lufs"] = Figure(l.integrated, 4);
  j["range_lu"] = silent ? nlohmann::ordered_json() : Figure(l.range, 4);
  j["true_peak_dbtp"] = Figure(ToDecibels(l.truePeak), 4);
  return j;
}

std::string LoudnessLine(const char* name, const Loudness& l) {
  // Nothing above BS.1770's absolute gate: silence, or a signal too quiet
  // to be measured.
  const std::string lufs = !std::isinf(l.integrated) ? Format("%.1f LUFS", l.integrated)
                           : l.truePeak > 0         ? std::string("below -70 LUFS (the gate)")
                                                    : std::string("-inf LUFS (silent)");
  // The range is added only to a finite loudness, but the peak always follows, so a signal below
  // the gate still shows how high it reaches.
  std::string text = Format("loudness: %s %s", name, lufs.c_str());
  if (!std::isinf(l.integrated)) text += Format(", range %.1f LU", l.range);
  const double peak = ToDecibels(l.truePeak);
  text += std::isinf(peak) ? std::string(", true peak -inf dBTP") : Format(", true peak %.1f dBTP", peak);
  return text;
}

// A cell of the text table: "-" where undefined, "inf" where infinite.
std::string Cell(double value, const char* format) {
  if (std::isnan(value)) return "-";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return Format(format, Rounded(value, 3));
}

// Short enough for a table column 7 characters wide: 31.5 gives "31.5", 63 gives "63", 1600 gives
// "1.6k" and 16000 gives "16k".
std::string HzLabel(double hz) {
  if (hz >= 1000) return Format(hz >= 10000 || std::fmod(hz, 1000) == 0 ? "%.0fk" : "%.1fk", hz / 1000);
  return Format(std::fmod(hz, 1) == 0 ? "%.0f" : "%.1f", hz);
}

}  // namespace

// The band and its powers must belong to the same index; callers pair them by position. With IN0
// at 0.01 and the residual at 0.00000001, the levels are -20 and -80 dB and the null depth is 60
// dB.
BandReport ReportBand(const ThirdOctaveBand& band, const BandPowers& p) {
  BandReport r;
  r.hz = band.nominal;
  r.in0Db = PowerDb(p.in0);
  r.in1Db = PowerDb(p.in1);
  r.residualDb = PowerDb(p.residual);
  // The gain is a ratio of amplitudes, hence 20: a gain of 0.5 gives about -6.02 dB.
  r.gainDb = 20.0 * std::log10(p.Gain());  // NaN stays NaN
  r.phaseDeg = p.Phase() * 180.0 / 3.14159265358979323846;
  r.coherence = p.Coherence();
  // Tested first so that a silent residual counts as a perfect null even where IN0 is silent too.
  // With a residual but no IN0 the depth is -inf.
  if (p.residual == 0)
    r.nullDepthDb = std::numeric_limits<double>::infinity();
  else
    r.nullDepthDb = p.in0 > 0 ? 10.0 * std::log10(p.in0 / p.residual)
                              : -std::numeric_limits<double>::infinity();
  return r;
}

std::string SpectrumText(const PairSummary& s) {
  const SpectrumResult& sp = s.spectrum;
  std::string text;
  if (sp.channels.empty()) {
    text += Format("spectrum: none, fewer than %d frames compared\n", SpectrumAnalysis::kShortest);
  } else {
    // The label strings are temporaries that live until the whole statement ends, so their c_str()
    // pointers are still good while Format runs. The last band sets the upper limit; a nominal
    // 20000 is divided by 1000 first and reads "20 kHz".
    text += Format("spectrum: %d-point FFT, Hann window, 50 %% overlap, %lld segments averaged; "
                   "1/3-octave bands from 20 Hz to %s\n",
                   sp.fftLength, static_cast<long long>(sp.segments),
                   sp.bands.back().nominal >= 1000
                       ? (HzLabel(sp.bands.back().nominal / 1000) + " kHz").c_str()
                       : (HzLabel(sp.bands.back().nominal) + " Hz").c_str());
    // These two fields are powers, as PowerDb's use of them in SpectrumJson shows, so the square
    // root turns them into the RMS amplitude before DecibelText.
    text += "output 2: A-weighted RMS " + DecibelText(std::sqrt(sp.aWeighted)) + "; RMS " +
            DecibelText(std::sqrt(sp.inBand)) + Format(" within %g-%g Hz\n", sp.bandLo, sp.bandHi);
    // The octave centres from 31.5 Hz to 16 kHz, of each channel.
    for (size_t c = 0; c < sp.channels.size(); ++c) {
      // Every third band is an octave centre. Index 0 is 1 kHz, so -15 is five octaves below (31.5
      // Hz) and 12 four above (16 kHz), at most ten columns. Negative multiples of 3 also leave
      // remainder 0 in C++.
      std::vector<BandReport> octaves;
      for (size_t b = 0; b < sp.bands.size(); ++b)
        if (sp.bands[b].index % 3 == 0 && sp.bands[b].index >= -15 && sp.bands[b].index <= 12)
          octaves.push_back(ReportBand(sp.bands[b], sp.channels[c].bands[b]));
      text += Format("spectrum of channel %zu at the octave centres:\n", c + 1);
      // The table has one row per figure and one column per octave, so each row names the
      // BandReport member to read through a member pointer. A new row needs only an entry in this
      // array.
      struct Row {
        const char* name;
        double BandReport::*field;
        const char* format;
      };
      const Row rows[] = {{"IN0 dBFS", &BandReport::in0Db, "%.1f"},
                          {"IN1 dBFS", &BandReport::in1Db, "%.1f"},
                          {"out2 dBFS", &BandReport::residualDb, "%.1f"},
                          {"gain dB", &BandReport::gainDb, "%+.2f"},
                          {"phase deg", &BandReport::phaseDeg, "%+.1f"},
                          {"coherence", &BandReport::coherence, "%.3f"},
                          {"null dB", &BandReport::nullDepthDb, "%.1f"}};
      // Header and rows share the widths 9 and 7; change them together or the columns no longer
      // line up.
      std::string line = Format("  %-9s", "Hz");
      for (const BandReport& r : octaves) line += Format("%7s", HzLabel(r.hz).c_str());
      text += line + "\n";
      for (const Row& row : rows) {
        line = Format("  %-9s", row.name);
        for (const BandReport& r : octaves) line += Format("%7s", Cell(r.*row.field, row.format).c_str());
        text += line + "\n";
      }
    }
  }
  // Loudness is reported even when the spectrum is empty, since it has its own measured flag.
  // Without it the text ends here, its last line already closed.
  const LoudnessResult& l = s.loudness;
  if (!l.measured) {
    text += Format("loudness: not measured (libebur128 takes no %d channels at %d Hz)\n", s.channels,
                   s.sampleRate);
    return text;
  }
  text += LoudnessLine("IN0", l.in0) + "\n";
  text += LoudnessLine(s.matched ? "IN1 matched" : "IN1", l.in1) + "\n";
  // No new line yet: the difference to IN0 may still follow on this line. It needs both values
  // finite; -80 LUFS against -20 LUFS reads "-60.0 LU relative to IN0".
  text += LoudnessLine("output 2", l.residual);
  if (!std::isinf(l.in0.integrated) && !std::isinf(l.residual.integrated))
    text += Format("; %.1f LU relative to IN0", l.residual.integrated - l.in0.integrated);
  return text + "\n";
}

nlohmann::ordered_json SpectrumJson(const PairSummary& s) {
  const SpectrumResult& sp = s.spectrum;
  nlohmann::ordered_json j;
  const bool any = !sp.channels.empty();
  // Without a spectrum the FFT length and the overall levels are null, while the keys stay present
  // and "channels" is an empty array, so a reader finds the same layout in both cases.
  j["fft_length"] = any ? nlohmann::ordered_json(sp.fftLength) : nlohmann::ordered_json();
  j["window"] = "hann";
  j["overlap"] = 0.5;
  j["segments"] = sp.segments;
  j["a_weighted_rms_dbfs"] = any ? Figure(PowerDb(sp.aWeighted), 4) : nullptr;
  j["band_rms_dbfs"] = any ? Figure(PowerDb(sp.inBand), 4) : nullptr;
  j["band_hz"] = {Rounded(sp.bandLo, 3), Rounded(sp.bandHi, 3)};
  nlohmann::ordered_json channels = nlohmann::ordered_json::array();
  for (size_t c = 0; c < sp.channels.size(); ++c) {
    const ChannelSpectrum& ch = sp.channels[c];
    nlohmann::ordered_json channel;
    channel["channel"] = c + 1;
    channel["a_weighted_rms_dbfs"] = Figure(PowerDb(ch.aWeighted), 4);
    channel["band_rms_dbfs"] = Figure(PowerDb(ch.inBand), 4);
    nlohmann::ordered_json bands = nlohmann::ordered_json::array();
    // sp.bands and ch.bands run in parallel, so each channel must hold at least as many entries as
    // sp.bands.
    for (size_t b = 0; b < sp.bands.size(); ++b) {
      const BandReport r = ReportBand(sp.bands[b], ch.bands[b]);
      nlohmann::ordered_json band;
      band["hz"] = r.hz;
      band["in0_dbfs"] = Figure(r.in0Db, 4);
      band["in1_dbfs"] = Figure(r.in1Db, 4);
      band["residual_dbfs"] = Figure(r.residualDb, 4);
      band["gain_db"] = Figure(r.gainDb, 4);
      band["phase_deg"] = Figure(r.phaseDeg, 3);
      band["coherence"] = Figure(r.coherence, 6);
      // The one figure here that keeps its infinities, as "+inf" or "-inf": a perfect null must
      // differ from an undefined value.
      band["null_depth_db"] = Figure(r.nullDepthDb, 4, true);
      bands.push_back(band);
    }
    channel["bands"] = bands;
    channels.push_back(channel);
  }
  j["channels"] = channels;
  const LoudnessResult& l = s.loudness;
  // Stays null, not an empty object, when the loudness was not measured.
  nlohmann::ordered_json loudness;
  if (l.measured) {
    loudness["in0"] = LoudnessJson(l.in0);
    loudness["in1"] = LoudnessJson(l.in1);
    loudness["residual"] = LoudnessJson(l.residual);
    loudness["residual_relative_lu"] =
        Figure(l.residual.integrated - l.in0.integrated, 4);  // NaN or inf: null
  }
  j["loudness"] = loudness;
  return j;
}

}  // namespace fxhost
