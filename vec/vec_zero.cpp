// The zero fills. Their byte count, len times the element size, is formed in
// 64 bits: in 32 bits it overflows from len 2^29 on for 4-byte elements (a
// large scale factor hands any len to them) and would write nothing or the
// wrong amount.
#include <string.h>

#include "vec/vec.h"
#include "vec/vec_tables.h"

namespace {

// Fits ZeroBytes' signed 32-bit count and keeps every chunk start aligned as
// the destination was.
constexpr uint64_t kChunkBytes = uint64_t{1} << 30;

template <class T>
VecStatus ZeroElements(T* dst, int32_t len) {
  if (dst == nullptr) return kVecNullPointer;
  if (len <= 0) return kVecBadLength;
  VecZeroBytesWide(dst, static_cast<uint64_t>(len) * sizeof(T));
  return kVecOk;
}

}  // namespace

void ZeroBytes(void* dst, int32_t nbytes) {
  if (nbytes > 0) memset(dst, 0, static_cast<size_t>(nbytes));
}

void VecZeroBytesWide(void* dst, uint64_t nbytes) {
  unsigned char* p = static_cast<unsigned char*>(dst);
  while (nbytes > 0) {
    const uint64_t chunk = nbytes < kChunkBytes ? nbytes : kChunkBytes;
    ZeroBytes(p, static_cast<int32_t>(chunk));
    p += chunk;
    nbytes -= chunk;
  }
}

VecStatus VecZero_s32(int32_t* dst, int32_t len) { return ZeroElements(dst, len); }
VecStatus VecZero_s16(int16_t* dst, int32_t len) { return ZeroElements(dst, len); }
VecStatus VecZero_u8(uint8_t* dst, int32_t len) { return ZeroElements(dst, len); }
