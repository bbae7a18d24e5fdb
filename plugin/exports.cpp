#include "exports.h"

#include <cstring>
#include <new>

#include "effect/plugin.h"
#include "qx_effect.h"

extern "C" {

void QX_CDECL QXVELTDefProps(char* name, int32_t* code, EffectDefaults* defaults) {
  CopyEffectName(name);
  *code = kEffectCode;
  if (defaults != nullptr) {
    defaults->inputPins = kInputPinCount;
    defaults->outputPins = kOutputPinCount;
    defaults->word4 = 1;
  }
}

// Allocation failure yields null before the constructor, so no callback is
// made. The constructor queries the host; if that throws, the new-expression
// releases the memory before the exception leaves, where the code is built
// with exceptions (the tests' build; Diff.dll is built without them and runs
// nothing of its own when a host's exception passes through).
QXEffect* QX_CDECL LoadEffect(HostCallback callback, int32_t hostTag, void* hostContext) {
  return new (std::nothrow) PlugIn(callback, hostTag, hostContext);
}

int32_t QX_CDECL UnLoadEffect(QXEffect* effect) {
  if (effect != nullptr) effect->DeletingDestructor(1);
  return 1;
}
}
