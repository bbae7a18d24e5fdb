// Block processing: outputs 0 and 1 are copies of inputs 0 and 1, output 2 is
// input 0 minus input 1 (or their sum in "Add Output" mode).
//
// The usual block, five separate buffers of one type and count, is made in
// one pass that reads each input element once (vec_one_pass.h), except where
// copies with wider stores are faster (kCopiesFirstFrom below). Every other
// arrangement runs the copies and the primitive one after the other, which
// defines the result where buffers overlap.
#include <cstdint>
#include <cstring>

#include "plugin.h"
#include "sample_type.h"
#include "vec/vec.h"
#include "vec/vec_one_pass.h"

namespace {

// One bulk copy by the input's own flags and count. A negative count copies
// nothing, and so does a null input data pointer (there is nothing to copy
// from). memmove: the host may pass one buffer as both input and output.
void PassThrough(const PinBuffer& in, const PinBuffer& out) {
  if (out.data == nullptr || in.data == nullptr || in.count <= 0) return;
  const size_t size = ElementSize(SampleTypeOf(in.flags));
  if (size == 0) return;
  std::memmove(out.data, in.data, static_cast<size_t>(in.count) * size);
}

// The primitives subtract their first source from the second, so b goes
// first for a - b. Their status is ignored: on a bad count or a null input
// they write nothing and output 2 keeps its contents. The integer primitives
// take a scale factor after the count: block processing passes 0.
template <class T, class Fn, class... ScaleFactor>
void Mix(Fn sub, Fn add, bool sum, const void* a, const void* b, void* dst, int32_t n,
         ScaleFactor... scaleFactor) {
  const T* pa = static_cast<const T*>(a);
  const T* pb = static_cast<const T*>(b);
  T* pd = static_cast<T*>(dst);
  if (sum)
    add(pb, pa, pd, n, scaleFactor...);
  else
    sub(pb, pa, pd, n, scaleFactor...);
}

// The copies, then the primitive: the result for every arrangement of
// buffers. Kept out of Process's own frame, which the one pass then does not
// pay for.
__attribute__((noinline)) int32_t Sequence(bool sum, PinBuffer** inputs, PinBuffer** outputs) {
  // Each pass-through pin copies by its own input's flags and count, even when
  // they differ from input 0's.
  PassThrough(*inputs[0], *outputs[0]);
  PassThrough(*inputs[1], *outputs[1]);

  // Output 2 takes its type and count from input 0 alone.
  const PinBuffer& out = *outputs[2];
  if (out.data == nullptr) return 1;
  const PinBuffer& in0 = *inputs[0];
  const void* a = in0.data;
  const void* b = inputs[1]->data;
  const int32_t n = in0.count;
  switch (SampleTypeOf(in0.flags)) {
    case SampleType::kF64: Mix<double>(VecSub_f64, VecAdd_f64, sum, a, b, out.data, n); break;
    case SampleType::kF32: Mix<float>(VecSub_f32, VecAdd_f32, sum, a, b, out.data, n); break;
    case SampleType::kS32:
      Mix<int32_t>(VecSubScaled_s32, VecAddScaled_s32, sum, a, b, out.data, n, 0);
      break;
    case SampleType::kS16:
      Mix<int16_t>(VecSubScaled_s16, VecAddScaled_s16, sum, a, b, out.data, n, 0);
      break;
    case SampleType::kU8:
      Mix<uint8_t>(VecSubScaled_u8, VecAddScaled_u8, sum, a, b, out.data, n, 0);
      break;
    case SampleType::kNone: break;
  }
  return 1;
}

// The one-pass function of one element type in one mode, with the pointers
// in Process's order: a, b, output 0, output 1, output 2. The kernels take
// the primitives' operand order, b first.
using OnePassFn = void (*)(const void*, const void*, void*, void*, void*, size_t);

template <class T, void (*kKernel)(const T*, const T*, T*, T*, T*, size_t)>
void OnePass(const void* a, const void* b, void* out0, void* out1, void* out2, size_t n) {
  kKernel(static_cast<const T*>(b), static_cast<const T*>(a), static_cast<T*>(out1),
          static_cast<T*>(out0), static_cast<T*>(out2), n);
}

// Output 2 alone by entry 0's vector loop, for the blocks whose copies are
// made first (see kCopiesFirstFrom below), b first as for the primitives.
using MixFn = void (*)(const void*, const void*, void*, size_t);

template <class T, void (*kKernel)(const T*, const T*, T*, size_t)>
void MixOnly(const void* a, const void* b, void* d, size_t n) {
  kKernel(static_cast<const T*>(b), static_cast<const T*>(a), static_cast<T*>(d), n);
}

namespace ds = diffvec::sse2;

// Where the five buffers of a block fit in the first-level data cache (and
// a little beyond), reading the inputs twice costs nothing and the stores
// decide: the processor completes about one store per cycle whatever its
// width (16 and 32 bytes measured alike). The one pass stores three 16-byte
// vectors per vector of input; copies with 32-byte stores and the primitive
// store a third less. There, for the element types whose primitive is one
// instruction per vector, the copies are made first. (s32's primitive is
// bound by its arithmetic, which hides the one pass's extra stores.)
//
// The x86-64 build's memmove (the C library's) copies so where the
// processor has them, and it is right for any arrangement of buffers: the
// copies are then made before the overlap tests, with the sequence's result.
// The 32-bit build's memmove (msvcrt's, under Wine) stores 16 bytes at a
// time, but the processor's string move (rep movsb) measured 32 bytes per
// cycle from 2 KiB to 16 KiB (1.8 x that memmove; below 1 KiB it is
// slower). It copies forward, so it is used only once no output overlaps an
// input.
#if defined(__x86_64__)
constexpr bool kCopiesAnyLayout = true;
constexpr uintptr_t kCopiesFirstFrom = 512;     // bytes per buffer
constexpr uintptr_t kCopiesFirstBelow = 32768;  // bytes per buffer
inline void Copy(void* dst, const void* src, size_t bytes) { std::memmove(dst, src, bytes); }
#else
constexpr bool kCopiesAnyLayout = false;
constexpr uintptr_t kCopiesFirstFrom = 2048;    // bytes per buffer
constexpr uintptr_t kCopiesFirstBelow = 32768;  // bytes per buffer
// Forward, byte by byte in effect; the direction flag is clear on entry to
// every function (the platform's calling convention).
inline void Copy(void* dst, const void* src, size_t bytes) {
  asm volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(bytes) : : "memory");
}
#endif

