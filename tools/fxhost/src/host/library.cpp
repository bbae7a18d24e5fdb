/*
 * Loads a plug-in library and resolves its three exports, or takes them ready-made from a plug-in
 * linked into the program. Open first has LibraryFileProblem inspect the file, then calls the
 * system loader, then looks up the exports, and stops with a message at the first step that fails.
 * The exports may be called after Open returns true or after Adopt, and until Close.
 */
#include "host/library.h"

#include <cstring>

#include "common/text_format.h"
#include "host/library_file.h"

#if defined(_WIN32)
#include <windows.h>

#include "common/utf8.h"
#else
#include <dlfcn.h>
#endif

namespace fxhost {

namespace {

// A path without a directory part would make the loader search its library
// path; the argument is always a file, so it is taken from the current folder.
std::string AsPath(const std::string& path) {
#if defined(_WIN32)
  if (path.find_first_of("/\\:") == std::string::npos) return ".\\" + path;
#else
  // "fx.so" becomes "./fx.so"; a path that contains a slash is used as it is.
  if (path.find('/') == std::string::npos) return "./" + path;
#endif
  return path;
}

#if defined(_WIN32)
std::string LastErrorText() {
  // Read before anything else in this function, since later system calls may overwrite it.
  const DWORD code = GetLastError();
  std::string message = SystemErrorText(code);
  if (message.empty()) message = "error";
  // Some texts name the file as "%1", which is left unfilled.
  for (size_t at; (at = message.find("%1")) != std::string::npos;) message.replace(at, 2, "it");
  return message + " (error " + std::to_string(code) + ")";
}
#endif

template <class Fn>
Fn AsFunction(void* address) {
  Fn fn;
  static_assert(sizeof fn == sizeof address, "function and data pointers differ in size");
  // Copies the bits for the same reason as Address in calls.cpp, in the other direction.
  std::memcpy(&fn, &address, sizeof fn);
  return fn;
}

}  // namespace

bool Library::Open(const std::string& path, std::string* error) {
  path_ = path;
  const std::string file = AsPath(path);
  // Runs before the loader because mapping a truncated library can crash the process when a page
  // past the file's end is touched, instead of giving an error.
  const std::string problem = LibraryFileProblem(file);
  if (!problem.empty()) {
    *error = "cannot load plug-in " + path + ": " + problem;
    return false;
  }
#if defined(_WIN32)
  // No error dialog for a file that is not a library.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryW(WidePath(file).c_str());
  SetErrorMode(oldMode);
  if (module == nullptr) {
    *error = "cannot load plug-in " + path + ": " + LastErrorText();
    return false;
  }
  handle_ = module;
  auto find = [module](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
  };
#else
  // RTLD_NOW resolves every symbol at load, so an unresolved function fails here and not in the
  // middle of a later call. RTLD_LOCAL keeps the plug-in's symbols from satisfying those of other
  // libraries.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    *error = "cannot load plug-in " + path + ": " + (reason != nullptr ? reason : "unknown error");
    return false;
  }
  handle_ = handle;
  auto find = [handle](const char* name) { return dlsym(handle, name); };
#endif
  void* defPropsAddress = find("QXVELTDefProps");
  void* loadAddress = find("LoadEffect");
  void* unloadAddress = find("UnLoadEffect");
  std::string missing;
  if (defPropsAddress == nullptr) missing += " QXVELTDefProps";
  if (loadAddress == nullptr) missing += " LoadEffect";
  if (unloadAddress == nullptr) missing += " UnLoadEffect";
  // All missing names are gathered into one message. The library is still loaded on this path and
  // handle_ is set, so Close unloads it; the three function members are assigned only when all
  // were found.
  if (!missing.empty()) {
    *error = "plug-in " + path + " lacks the export(s)" + missing +
             " (not an effect plug-in of this interface)";
    return false;
  }
  defProps = AsFunction<DefPropsFn>(defPropsAddress);
  loadEffect = AsFunction<LoadEffectFn>(loadAddress);
  unloadEffect = AsFunction<UnLoadEffectFn>(unloadAddress);
  return true;
}

void Library::Adopt(const std::string& name, DefPropsFn defPropsFn, LoadEffectFn loadEffectFn,
                    UnLoadEffectFn unloadEffectFn) {
  // handle_ is not touched: on a Library that opened nothing it stays null, so Close returns at
  // once and leaves these pointers set.
  path_ = name;
  defProps = defPropsFn;
  loadEffect = loadEffectFn;
  unloadEffect = unloadEffectFn;
}

void Library::Close() {
  if (handle_ == nullptr) return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
  // Clearing the handle makes a second Close do nothing, and the function pointers go with it
  // because their code is no longer mapped. The path stays available for messages.
  handle_ = nullptr;
  defProps = nullptr;
  loadEffect = nullptr;
  unloadEffect = nullptr;
}

}  // namespace fxhost
