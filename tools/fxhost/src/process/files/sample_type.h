// The sample types fxhost process reads, runs the plug-in in and writes.
#pragma once

namespace fxhost {

// 24-bit PCM runs in the plug-in's 32-bit pin type, its samples
// left-justified.
enum class SampleType { kU8, kS16, kS24, kS32, kF32, kF64 };

}  // namespace fxhost
