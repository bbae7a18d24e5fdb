/*
 * Turns the result of a run, either of two folders or of one pair, into a single HTML page that
 * carries its style, script and pictures inside itself. WriteHtmlReport drives it: the verdict
 * sentence comes first because the title, heading and colour key derive from it, then the facts
 * about the run, for folders the problem list and sortable table, and last one section per pair.
 * Text is gathered in a Page buffer over a StreamedOutput, whose Commit comes after a successful
 * final flush. Table rows, sections and pictures are tied together by the pair's position in
 * run.pairs, whatever order they are shown in.
 */
#include "process/html/html_report.h"

#include <cmath>
#include <cstdio>
#include <cctype>
#include <vector>

#include "common/cli.h"
#include "common/text_format.h"
#include "process/files/file_ops.h"
#include "process/folders/folder_report.h"
#include "process/html/summary_html.h"
#include "report_assets.h"  // kReportCss, kReportScript: report.css and report.js

namespace fxhost {

namespace {

// The page, written out a megabyte at a time.
class Page {
 public:
  explicit Page(StreamedOutput* output) : output_(output) {}
  // Appends without reporting failure, so that calls can be chained. A failed write shows up in
  // the result of the last Flush, which the caller has to check. One long text, such as a packed
  // picture, can take the buffer well past the megabyte before it is written.
  Page& operator<<(const std::string& text) {
    buffer_ += text;
    if (buffer_.size() >= (1u << 20)) Flush();
    return *this;
  }
  // Once a write has failed, ok_ stays false and later writes are skipped, so error_ keeps the
  // first failure's message. The buffer is emptied even then; otherwise the rest of the page would
  // pile up in memory. Text after the last full megabyte reaches the output only through a final
  // call.
  bool Flush() {
    if (ok_ && !buffer_.empty()) ok_ = output_->Write(buffer_, &error_);
    buffer_.clear();
    return ok_;
  }
  const std::string& error() const { return error_; }

