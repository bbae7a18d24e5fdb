/*
 * Lists the audio files below two folders in one map keyed by relative path, so that a file found
 * on both sides becomes a single entry, and works out where a pair's outputs go. ScanFolders runs
 * Scan over the same map for side 0 and then side 1, and the map's key order becomes the order of
 * the result. Relative paths stay in UTF-8 with '/' between folders, which RelFolder and
 * WithExtension rely on; PathUnder turns them into platform paths. A folder that cannot be listed
 * goes to Fail, while MakeFolders reports through its return value and *error.
 */
#include "process/folders/folder_pairs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "common/case_folding.h"
#include "common/cli.h"
#include "common/failure.h"
#include "common/text_format.h"
#include "common/utf8.h"

namespace fs = std::filesystem;

namespace fxhost {

// IsAudioFileName searches this text for an extension between ", " and ",", so entries must stay
// in lower case, start with a dot and be separated by a comma and one space.
const char kAudioExtensions[] =
    ".wav, .wave, .bwf, .rf64, .w64, .aif, .aiff, .aifc, .au, .snd, .caf, .flac, .ogg, .oga";

namespace {

// std::filesystem's paths from and to fxhost's UTF-8. On Windows they go
// through the wide form: a narrow path there is in the ANSI code page.
fs::path PathOf(const std::string& utf8) {
#if defined(_WIN32)
  return fs::path(Widen(utf8));
#else
  return fs::path(utf8);
#endif
}

std::string Utf8Of(const fs::path& path) {
#if defined(_WIN32)
  return Narrow(path.wstring());
#else
  return path.string();
#endif
}

#if !defined(_WIN32)
// With '/' between the folders.
std::string GenericUtf8Of(const fs::path& path) { return path.generic_string(); }
#endif

#if !defined(_WIN32)
// The reason of a file-system error.
std::string ErrorText(const std::error_code& error) { return error.message(); }
#endif

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values, which the non-ASCII bytes of a UTF-8 name are
  // where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The key two sides' paths are matched by: on Windows, whose names do not
// tell case apart, the names with their case folded.
std::string Key(const std::string& rel) {
#if defined(_WIN32)
  return FoldCase(rel);
#else
  return rel;
#endif
}

void Add(const std::string& rel, int side, uint64_t bytes,
         std::map<std::string, FolderEntry>* entries) {
  // A new key gets an entry with both flags false and both sizes 0. Whichever side comes first
  // sets the spelling in rel; the other adds only its flag and size. On Windows "A.wav" and
  // "a.wav" thus share one entry, spelled as in the first folder.
  FolderEntry& found = (*entries)[Key(rel)];
  if (found.rel.empty()) found.rel = rel;
  found.present[side] = true;
  found.bytes[side] = bytes;
}

#if defined(_WIN32)
// Windows: the folder `rel` (with '/', "" for the top) below root and the
// folders below it, through FindFirstFileW on wide paths, which take names
// of any length (std::filesystem's listing stops at MAX_PATH characters).
void ScanBelow(const std::string& root, const std::string& rel, int side,
               std::map<std::string, FolderEntry>* entries) {
  const std::string dir = rel.empty() ? root : PathUnder(root, rel);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(WidePath(dir + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return;  // an empty drive's root
    Fail(kExitInput, "cannot read the folder " + dir + ": " + SystemErrorText(code));
  }
  // Subfolders are collected here and entered only after FindClose, so one search handle is open
  // at a time however deep the tree goes.
  std::vector<std::string> folders;
  do {
    const std::string name = Narrow(data.cFileName);
    // Dot names are skipped, "." and ".." with them.
    if (name.empty() || name[0] == '.') continue;
    const std::string path = rel.empty() ? name : rel + "/" + name;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // Links to folders (reparse points) are not followed.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) folders.push_back(path);
      continue;
    }
    if (!IsAudioFileName(name)) continue;
    // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296 bytes.
    Add(path, side, (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, entries);
  } while (FindNextFileW(find, &data));
  // FindNextFileW returns false at the end of the listing as well as on a failure. Only the error
  // code tells them apart, and it must be taken before FindClose can change it.
  const DWORD code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES)
    Fail(kExitInput, "cannot read the folder " + dir + ": " + SystemErrorText(code));
  for (const auto& folder : folders) ScanBelow(root, folder, side, entries);
}

void Scan(const std::string& dir, int side, std::map<std::string, FolderEntry>* entries) {
  const DWORD attributes = GetFileAttributesW(WidePath(dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    Fail(kExitInput, "cannot read the folder " + dir + ": " +
                         (attributes == INVALID_FILE_ATTRIBUTES ? SystemErrorText(GetLastError())
                                                                : "it is not a folder"));
  ScanBelow(dir, "", side, entries);
}
#else
void Scan(const std::string& dir, int side, std::map<std::string, FolderEntry>* entries) {
  std::error_code error;
  const fs::path root = PathOf(dir);
  // With options::none a subfolder that may not be read is an error. Skipping it would make its
  // files look absent on this side.
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  const fs::recursive_directory_iterator end;
  // An error from the constructor or from increment ends the loop and is reported after it, so an
  // incomplete listing is not taken for the whole folder.
  for (; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    const std::string name = Utf8Of(entry.path().filename());
    std::error_code statError;
    // This status follows links: a link to an audio file counts as a regular file, and a link that
    // leads nowhere is passed over.
    const fs::file_status status = entry.status(statError);
    if (!name.empty() && name[0] == '.') {
      // Without this, continue alone would skip the dot folder's own name but still let increment
      // descend into it.
      if (fs::is_directory(status)) it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_regular_file(status) || !IsAudioFileName(name)) continue;
    // Works on the text of the paths alone: root "in" and "in/a/b.wav" give "a/b.wav", the form
    // both sides share.
    const std::string rel = GenericUtf8Of(entry.path().lexically_relative(root));
    std::error_code sizeError;
    const uintmax_t size = entry.file_size(sizeError);
    // A file whose size cannot be read is still listed, with 0 bytes.
    Add(rel, side, sizeError ? 0 : static_cast<uint64_t>(size), entries);
  }
  if (error) {
    // An end iterator must not be dereferenced, so the message then names the top folder.
    const std::string where = it != end ? Utf8Of(it->path()) : dir;
    Fail(kExitInput, "cannot read the folder " + where + ": " + ErrorText(error));
  }
}
#endif

}  // namespace

bool IsAudioFileName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = Lower(name.substr(dot));
  // The added separators let the first and last entries match like the rest, and only as a whole:
  // "x.WAV" is looked up as ", .wav,", while ".wa" becomes ", .wa," and is not found.
  const std::string list = ", " + std::string(kAudioExtensions) + ",";
  return list.find(", " + extension + ",") != std::string::npos;
}

std::vector<FolderEntry> ScanFolders(const std::string& dir0, const std::string& dir1) {
  std::map<std::string, FolderEntry> entries;
  Scan(dir0, 0, &entries);
  Scan(dir1, 1, &entries);
  std::vector<FolderEntry> sorted;
  sorted.reserve(entries.size());
  for (auto& entry : entries) sorted.push_back(std::move(entry.second));
  return sorted;
}

namespace {
// PairPath reads extension only for kFileAs, so the null in the other rows never reaches a
// std::string.
const PathRule kPathRules[] = {
    {"-o", PerPair::kFile, nullptr},
    {"--output", PerPair::kFile, nullptr},
    {"--outputs", PerPair::kFolder, nullptr},
    {"--plot", PerPair::kFileAs, ".svg"},
};
}  // namespace

const PathRule* PathRuleOf(const std::string& option) {
  for (const auto& rule : kPathRules)
    if (option == rule.option) return &rule;
  return nullptr;
}

// For root "out" and rel "a/b.wav", -o gives "out/a/b.wav", --outputs gives "out/a" and --plot
// gives "out/a/b.svg"; *folder is "out/a" in all three cases.
std::string PairPath(const PathRule& rule, const std::string& root, const std::string& rel,
                     std::string* folder) {
  *folder = PathUnder(root, RelFolder(rel));
  switch (rule.kind) {
    case PerPair::kFile: return PathUnder(root, rel);
    case PerPair::kFolder: return *folder;
    case PerPair::kFileAs: return PathUnder(root, WithExtension(rel, rule.extension));
  }
  return root;
}

std::string PathUnder(const std::string& root, const std::string& rel) {
  if (rel.empty()) return root;
  // rel must not be absolute, since the path operator / would then drop root.
  return Utf8Of(PathOf(root) / PathOf(rel).make_preferred());
}

std::string RelFolder(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? "" : rel.substr(0, slash);
}

std::string WithExtension(const std::string& rel, const std::string& extension) {
  const size_t slash = rel.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = rel.rfind('.');
  // A dot in a folder's name or at the start of the file name begins no extension: "a.b/c" becomes
  // "a.b/c.svg" and ".x" becomes ".x.svg".
  if (dot == std::string::npos || dot <= name) return rel + extension;
  return rel.substr(0, dot) + extension;
}

bool IsWithin(const std::string& path, const std::string& folder) {
  std::error_code error;
  const fs::path p = fs::weakly_canonical(fs::absolute(PathOf(path), error), error);
  const fs::path f = fs::weakly_canonical(fs::absolute(PathOf(folder), error), error);
  if (error) return false;
  // Comparing element by element keeps "/a/bc" from counting as inside "/a/b", which a comparison
  // of text prefixes would allow.
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // the empty element of a trailing separator
    if (pi == p.end()) return false;
#if defined(_WIN32)
    if (FoldCase(Utf8Of(*fi)) != FoldCase(Utf8Of(*pi))) return false;
#else
    if (*fi != *pi) return false;
#endif
  }
  return true;
}

bool MakeFolders(const std::string& path, std::string* error) {
#if defined(_WIN32)
  // Each missing folder from the top down, through CreateDirectoryW on wide
  // paths of any length.
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return true;
  const size_t slash = path.find_last_of("/\\");
  // The recursion stops before a bare drive or an empty parent: for "C:\x" it does not try to make
  // "C:", and for "\x" it does not try "".
  if (slash != std::string::npos && slash > 0 && path[slash - 1] != ':' &&
      !MakeFolders(path.substr(0, slash), error))
    return false;
  // For "out\" the call above has already made "out", and nothing follows the separator.
  if (slash == path.size() - 1) return true;  // a trailing separator
  if (!CreateDirectoryW(WidePath(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    *error = "cannot make the folder " + path + ": " + SystemErrorText(GetLastError());
    return false;
  }
  return true;
#else
  std::error_code code;
  // The returned bool is also false when the folders already exist, so only the error code tells a
  // failure.
  fs::create_directories(PathOf(path), code);
  if (code) {
    *error = "cannot make the folder " + path + ": " + ErrorText(code);
    return false;
  }
  return true;
#endif
}

}  // namespace fxhost
