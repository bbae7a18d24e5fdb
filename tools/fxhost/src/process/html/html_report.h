// The report of a run of fxhost process as one HTML file, for a pair or for
// two folders: self-contained (its style, script and pictures inline, no
// network), it opens on the verdict and the run, lists the pairs worst
// first, and gives each pair a section with every figure of its summary, its
// picture and links to its files. The table and the figures are in the HTML
// itself; the script only sorts, filters, and unpacks and draws each picture
// as its section comes into view.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "process/folders/folder_report.h"
#include "process/html/run_place.h"
#include "process/report/packed_picture.h"

namespace fxhost {

// What the report says of the run besides its pairs.
struct ReportRun {
  bool folders = false;            // two folders; else the one pair in run.pairs
  std::string plugin;
  std::vector<std::string> args;   // the command line after "fxhost"
  std::vector<std::string> options;  // its options, "--block 1024"
  // The thresholds as given ("--fail-above 1lsb,-50", "--min-null-depth 70"),
  // joined; empty without any.
  std::string thresholds;
  double seconds = 0;              // how long the run took
  RunPlace place;
};

// A pair's picture, packed; empty when it has none.
using PlotOf = std::function<PackedPicture(size_t pairIndex)>;

// The whole page, written to `path` through a temporary file beside it that
// is renamed over it when complete (a device or FIFO is written into
// directly). Links to the pairs' files are relative to path's folder.
// False with *error when it cannot be written.
bool WriteHtmlReport(const std::string& path, const FolderRun& run, const ReportRun& about,
                     const PlotOf& plotOf, std::string* error);

// The href of a file from a page in `pageFolder`: relative where it can be,
// with '/' between folders and percent-encoded.
std::string RelativeHref(const std::string& pageFolder, const std::string& file);

}  // namespace fxhost