struct OnePassKind {
  OnePassFn fn[2];   // difference, sum
  MixFn mix[2];      // output 2 alone: difference, sum
  unsigned shift;    // log2 of the element size
  bool copiesFirst;  // in the byte range above (one instruction per vector)
  size_t maxCount;   // counts up to this keep every byte count below a quarter
                     // of the address space, where the test of Apart cannot wrap
};

constexpr OnePassKind Kind(OnePassFn sub, OnePassFn add, MixFn mixSub, MixFn mixAdd, unsigned shift,
                           bool oneInstruction) {
  return {{sub, add}, {mixSub, mixAdd}, shift, oneInstruction, SIZE_MAX / 4 >> shift};
}

// By SampleType.
constexpr OnePassKind kOnePass[] = {
    {{nullptr, nullptr}, {nullptr, nullptr}, 0, false, 0},  // no type: never a one pass
    Kind(OnePass<double, ds::OnePassSubF64>, OnePass<double, ds::OnePassAddF64>,
         MixOnly<double, ds::MixSubF64>, MixOnly<double, ds::MixAddF64>, 3, true),
    Kind(OnePass<float, ds::OnePassSubF32>, OnePass<float, ds::OnePassAddF32>,
         MixOnly<float, ds::MixSubF32>, MixOnly<float, ds::MixAddF32>, 2, true),
    Kind(OnePass<int32_t, ds::OnePassSubS32>, OnePass<int32_t, ds::OnePassAddS32>,
         MixOnly<int32_t, ds::MixSubS32>, MixOnly<int32_t, ds::MixAddS32>, 2, false),
    Kind(OnePass<int16_t, ds::OnePassSubS16>, OnePass<int16_t, ds::OnePassAddS16>,
         MixOnly<int16_t, ds::MixSubS16>, MixOnly<int16_t, ds::MixAddS16>, 1, true),
    Kind(OnePass<uint8_t, ds::OnePassSubU8>, OnePass<uint8_t, ds::OnePassAddU8>,
         MixOnly<uint8_t, ds::MixSubU8>, MixOnly<uint8_t, ds::MixAddU8>, 0, true),
};

