// The library's three exported functions, found by the host by name.
#pragma once

#include <cstdint>

#include "host_callback.h"
#include "host_records.h"

#if defined(_WIN32)
#define QX_EXPORT  // exported through the module-definition file
#else
#define QX_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Reports the effect's name, code and pin counts before any instance exists.
QX_EXPORT void QX_CDECL QXVELTDefProps(char* name, int32_t* code, EffectDefaults* defaults);

// Creates an instance; null if memory is short.
QX_EXPORT QXEffect* QX_CDECL LoadEffect(HostCallback callback, int32_t hostTag,
                                        void* hostContext);

// Destroys an instance (null is allowed); always returns 1.
QX_EXPORT int32_t QX_CDECL UnLoadEffect(QXEffect* effect);
}

// Signatures as the host looks them up.
using QXVELTDefPropsFn = void(QX_CDECL*)(char*, int32_t*, EffectDefaults*);
using LoadEffectFn = QXEffect*(QX_CDECL*)(HostCallback, int32_t, void*);
using UnLoadEffectFn = int32_t(QX_CDECL*)(QXEffect*);
