// Block processing: outputs 0 and 1 are copies of inputs 0 and 1, output 2 is
// input 0 minus input 1 (or their sum in "Add Output" mode).
#include <cstring>

#include "plugin.h"
#include "sample_type.h"
#include "vec/vec.h"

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

}  // namespace

int32_t PlugIn::Process(PinBuffer** inputs, PinBuffer** outputs, int32_t) {
  const bool sum = addOutput != 0;  // read once per block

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
