#include "process/folders/folder_pairs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>

#include "common/case_folding.h"
#include "common/cli.h"
#include "common/failure.h"
#include "common/text_format.h"
#include "common/utf8.h"

namespace fs = std::filesystem;

namespace fxhost {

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

// With '/' between the folders.
std::string GenericUtf8Of(const fs::path& path) {
#if defined(_WIN32)
  return Narrow(path.generic_wstring());
#else
  return path.generic_string();
#endif
}

// The reason of a file-system error as UTF-8. On Windows the C++ library
// asks the system for it in the ANSI code page: fxhost asks for it in UTF-16.
std::string ErrorText(const std::error_code& error) {
#if defined(_WIN32)
  if (error.category() == std::system_category()) {
    const std::string text = SystemErrorText(static_cast<unsigned long>(error.value()));
    if (!text.empty()) return text;
  }
#endif
  return error.message();
}

std::string Lower(std::string text) {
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

void Scan(const std::string& dir, int side, std::map<std::string, FolderEntry>* entries) {
  std::error_code error;
  const fs::path root = PathOf(dir);
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  const fs::recursive_directory_iterator end;
  for (; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    const std::string name = Utf8Of(entry.path().filename());
    std::error_code statError;
    const fs::file_status status = entry.status(statError);
    if (!name.empty() && name[0] == '.') {
      if (fs::is_directory(status)) it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_regular_file(status) || !IsAudioFileName(name)) continue;
    const std::string rel = GenericUtf8Of(entry.path().lexically_relative(root));
    FolderEntry& found = (*entries)[Key(rel)];
    if (found.rel.empty()) found.rel = rel;
    found.present[side] = true;
    std::error_code sizeError;
    const uintmax_t size = entry.file_size(sizeError);
    found.bytes[side] = sizeError ? 0 : static_cast<uint64_t>(size);
  }
  if (error) {
    const std::string where = it != end ? Utf8Of(it->path()) : dir;
    Fail(kExitInput, "cannot read the folder " + where + ": " + ErrorText(error));
  }
}

}  // namespace

bool IsAudioFileName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = Lower(name.substr(dot));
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
  if (dot == std::string::npos || dot <= name) return rel + extension;
  return rel.substr(0, dot) + extension;
}

bool IsWithin(const std::string& path, const std::string& folder) {
  std::error_code error;
  const fs::path p = fs::weakly_canonical(fs::absolute(PathOf(path), error), error);
  const fs::path f = fs::weakly_canonical(fs::absolute(PathOf(folder), error), error);
  if (error) return false;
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
  std::error_code code;
  fs::create_directories(PathOf(path), code);
  if (code) {
    *error = "cannot make the folder " + path + ": " + ErrorText(code);
    return false;
  }
  return true;
}

}  // namespace fxhost
