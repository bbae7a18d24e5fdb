// The ABI test host: loads the plug-in DLL the way the host application does
// and calls all three exports and all 26 slots by position, in the host's own
// ABI, checking every call.
//
// Usage: abihost.exe [path of the DLL]   (default: Diff.dll)
#include "checks.h"
#include "harness.h"

extern "C" int _fltused = 0;

namespace {

// Windows starts programs with x87 0x27F and MXCSR 0x1F80. Each pass runs the
// checks with one control state and one stack offset; 0x37F selects x87
// extended precision, under which any x87 arithmetic in the plug-in would
// round twice. The last pass rounds toward zero and flushes subnormals, with
// an exception flag already raised, to catch code that resets the state to
// the defaults; float results are not checked there.
constexpr uint32_t kMxcsrDefault = 0x1F80;
constexpr uint32_t kMxcsrDisturbed = 0xFFE0;  // FZ, round toward zero, masks, DAZ, PE
constexpr uint16_t kX87Disturbed = 0x0F7F;    // round toward zero, extended precision

void RunPass(const Pass& pass) {
  BeginPass(pass);
  CheckExports();
  CheckBaseSlots();
  CheckMixerSlots();
  CheckProperties();
  CheckProcess();
  CheckDestruction();
}

int Run(const char* path) {
  Scope("loading %s", path);
  void* module = LoadLibraryA(path);
  if (!Check(module != nullptr, "LoadLibraryA failed, error %u", GetLastError())) return Summary();
  g_exports.defProps = GetProcAddress(module, kExportDefProps);
  g_exports.load = GetProcAddress(module, kExportLoad);
  g_exports.unload = GetProcAddress(module, kExportUnload);
  const char* const names[3] = {kExportDefProps, kExportLoad, kExportUnload};
  const void* const found[3] = {g_exports.defProps, g_exports.load, g_exports.unload};
  int missing = 0;
  for (int i = 0; i < 3; ++i)
    missing += !Check(found[i] != nullptr, "export %s not found", names[i]);
  if (missing != 0) return Summary();

  for (uint32_t misalign = 0; misalign < 16; misalign += 4) {
    RunPass(Pass{0x27F, kMxcsrDefault, misalign, true});
    RunPass(Pass{0x37F, kMxcsrDefault, misalign, true});
  }
  RunPass(Pass{kX87Disturbed, kMxcsrDisturbed, 4, false});

  BeginPass(Pass{ReadX87(), ReadMxcsr(), 0, true});
  CheckHostCompiledCalls();
  Scope("unloading");
  Check(FreeLibrary(module) != 0, "FreeLibrary failed, error %u", GetLastError());
  return Summary();
}

}  // namespace

extern "C" void mainCRTStartup() {
  int argc = 0;
  char** argv = nullptr;
  StartHost(&argc, &argv);
  ExitProcess(static_cast<uint32_t>(Run(argc > 1 ? argv[1] : "Diff.dll")));
}
