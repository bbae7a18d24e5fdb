// The pairs of a folder run of fxhost process: the audio files under two
// folders, matched by their path relative to each, and where a pair's
// outputs go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

// One relative path and the sides it was found on.
struct FolderEntry {
  std::string rel;                // with '/' between folders, as found under the first side
  bool present[2] = {false, false};
  uint64_t bytes[2] = {0, 0};     // file sizes, 0 where absent
  bool paired() const { return present[0] && present[1]; }
};

// Whether a file name is one a folder run takes for an audio file: it ends in
// one of kAudioExtensions, in any case, and does not start with a dot.
bool IsAudioFileName(const std::string& name);
extern const char kAudioExtensions[];  // "wav, wave, bwf, ..." for the help text

// The audio files under both folders and below, sorted by relative path.
// Folders and files whose names start with a dot are skipped, links to
// folders are not followed. Fails with kExitInput when a folder or one of its
// subfolders cannot be read. On Windows paths that differ only in case are
// the same path.
std::vector<FolderEntry> ScanFolders(const std::string& dir0, const std::string& dir1);

// How each pair's run gets an option whose value is a path. -o and --outputs
// name folders in a folder run, and each pair's file or folder is at the
// same relative place below them. An option that names one output file of
// its own (a plot) takes a folder as well, and each pair's file is its
// relative path with the option's extension.
enum class PerPair {
  kFile,    // root/rel
  kFolder,  // root/the folder of rel
  kFileAs,  // root/rel with `extension`
};
struct PathRule {
  const char* option;
  PerPair kind;
  const char* extension;  // kFileAs
};

// The rule of an option, or null for an option given to every pair as it is.
const PathRule* PathRuleOf(const std::string& option);

// The option's value for the pair at rel, the option having been given
// `root`; *folder receives the folder that must exist before the pair runs.
std::string PairPath(const PathRule& rule, const std::string& root, const std::string& rel,
                     std::string* folder);

// root/rel with the platform's separators; "" for rel gives root itself.
std::string PathUnder(const std::string& root, const std::string& rel);
// The folder part of a relative path: "a/b" for "a/b/c.wav", "" for "c.wav".
std::string RelFolder(const std::string& rel);
// rel with its extension (after the last dot of its file name) replaced by
// `extension`, which includes the dot.
std::string WithExtension(const std::string& rel, const std::string& extension);

// Whether `path` is `folder` or lies inside it (after resolving links and
// "..", for paths that need not exist yet).
bool IsWithin(const std::string& path, const std::string& folder);

// Makes a folder and its parents; false with *error when it cannot.
bool MakeFolders(const std::string& path, std::string* error);

}  // namespace fxhost
