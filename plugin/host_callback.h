// The host's callback: the one way an effect instance talks to the host.
#pragma once

#include <cstdint>

// Exports and the host callback use the platform's C calling convention. On
// 32-bit x86 it is spelled out so that no compiler option can change it.
#if defined(__i386__)
#define QX_CDECL __attribute__((cdecl))
#else
#define QX_CDECL
#endif

class QXEffect;

// effect: the calling instance; data: a pointer or a small integer.
using HostCallback = int32_t(QX_CDECL*)(QXEffect* effect, int32_t opcode, int32_t index,
                                        intptr_t data);

constexpr int32_t kHostForward2 = 2;
constexpr int32_t kHostForward3 = 3;
constexpr int32_t kHostSetInputPinType = 6;
constexpr int32_t kHostSetOutputPinType = 7;
constexpr int32_t kHostGetPinType = 8;
constexpr int32_t kHostQueryValue = 11;
constexpr int32_t kHostAddProperty = 27;
constexpr int32_t kHostPropertyChanged = 29;
constexpr int32_t kHostSignal129 = 129;
constexpr int32_t kHostSignal130 = 130;
constexpr int32_t kHostBeginPinChange = 131;
constexpr int32_t kHostEndPinChange = 132;
