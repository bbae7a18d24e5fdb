// A plug-in library loaded by path, and its three exports.
#pragma once

#include <cstdint>
#include <string>

#include "plugin/host_callback.h"
#include "plugin/host_records.h"
#include "plugin/qx_effect.h"

namespace fxhost {

using DefPropsFn = void(QX_CDECL*)(char* name, int32_t* code, EffectDefaults* defaults);
using LoadEffectFn = QXEffect*(QX_CDECL*)(HostCallback callback, int32_t hostTag,
                                          void* hostContext);
using UnLoadEffectFn = int32_t(QX_CDECL*)(QXEffect* effect);

// A plug-in library opened by path. The library stays loaded until Close or
// the end of the process: instances and their tables live in it.
class Library {
 public:
  // Loads the library and looks up the three exports. Returns false with a
  // one-line reason if the file is not a loadable library or lacks an export.
  bool Open(const std::string& path, std::string* error);
  // Takes the three exports of a plug-in linked into this program (the
  // fuzzers' in-process plug-in), called `name` in messages; Close then
  // unloads nothing.
  void Adopt(const std::string& name, DefPropsFn defProps, LoadEffectFn loadEffect,
             UnLoadEffectFn unloadEffect);
  // Unloads it; every instance must be gone.
  void Close();
  const void* handle() const { return handle_; }

  const std::string& path() const { return path_; }

  DefPropsFn defProps = nullptr;
  LoadEffectFn loadEffect = nullptr;
  UnLoadEffectFn unloadEffect = nullptr;

 private:
  std::string path_;
  void* handle_ = nullptr;
};

}  // namespace fxhost