// The sample type of every flag word by its bits 1 to 6, the only ones the
// masks test: SampleTypeOf in one load.
struct TypeByBits {
  constexpr TypeByBits() {
    for (uint32_t i = 0; i < 64; ++i) type[i] = static_cast<uint8_t>(SampleTypeOf(i << 1));
  }
  uint8_t type[64] = {};
};
constexpr TypeByBits kTypeByBits;
static_assert(kSampleF64Mask == 0x42 && kSampleF32 == 0x20 && kSampleS32 == 0x04 &&
                  kSampleS16 == 0x08 && kSampleU8 == 0x10,
              "the masks lie in bits 1 to 6");

// Two arrays of `bytes` bytes each, bytes >= 1, share no byte exactly when
// their distance is at least `bytes`: |x - y| >= bytes, which in wrapping
// unsigned arithmetic is x - y + (bytes - 1) >= 2 * bytes - 1. The caller
// passes x + (bytes - 1) as xb and 2 * bytes - 1 as span.
inline bool Apart(uintptr_t xb, const void* y, uintptr_t span) {
  return xb - reinterpret_cast<uintptr_t>(y) >= span;
}

}  // namespace

// The fast paths need both inputs to carry one flag word and count of some
// type, all five data pointers set and output 2 apart from both inputs. The
// copies first by memmove are then the sequence in its own order, right for
// every arrangement of outputs 0 and 1; the one pass and the copies by
// string move also need each output apart from both inputs and from the
// other outputs (the inputs may overlap each other, since they are only
// read).
int32_t PlugIn::Process(PinBuffer** inputs, PinBuffer** outputs, int32_t) {
  const bool sum = addOutput != 0;  // read once per block
  const PinBuffer& in0 = *inputs[0];
  const PinBuffer& in1 = *inputs[1];
  const uint32_t flags = in0.flags;
  const int32_t count = in0.count;
  const OnePassKind& kind = kOnePass[kTypeByBits.type[(flags >> 1) & 63]];
  const size_t n = static_cast<size_t>(count);
  if (in1.flags != flags || in1.count != count || count <= 0 || n > kind.maxCount)
    return Sequence(sum, inputs, outputs);
  const void* a = in0.data;
  const void* b = in1.data;
  void* out0 = outputs[0]->data;
  void* out1 = outputs[1]->data;
  void* out2 = outputs[2]->data;
  if (!a || !b || !out0 || !out1 || !out2) return Sequence(sum, inputs, outputs);
  const uintptr_t bytes = n << kind.shift;
  // Output by output, so that few values are live at once (the 32-bit
  // target has seven registers). Output 2 first: every fast path writes it
  // from the inputs by the vector loop, which needs it apart from both.
  const uintptr_t span = 2 * bytes - 1;
  const uintptr_t o2 = reinterpret_cast<uintptr_t>(out2) + (bytes - 1);
  if (!(Apart(o2, a, span) && Apart(o2, b, span))) return Sequence(sum, inputs, outputs);
  const bool copiesFirst =
      kind.copiesFirst && bytes - kCopiesFirstFrom < kCopiesFirstBelow - kCopiesFirstFrom;
  if (kCopiesAnyLayout && copiesFirst) {
    Copy(out0, a, bytes);
    Copy(out1, b, bytes);
    kind.mix[sum](a, b, out2, n);
    return 1;
  }
  const uintptr_t o0 = reinterpret_cast<uintptr_t>(out0) + (bytes - 1);
  if (!(Apart(o0, a, span) && Apart(o0, b, span) && Apart(o0, out1, span) && Apart(o0, out2, span)))
    return Sequence(sum, inputs, outputs);
  const uintptr_t o1 = reinterpret_cast<uintptr_t>(out1) + (bytes - 1);
  if (!(Apart(o1, a, span) && Apart(o1, b, span) && Apart(o1, out2, span)))
    return Sequence(sum, inputs, outputs);
  if (!kCopiesAnyLayout && copiesFirst) {
    Copy(out0, a, bytes);
    Copy(out1, b, bytes);
    kind.mix[sum](a, b, out2, n);
    return 1;
  }
  kind.fn[sum](a, b, out0, out1, out2, n);
  return 1;
}