 private:
  StreamedOutput* output_;
  std::string buffer_;
  bool ok_ = true;
  std::string error_;
};

std::string H(const std::string& text) { return HtmlText(text); }

// One argument of a command line as a shell would need it.
std::string ShellWord(const std::string& arg) {
  // An argument goes unquoted only when it is not empty and consists wholly of these characters.
  // An empty one must become '' or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789-_./=:+,@%") == std::string::npos)
    return arg;
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
  // quote added and the quoting reopened: it's becomes 'it'\''s'.
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a verdict is called in a count: "2 errors", "1 FAILED".
std::string CountWords(PairVerdict verdict, size_t n) {
  switch (verdict) {
    case PairVerdict::kError: return Plural(n, "error", "errors");
    case PairVerdict::kNotRun: return std::to_string(n) + " not run";
    default: return std::to_string(n) + " " + VerdictName(verdict);
  }
}

// The order of verdicts in the summary sentence, the count list and the filter's choices. A
// verdict left out here would be counted but not shown in any of them.
const PairVerdict kCountOrder[] = {PairVerdict::kError,  PairVerdict::kMissing,
                                   PairVerdict::kFailed, PairVerdict::kPassed,
                                   PairVerdict::kIdentical, PairVerdict::kDone,
                                   PairVerdict::kNotRun};

std::string SortKey(double value) {
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  return Format("%.4f", value);
}

// Tells whether the largest difference serves as a sort key: for the other verdicts the cell's key
// stays empty.
bool Differs(const FolderPair& pair) {
  return pair.verdict == PairVerdict::kFailed || pair.verdict == PairVerdict::kPassed;
}

// The sentence under the heading: the run's verdict in words.
std::string OverallWords(const FolderRun& run, const ReportRun& about, std::string* key) {
  // Kept as plain text and passed through H where it is used. The sentence returned is HTML
  // already, so callers must not escape it again.
  const std::string threshold = about.thresholds.empty() ? "" : " (" + about.thresholds + ")";
  // A report of one pair words that pair's own verdict. front() needs a pair to be there, which
  // WriteHtmlReport checks before it calls this.
  if (!about.folders) {
    const FolderPair& pair = run.pairs.front();
    *key = VerdictKey(pair.verdict);
    switch (pair.verdict) {
      case PairVerdict::kIdentical:
        return "<strong>bit-identical</strong>: the inputs are the same sample for sample";
      case PairVerdict::kPassed:
        return "<strong>passed</strong>: the inputs differ by " + H(LargestText(pair)) +
               " at most, not above the threshold" + H(threshold);
      case PairVerdict::kFailed:
        return "<strong>FAILED</strong>: the inputs differ; largest difference " +
               H(LargestText(pair)) + ", first difference at " + H(FirstText(pair)) + H(threshold);
      case PairVerdict::kDone:
        return "<strong>done</strong>: output 2 is the sum of the inputs (no null test)";
      // Missing and not-run pairs land here too: their sentence says "error" and gives the reason,
      // while *key still holds the pair's own verdict.
      default:
        return "<strong>error</strong>: " + H(pair.reason);
    }
  }
  // Indexed by the verdict's numeric value, so the size must cover the highest enumerator. A new
  // verdict needs a larger array here and in WriteHtmlReport, besides its place in kCountOrder.
  size_t counts[7] = {};
  for (const auto& pair : run.pairs) ++counts[static_cast<int>(pair.verdict)];
  auto n = [&counts](PairVerdict v) { return counts[static_cast<int>(v)]; };
  const size_t all = run.pairs.size();
  std::string words;
  // Interruption is tested before the exit status, so a run that was stopped says so even if some
  // of its pairs failed. With 10 pairs of which 3 were not run, it begins "interrupted: 7 pairs
  // done of 10; " and the counts follow.
  if (run.interrupted) {
    *key = "not_run";
    words = "<strong>interrupted</strong>: " + Plural(all - n(PairVerdict::kNotRun), "pair", "pairs") +
            " done of " + std::to_string(all) + "; ";
  } else if (FolderExitStatus(run) == kExitPairError) {
    *key = "error";
    words = "<strong>errors</strong>: " +
            Plural(n(PairVerdict::kError), "pair could not be processed", "pairs could not be processed") +
            "; ";
  } else if (FolderExitStatus(run) == kExitAboveThreshold) {
    *key = "failed";
    words = "<strong>FAILED</strong>: ";
  } else {
    *key = run.sum ? "done" : n(PairVerdict::kPassed) > 0 ? "passed" : "identical";
    words = run.sum ? "<strong>done</strong>: sum mode, no null test; "
                    : "<strong>passed</strong>: every pair is bit-identical" +
                          std::string(about.thresholds.empty() ? "" : " or within the threshold") + "; ";
  }
  std::string list;
  // Verdicts that no pair has are left out, giving a list such as "1 error, 2 errors" never but "2
  // errors, 5 not run" when those are the only two present.
  for (PairVerdict v : kCountOrder)
    if (n(v) > 0) list += (list.empty() ? "" : ", ") + CountWords(v, n(v));
  if (run.ignoreMissing && n(PairVerdict::kMissing) > 0) list += " (missing files ignored)";
  return words + H(list) + " of " + Plural(all, "file", "files") + H(threshold);
}

// The rows of the table of facts about the run. Those that differ from one
// machine or moment to another have class "varies".
std::string AboutRows(const FolderRun& run, const ReportRun& about, const std::string& pageFolder) {
  // The head is escaped here but html goes in as it is, since it may hold links and code elements.
  // Callers must put their text through H themselves.
  auto row = [](const std::string& head, const std::string& html, bool varies = false) {
    return std::string("<tr") + (varies ? " class=\"varies\"" : "") + "><th>" + H(head) +
           "</th><td>" + html + "</td></tr>\n";
  };
  auto link = [&pageFolder](const std::string& path) {
    return "<a href=\"" + H(RelativeHref(pageFolder, path)) + "\">" + H(path) + "</a>";
  };
  std::string rows;
  if (about.folders) {
    rows += row("folders", "IN0 " + link(run.dirs[0]) + "<br>IN1 " + link(run.dirs[1]));
    rows += row("outputs 2 in", link(run.outDir));
  } else {
    for (const auto& file : run.pairs.front().files) {
      // Looked up on disk while the report is written: a file that is not there as a regular file
      // is named without a link, which would lead nowhere.
      const bool there = KindOf(file.path) == PathKind::kRegular;
      rows += row(file.role, there ? link(file.path) : H(file.path) + " (not written)");
    }
  }
  rows += row("plug-in", H(about.plugin));
  std::string options;
  for (const auto& option : about.options)
    options += std::string(options.empty() ? "" : " ") + "<code>" + H(option) + "</code>";
  rows += row("options", options.empty() ? "none" : options);
  std::string command = "fxhost";
  for (const auto& arg : about.args) command += " " + ShellWord(arg);
  rows += row("command line", "<code>" + H(command) + "</code>");
  if (about.folders)
    rows += row("pairs", H(Plural(run.pairs.size(), "file", "files") + ", " +
                           Plural(static_cast<size_t>(run.jobs), "pair", "pairs") + " at once"));
  rows += row("started", H(about.place.started + Format(", took %.2f s", about.seconds)), true);
  rows += row("ran on", H(about.place.host + ", in " + about.place.folder + "; " + about.place.system),
              true);
  rows += row("made by", H("fxhost " + about.place.version));
  return rows;
}

// "Null test: a.wav - b.wav" for the report of one pair.
std::string PairHeading(const FolderPair& pair) {
  // The role names stand in for a file the pair does not list, so the heading reads "Null test:
  // IN0 - IN1" when neither input is known.
  std::string names[2] = {"IN0", "IN1"};
  for (const auto& file : pair.files)
    for (int k = 0; k < 2; ++k)
      if (file.role == names[k]) names[k] = BaseName(file.path);
  return "Null test: " + names[0] + " - " + names[1];
}

void PairSection(Page& page, const FolderPair& pair, size_t index, const PackedPicture& picture,
                 const std::string& pageFolder, bool folders) {
  const std::string key = VerdictKey(pair.verdict);
  page << "<section class=\"pair v-" + key + "\" id=\"pair-" + std::to_string(index) +
              "\" data-verdict=\"" + key + "\">\n";
  page << "<h3><span class=\"badge v-" + key + "\">" + H(VerdictName(pair.verdict)) + "</span> " +
              H(folders ? pair.rel : "the pair's figures") + "</h3>\n";
  if (!pair.reason.empty()) page << "<p class=\"reason\">" + H(pair.reason) + "</p>\n";
  // The bare exit status is shown only when there is no summary to tell more; a negative status is
  // not printed.
  if (pair.summaryJson.empty() && pair.status >= 0)
    page << "<p>exit status of the pair's run: " + std::to_string(pair.status) + "</p>\n";
  if (folders && !pair.files.empty()) {
    page << "<ul class=\"files\">\n";
    for (const auto& file : pair.files) {
      const bool there = KindOf(file.path) == PathKind::kRegular;
      page << "<li><span class=\"role\">" + H(file.role) + "</span> " +
                  (there ? "<a href=\"" + H(RelativeHref(pageFolder, file.path)) + "\">" + H(file.path) +
                               "</a>"
                         : H(file.path) + " <em>(not written)</em>") +
                  "</li>\n";
    }
    page << "</ul>\n";
  }
  // SummaryFiguresHtml returns markup, so it is not passed through H, unlike the raw JSON shown
  // further down.
  if (!pair.summaryJson.empty()) page << SummaryFiguresHtml(pair.summaryJson);
  // The picture, packed: the script unpacks and draws it when it comes into
  // view, in the room its size keeps for it.
  if (!picture.empty()) {
    // Both sizes must be positive, or the ratio would be meaningless and the style is left out. A
    // picture of 1200 by 400 gets "aspect-ratio: 1200 / 400".
    const std::string aspect = picture.width > 0 && picture.height > 0
                                   ? Format(" style=\"aspect-ratio: %g / %g\"", picture.width, picture.height)
                                   : "";
    page << "<figure class=\"plot\" id=\"plot-" + std::to_string(index) + "\"" + aspect +
                " data-picture=\"" + picture.base64 +
                "\"><noscript><p>The picture of the null is drawn by the page's script, which is "
                "off.</p></noscript></figure>\n";
  }
  if (!pair.summaryJson.empty())
    page << "<details class=\"json\"><summary>the pair's summary as JSON</summary><pre>" +
                H(pair.summaryJson) + "</pre></details>\n";
  if (folders) page << "<p class=\"up\"><a href=\"#pairs\">to the table of pairs</a></p>\n";
  page << "</section>\n";
}

}  // namespace

namespace {

// A path made absolute against the working folder, with '/' between its
// folders and "." and ".." resolved, as its parts: the root first ("" on
// POSIX, "C:" or "" for a UNC name's on Windows). The bytes of its names are
// kept as they are.
std::vector<std::string> AbsoluteParts(std::string path) {
#if defined(_WIN32)
  for (char& c : path)
    if (c == '\\') c = '/';
  // A drive letter alone does not make a path absolute: "C:/x" is rooted, but "C:x" is relative to
  // a folder on that drive.
  const bool drive = path.size() >= 2 && path[1] == ':';
  const bool rooted = drive ? path.size() > 2 && path[2] == '/' : !path.empty() && path[0] == '/';
  if (!rooted) {
    std::string folder = WorkingFolder();
    for (char& c : folder)
      if (c == '\\') c = '/';
    path = drive ? folder.substr(0, 2) + "/" + folder.substr(3) + "/" + path.substr(2)
                 : folder + "/" + path;
  } else if (!drive && path.compare(0, 2, "//") != 0) {
    path = WorkingFolder().substr(0, 2) + path;  // "/x" is on the working folder's drive
  }
#else
  // An empty path becomes the working folder itself. From here on the path starts with '/', so the
  // search for the first slash below succeeds.
  if (path.empty() || path[0] != '/') path = WorkingFolder() + "/" + path;
#endif
  std::vector<std::string> parts;
  const size_t first = path.find('/');
  parts.push_back(path.substr(0, first));  // the root
  // start stands on the slash before a part and end on the one after it. From /home/u, the path
  // "../b/./x.html" gives "", "home", "b", "x.html". Doubled or trailing slashes yield empty
  // parts, which are dropped.
  for (size_t start = first; start != std::string::npos && start < path.size();) {
    const size_t end = path.find('/', start + 1);
    const std::string part = path.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    if (part == "..") {
      // The root stays in place, so ".." at the top has no effect and callers can rely on
      // parts[0].
      if (parts.size() > 1) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end;
  }
  return parts;
}

bool SameName(const std::string& a, const std::string& b) {
#if defined(_WIN32)
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
#else
  return a == b;
#endif
}

}  // namespace

// Builds the link from the page's folder to a file, both taken against the working folder first.
// For the folder /r/html and the file "/r/out/a b.wav" the shared parts are the root and "r",
// which leaves one "../" and gives "../out/a%20b.wav".
std::string RelativeHref(const std::string& pageFolder, const std::string& file) {
  const std::vector<std::string> base = AbsoluteParts(pageFolder);
  const std::vector<std::string> target = AbsoluteParts(file);
  std::string text;
  bool absolute = !SameName(base[0], target[0]);  // another drive
  if (absolute) {
    for (size_t i = 0; i < target.size(); ++i) text += (i == 0 ? "" : "/") + target[i];
    text = "/" + text;  // file:///C:/x
  } else {
    // Counting starts after the root, which was just found to be the same.
    size_t common = 1;
    while (common < base.size() && common < target.size() && SameName(base[common], target[common])) ++common;
    for (size_t i = common; i < base.size(); ++i) text += "../";
    for (size_t i = common; i < target.size(); ++i) text += target[i] + (i + 1 < target.size() ? "/" : "");
    // The target is the page's own folder; an empty href would point to the page instead.
    if (text.empty()) text = ".";
  }
  std::string href = absolute ? "file://" : "";
  // Bytes are encoded one by one, so a UTF-8 letter becomes several %XX groups. '#', '?' and '%'
  // must be encoded or they would change what the link means. A colon is kept only in absolute
  // links, for the drive: in a relative one "a:b" would read as a scheme, so it becomes "a%3Ab".
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/' ||
                       (absolute && c == ':');
    href += plain ? std::string(1, static_cast<char>(c)) : Format("%%%02X", c);
  }
  return href;
}

bool WriteHtmlReport(const std::string& path, const FolderRun& run, const ReportRun& about,
                     const PlotOf& plotOf, std::string* error) {
  // The report of one pair uses pairs.front() for its sentence, files and heading. Two folders
  // without a pair are accepted and give an empty table.
  if (run.pairs.empty() && !about.folders) {
    *error = "no pair to report";
    return false;
  }
  StreamedOutput output;
  if (!output.Open(path, error)) return false;
  Page page(&output);
  // Links are relative to where the page lies, so they keep working when the page and the files
  // are moved together.
  const std::string pageFolder = DirName(path);
  std::string key;
  const std::string overall = OverallWords(run, about, &key);
  const std::string heading = about.folders ? "Null test of two folders" : PairHeading(run.pairs.front());
  // The title starts with the verdict: the sentence without its markup.
  std::string title = overall;
  // The sentence's other text is already escaped and must not go through H again; only the tags
  // are cut out. The inner loop repeats until the tag no longer occurs.
  for (const char* tag : {"<strong>", "</strong>"})
    for (size_t at; (at = title.find(tag)) != std::string::npos;) title.erase(at, std::string(tag).size());

  page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<meta name=\"generator\" content=\"fxhost " + H(about.place.version) + "\">\n";
  page << "<title>" + title + " - " + H(heading) + "</title>\n";
  // The style and the script go in verbatim, so neither asset may contain its own closing tag,
  // which would end the element early.
  page << "<style>\n" + std::string(kReportCss) + "</style>\n";
  // Without the script no picture is drawn: no room is kept for them.
  page << "<noscript><style>figure.plot { aspect-ratio: auto !important; }</style></noscript>\n"
          "</head>\n";
  page << "<body data-pairs=\"" + std::to_string(run.pairs.size()) + "\">\n<header id=\"top\">\n";
  page << "<h1>" + H(heading) + "</h1>\n";
  page << "<p class=\"overall v-" + key + "\" id=\"overall\">" + overall + "</p>\n";

  const std::vector<const FolderPair*> order = WorstFirst(run);
  if (about.folders) {
    size_t counts[7] = {};
    for (const auto& pair : run.pairs) ++counts[static_cast<int>(pair.verdict)];
    page << "<ul class=\"counts\" id=\"counts\">\n";
    for (PairVerdict v : kCountOrder) {
      const size_t n = counts[static_cast<int>(v)];
      if (n == 0) continue;
      const std::string k = VerdictKey(v);
      page << "<li class=\"v-" + k + "\" data-verdict=\"" + k + "\" data-count=\"" +
                  std::to_string(n) + "\"><a href=\"#pairs\"><b>" + std::to_string(n) + "</b> " +
                  H(v == PairVerdict::kError ? (n == 1 ? "error" : "errors") : VerdictName(v)) +
                  "</a></li>\n";
    }
    page << "</ul>\n";
  }
  page << "<table class=\"about\">\n" + AboutRows(run, about, pageFolder) + "</table>\n</header>\n";

  // Pointer subtraction recovers a pair's position, which holds only while the pointers from
  // WorstFirst lead into run.pairs itself and not into a copy.
  auto indexOf = [&run](const FolderPair* pair) { return static_cast<size_t>(pair - run.pairs.data()); };
  if (about.folders) {
    // Gathered before anything is written, so that the section and its heading are left out when
    // there is nothing to list.
    std::string problems;
    for (const FolderPair* pair : order)
      if (pair->verdict == PairVerdict::kError || pair->verdict == PairVerdict::kMissing)
        problems += "<li class=\"v-" + VerdictKey(pair->verdict) + "\"><a href=\"#pair-" +
                    std::to_string(indexOf(pair)) + "\">" + H(pair->rel) + "</a>: " +
                    H(VerdictName(pair->verdict)) + ", " + H(pair->reason) + "</li>\n";
    if (!problems.empty())
      page << "<section id=\"problems\">\n<h2>Missing files, errors and crashes</h2>\n<ul>\n" +
                  problems + "</ul>\n</section>\n";

    // The controls carry the hidden attribute, so without the script the reader does not see
    // filters that do nothing.
    page << "<section id=\"pairs\">\n<h2>Pairs, worst first</h2>\n"
            "<div id=\"controls\" hidden><label>path <input id=\"filter-path\" type=\"search\" "
            "placeholder=\"part of a path\"></label> <label>verdict <select id=\"filter-verdict\">"
            "<option value=\"\">any</option>";
    for (PairVerdict v : kCountOrder)
      if (v != PairVerdict::kNotRun)
        page << "<option value=\"" + VerdictKey(v) + "\">" + H(VerdictName(v)) + "</option>";
    page << "</select></label> <span id=\"shown\"></span></div>\n";
    // With --spectrum, as in the text table, a column of the residual's loudness.
    bool analysed = false;
    // One analysed pair is enough to give the table the loudness column. The head and the rows
    // must follow this same flag, or the cells would shift against their headings.
    for (const auto& pair : run.pairs) analysed = analysed || pair.analysed;
    const char* loudnessHead =
        "<th data-type=\"number\" data-first=\"descending\">residual loudness</th>";
    page << std::string("<table class=\"pairs\" id=\"pair-table\">\n<thead><tr>"
                        "<th data-type=\"number\">verdict</th>"
                        "<th data-type=\"number\" data-first=\"descending\">largest difference</th>"
                        "<th data-type=\"number\">first difference</th>") +
                (analysed ? loudnessHead : "") +
                "<th data-type=\"text\" class=\"path\">pair</th><th data-type=\"text\">reason</th>"
                "</tr></thead>\n<tbody>\n";
    for (const FolderPair* pair : order) {
      const size_t i = indexOf(pair);
      const std::string k = VerdictKey(pair->verdict);
      // Each data-key holds what to sort by where the shown text would not do: the verdict's rank,
      // the unrounded difference or the time in seconds. It is empty where the pair has no such
      // value.
      page << "<tr id=\"row-" + std::to_string(i) + "\" class=\"v-" + k + "\" data-verdict=\"" + k +
                  "\">" + "<td data-key=\"" + std::to_string(VerdictRank(pair->verdict)) + "\">" +
                  H(VerdictName(pair->verdict)) + "</td><td data-key=\"" +
                  (Differs(*pair) ? SortKey(pair->largestDb) : "") + "\">" + H(LargestText(*pair)) +
                  "</td><td data-key=\"" + (pair->frame >= 0 ? SortKey(pair->seconds) : "") + "\">" +
                  H(FirstText(*pair)) + "</td>" +
                  (analysed ? "<td data-key=\"" +
                                  (pair->analysed ? SortKey(pair->residualLufs) : "") + "\">" +
                                  H(LoudnessText(*pair)) + "</td>"
                            : "") +
                  "<td class=\"path\"><a href=\"#pair-" + std::to_string(i) + "\">" + H(pair->rel) +
                  "</a></td><td>" + H(pair->reason) + "</td></tr>\n";
    }
    page << "</tbody>\n</table>\n</section>\n";
  }

  page << "<main id=\"sections\">\n";
  if (about.folders) page << "<h2>Each pair</h2>\n";
  for (const FolderPair* pair : order) {
    const size_t i = indexOf(pair);
    // The picture is fetched as its section is written and released after it, so this loop does
    // not hold the pictures of the whole run at once. Without a plotOf the sections simply have no
    // figure.
    PairSection(page, *pair, i, plotOf ? plotOf(i) : PackedPicture(), pageFolder, about.folders);
  }
  page << "</main>\n<footer>Made by fxhost " + H(about.place.version) +
              ". The table and every figure are in this file's HTML; its script sorts and filters "
              "the table, and unpacks and draws each picture when its section comes into "
              "view.</footer>\n";
  // At the end of the body, where the elements the script works on have already been parsed.
  page << "<script>\n" + std::string(kReportScript) + "</script>\n</body>\n</html>\n";
  // The one place where failed writes are noticed. Returning here leaves the output uncommitted,
  // so an incomplete page is not passed on as a finished report.
  if (!page.Flush()) {
    *error = page.error();
    return false;
  }
  return output.Commit(error);
}

}  // namespace fxhost
