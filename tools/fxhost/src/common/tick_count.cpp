#include "common/tick_count.h"

#include <algorithm>

namespace fxhost {

uint64_t WidenTickCount(uint32_t now, std::atomic<uint64_t>* state) {
  uint64_t seen = state->load();
  for (;;) {
    uint64_t wraps = seen >> 32;
    if (now < static_cast<uint32_t>(seen)) ++wraps;  // the count passed 2^32 since
    const uint64_t next = (wraps << 32) | now;
    // Another thread may have moved it on meanwhile: never back.
    if (next <= seen) return seen;
    if (state->compare_exchange_weak(seen, next)) return next;
  }
}

}  // namespace fxhost
