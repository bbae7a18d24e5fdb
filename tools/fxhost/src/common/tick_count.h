// A 32-bit millisecond count that wraps after 49.7 days (Windows'
// GetTickCount) widened to 64 bits, for the GetTickCount64 that fxhost.exe
// brings along for Windows XP, which lacks it (common/tick_count_xp.cpp).
#pragma once

#include <atomic>
#include <cstdint>

namespace fxhost {

// The 64-bit count for `now`, the 32-bit count just read. *state holds the
// wraps seen in its high half and the last count in its low half; callers
// on any thread share it. A count read at least once every 49.7 days is
// widened right; the result never goes back.
uint64_t WidenTickCount(uint32_t now, std::atomic<uint64_t>* state);

}  // namespace fxhost
