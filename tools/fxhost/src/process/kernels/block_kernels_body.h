// The loops of block_kernels.h, written once and compiled once per
// instruction set: each block_kernels_ISA.cpp defines FXHOST_KERNEL_NS and
// FXHOST_KERNEL_NAME and includes this file, which defines that namespace's
// table. The loops are plain C++ shaped for the compiler's vectoriser: sums
// and maxima run in kLanes independent lanes (the same number for every
// instruction set, so that every build rounds alike), and nothing leaves a
// loop early.
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#if defined(__SSSE3__)
#include <immintrin.h>
#endif

#include "process/kernels/block_kernels.h"

namespace fxhost {
namespace FXHOST_KERNEL_NS {
namespace {

constexpr size_t kLanes = 16;

template <class T>
struct Bits;
// A floating-point type's bits: those of its magnitude, of infinity and of 1.
template <> struct Bits<float> {
  using type = uint32_t;
  static constexpr type kAbs = 0x7FFFFFFFu, kInf = 0x7F800000u, kOne = 0x3F800000u;
  static constexpr type kBig = 0, kSmall = 0;  // every square fits a double
};
template <> struct Bits<double> {
  using type = uint64_t;
  static constexpr type kAbs = 0x7FFFFFFFFFFFFFFFull, kInf = 0x7FF0000000000000ull,
                        kOne = 0x3FF0000000000000ull;
  static constexpr type kBig = 0x5F30000000000000ull, kSmall = 0x20B0000000000000ull;  // 2^500, 2^-500
};

template <class U, class F>
inline U BitsOf(F v) {
  return __builtin_bit_cast(U, v);
}

// ------------------------------------------------------------ figures

// 8- and 16-bit samples: squares and sums exact in 64-bit integers.
template <class T>
void FiguresSmall(const T* a, const T* b, const T* out, size_t n, int32_t, bool compare,
                  StretchFigures* f) {
  constexpr int32_t offset = std::is_same_v<T, uint8_t> ? 128 : 0;
  constexpr int32_t low = std::is_same_v<T, uint8_t> ? -128 : -32768;
  constexpr int32_t high = std::is_same_v<T, uint8_t> ? 127 : 32767;
  constexpr int bits = std::is_same_v<T, uint8_t> ? 7 : 15;
  int64_t squares = 0, in0Squares = 0, full = 0;
  int32_t peak = 0, largest = 0, differ = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t v = int32_t{out[i]} - offset;
    const int32_t x = int32_t{a[i]} - offset;
    const int32_t y = int32_t{b[i]} - offset;
    const int32_t level = v < 0 ? -v : v;
    peak = level > peak ? level : peak;
    squares += v * v;
    in0Squares += x * x;
    full += (v == low) | (v == high);
    const int32_t d = x > y ? x - y : y - x;
    largest = d > largest ? d : largest;
    differ |= x ^ y;
  }
  constexpr long double unit = 1.0L / (1LL << (2 * bits));
  f->sumSquares = static_cast<long double>(squares) * unit;
  f->in0SumSquares = static_cast<long double>(in0Squares) * unit;
  f->peak = peak / static_cast<double>(1 << bits);
  f->samples = static_cast<int64_t>(n);
  f->nans = 0;
  f->fullScale = full;
  if (compare) {
    f->differ = differ != 0;
    f->largest = largest / static_cast<double>(1 << bits);
  }
}

// The square of a 32-bit sample, exact, from its halves v = h * 2^16 + l:
// v^2 = h^2 * 2^32 + h * l * 2^17 + l^2, each product within 32 bits.
struct SquareSums {
  int64_t hh = 0, hl = 0;
  uint64_t ll = 0;
  void Add(int32_t v) {
    const int32_t h = v >> 16;
    const uint32_t l = static_cast<uint32_t>(v) & 0xFFFFu;
    hh += h * h;
    hl += h * static_cast<int32_t>(l);
    ll += l * l;
  }
  void Add(const SquareSums& s) {
    hh += s.hh;
    hl += s.hl;
    ll += s.ll;
  }
  // The sum in units of 2^-62 (full scale squared): rounded once at most
  // where the sum outgrows 64 bits.
  long double Value() const {
    return (static_cast<long double>(hh) * 4294967296.0L + static_cast<long double>(hl) * 131072.0L +
            static_cast<long double>(ll)) /
           4611686018427387904.0L;
  }
};

// |x - y| of two 32-bit samples, exact in 32 unsigned bits.
inline uint32_t Distance(int32_t x, int32_t y) {
  return x > y ? static_cast<uint32_t>(x) - static_cast<uint32_t>(y)
               : static_cast<uint32_t>(y) - static_cast<uint32_t>(x);
}

inline uint32_t Magnitude(int32_t v) {
  return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

void FiguresS32(const int32_t* a, const int32_t* b, const int32_t* out, size_t n, int32_t top,
                bool compare, StretchFigures* f) {
  SquareSums squares, in0Squares;
  int64_t full = 0;
  uint32_t peak = 0, largest = 0;
  int32_t differ = 0;
  // In pieces, so that no 64-bit sum can overflow whatever n is.
  constexpr size_t kPiece = size_t{1} << 20;
  for (size_t start = 0; start < n; start += kPiece) {
    const size_t end = n - start < kPiece ? n : start + kPiece;
    SquareSums s, s0;
    for (size_t i = start; i < end; ++i) {
      const int32_t v = out[i];
      const int32_t x = a[i];
      const int32_t y = b[i];
      const uint32_t level = Magnitude(v);
      peak = level > peak ? level : peak;
      s.Add(v);
      s0.Add(x);
      full += (v >= top) | (v == INT32_MIN);
      const uint32_t d = Distance(x, y);
      largest = d > largest ? d : largest;
      differ |= x ^ y;
    }
    squares.Add(s);
    in0Squares.Add(s0);
  }
  f->sumSquares = squares.Value();
  f->in0SumSquares = in0Squares.Value();
  f->peak = peak / 2147483648.0;
  f->samples = static_cast<int64_t>(n);
  f->nans = 0;
  f->fullScale = full;
  if (compare) {
    f->differ = differ != 0;
    f->largest = largest / 2147483648.0;
  }
}

// Floating-point samples: levels in double, their squares summed in kLanes
// lanes, sample i in lane i % kLanes, in vectors of 8 lanes written with the
// compiler's vector extensions (each instruction set runs them in its own
// width, lane by lane alike).
template <class T>
struct FloatLanes {
  using U = typename Bits<T>::type;
  using SignedU = std::make_signed_t<U>;
  typedef double Doubles __attribute__((vector_size(64)));
  typedef T Samples __attribute__((vector_size(8 * sizeof(T))));
  typedef U Words __attribute__((vector_size(8 * sizeof(U))));
  typedef SignedU Masks __attribute__((vector_size(8 * sizeof(U))));  // all ones or 0
  typedef int64_t Wide __attribute__((vector_size(64)));

  static Samples Load(const T* p) {
    Samples v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static Doubles ToDoubles(Samples v) { return __builtin_convertvector(v, Doubles); }
  static Wide Widen(Masks m) { return __builtin_convertvector(m, Wide); }
};

template <class T>
void FiguresFloat(const T* a, const T* b, const T* out, size_t n, int32_t, bool compare,
                  StretchFigures* f) {
  using L = FloatLanes<T>;
  using U = typename L::U;
  using Doubles = typename L::Doubles;
  using Words = typename L::Words;
  using Masks = typename L::Masks;
  using Wide = typename L::Wide;
  constexpr U kAbs = Bits<T>::kAbs, kInf = Bits<T>::kInf, kOne = Bits<T>::kOne;
  // 64-bit samples whose squares a double may not hold (beyond 2^500 or,
  // not zero, below 2^-500): their stretch's sums are made in long double.
  [[maybe_unused]] constexpr U kBig = Bits<T>::kBig, kSmall = Bits<T>::kSmall;
  constexpr size_t kHalf = kLanes / 2;
  static_assert(kHalf == 8, "vectors of 8 lanes");

  Doubles squares[2] = {}, in0Squares[2] = {}, largest[2] = {};
  Words peak = {}, differ = {}, extreme = {};
  Masks nans = {}, full = {};  // minus the counts, per lane
  const Doubles infinity = Doubles{} + std::numeric_limits<double>::infinity();
  const Wide magnitude = Wide{} + INT64_MAX;
  auto step = [&](const T* pa, const T* pb, const T* po, size_t h) {
    const Words vo = __builtin_bit_cast(Words, L::Load(po)) & kAbs;
    const Masks nan = vo > kInf;
    const Words level = vo & ~__builtin_bit_cast(Words, nan);
    peak = level > peak ? level : peak;
    nans += nan;
    full += ~nan & (vo > kOne);
    const Wide keep = ~L::Widen(nan);
    const Doubles lo = __builtin_bit_cast(Doubles, __builtin_bit_cast(Wide, L::ToDoubles(L::Load(po))) & keep);
    const Doubles la = __builtin_bit_cast(Doubles, __builtin_bit_cast(Wide, L::ToDoubles(L::Load(pa))) & keep);
    squares[h] += lo * lo;
    in0Squares[h] += la * la;
    if constexpr (kBig != 0) {
      const Words va = __builtin_bit_cast(Words, L::Load(pa)) & kAbs & ~__builtin_bit_cast(Words, nan);
      extreme |= __builtin_bit_cast(Words, (level > kBig) | ((level != 0) & (level < kSmall)) |
                                                (va > kBig) | ((va != 0) & (va < kSmall)));
    }
    if (!compare) return;
    const Words wa = __builtin_bit_cast(Words, L::Load(pa)), wb = __builtin_bit_cast(Words, L::Load(pb));
    differ |= wa ^ wb;
    // A NaN against a number is as far apart as two samples can be; two
    // NaNs compare as nothing (their difference is NaN).
    const Wide oneNan = L::Widen(((wa & kAbs) > kInf) ^ ((wb & kAbs) > kInf));
    const Doubles d0 = L::ToDoubles(L::Load(pa)) - L::ToDoubles(L::Load(pb));
    const Doubles d = __builtin_bit_cast(Doubles, __builtin_bit_cast(Wide, d0) & magnitude);
    const Doubles most = oneNan ? infinity : d;
    largest[h] = most > largest[h] ? most : largest[h];
  };
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    step(a + i, b + i, out + i, 0);
    step(a + i + kHalf, b + i + kHalf, out + i + kHalf, 1);
  }
  if (i < n) {
    // The last samples in lanes 0 on; the lanes beyond them get zeros of
    // their own (which add nothing and differ nowhere).
    T tail[3][kLanes] = {};
    std::memcpy(tail[0], a + i, (n - i) * sizeof(T));
    std::memcpy(tail[1], b + i, (n - i) * sizeof(T));
    std::memcpy(tail[2], out + i, (n - i) * sizeof(T));
    step(tail[0], tail[1], tail[2], 0);
    step(tail[0] + kHalf, tail[1] + kHalf, tail[2] + kHalf, 1);
  }
  long double sum = 0, sum0 = 0;
  U top = 0, any = 0, outside = 0;
  double widest = 0;
  int64_t nanCount = 0, fullCount = 0;
  for (size_t lane = 0; lane < kLanes; ++lane) {
    const size_t h = lane / kHalf, k = lane % kHalf;
    sum += squares[h][k];
    sum0 += in0Squares[h][k];
    widest = largest[h][k] > widest ? largest[h][k] : widest;
  }
  for (size_t k = 0; k < kHalf; ++k) {
    top = peak[k] > top ? peak[k] : top;
    any |= differ[k];
    outside |= extreme[k];
    nanCount -= nans[k];
    fullCount -= full[k];
  }
  if (outside) {
    sum = sum0 = 0;
    for (size_t k = 0; k < n; ++k) {
      if (std::isnan(out[k])) continue;
      sum += static_cast<long double>(out[k]) * out[k];
      sum0 += static_cast<long double>(a[k]) * a[k];
    }
  }
  f->sumSquares = sum;
  f->in0SumSquares = sum0;
  f->peak = static_cast<double>(__builtin_bit_cast(T, top));
  f->samples = static_cast<int64_t>(n) - nanCount;
  f->nans = nanCount;
  f->fullScale = fullCount;
  if (compare) {
    f->differ = any != 0;
    f->largest = widest;
  }
}

// ------------------------------------------------------------ the check

// a - b or a + b saturating at the type's limits, as host/reference.h's
// Mixed, in the type's own width.
inline int32_t Saturated(int32_t a, int32_t b, bool sum) {
  const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  const uint32_t r = sum ? ua + ub : ua - ub;
  // Overflow: the operands' signs allow it and the result's sign is wrong.
  const uint32_t wrong = sum ? ~(ua ^ ub) & (ua ^ r) : (ua ^ ub) & (ua ^ r);
  const uint32_t saturated = (ua >> 31) ? 0x80000000u : 0x7FFFFFFFu;
  return static_cast<int32_t>((wrong >> 31) ? saturated : r);
}

template <class T>
inline T SaturatedSmall(T a, T b, bool sum) {
  constexpr int32_t low = std::is_same_v<T, uint8_t> ? 0 : -32768;
  constexpr int32_t high = std::is_same_v<T, uint8_t> ? 255 : 32767;
  int32_t x = sum ? int32_t{a} + b : int32_t{a} - b;
  x = x > high ? high : x;
  x = x < low ? low : x;
  return static_cast<T>(x);
}

template <class T>
bool AllSameInt(const T* a, const T* b, const T* out0, const T* out1, const T* out2, size_t n,
                bool sum) {
  uint32_t bad = 0;
  if constexpr (std::is_same_v<T, int32_t>) {
    for (size_t i = 0; i < n; ++i)
      bad |= static_cast<uint32_t>((out0[i] ^ a[i]) | (out1[i] ^ b[i]) |
                                   (out2[i] ^ Saturated(a[i], b[i], sum)));
  } else {
    for (size_t i = 0; i < n; ++i)
      bad |= static_cast<uint32_t>((out0[i] ^ a[i]) | (out1[i] ^ b[i]) |
                                   (out2[i] ^ SaturatedSmall(a[i], b[i], sum)));
  }
  return bad == 0;
}

// Bit for bit, or a NaN where a NaN is expected.
template <class T>
bool AllSameFloat(const T* a, const T* b, const T* out0, const T* out1, const T* out2, size_t n,
                  bool sum) {
  using U = typename Bits<T>::type;
  auto wrong = [](U got, U expected) -> U {
    const bool nans = (expected & Bits<T>::kAbs) > Bits<T>::kInf && (got & Bits<T>::kAbs) > Bits<T>::kInf;
    return nans ? U(0) : got ^ expected;
  };
  U bad = 0;
  for (size_t i = 0; i < n; ++i) {
    const T mixed = sum ? a[i] + b[i] : a[i] - b[i];
    bad |= wrong(BitsOf<U>(out0[i]), BitsOf<U>(a[i])) | wrong(BitsOf<U>(out1[i]), BitsOf<U>(b[i])) |
           wrong(BitsOf<U>(out2[i]), BitsOf<U>(mixed));
  }
  return bad == 0;
}

// ------------------------------------------------------------ frames

template <class T>
void Gather(const T* interleaved, size_t channels, size_t c, T* out, size_t n) {
  if (channels == 1) {
    std::memcpy(out, interleaved, n * sizeof(T));
  } else if (channels == 2) {
    for (size_t i = 0; i < n; ++i) out[i] = interleaved[2 * i + c];
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = interleaved[i * channels + c];
  }
}

template <class T>
void Scatter(const T* in, size_t channels, size_t c, T* interleaved, size_t n) {
  if (channels == 1) {
    std::memcpy(interleaved, in, n * sizeof(T));
  } else if (channels == 2) {
    for (size_t i = 0; i < n; ++i) interleaved[2 * i + c] = in[i];
  } else {
    for (size_t i = 0; i < n; ++i) interleaved[i * channels + c] = in[i];
  }
}

// ------------------------------------------------------------ file bytes

template <class U>
void Swapped(const uint8_t* bytes, U* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    U v;
    std::memcpy(&v, bytes + i * sizeof(U), sizeof v);
    if constexpr (sizeof(U) == 2) v = static_cast<U>(__builtin_bswap16(v));
    if constexpr (sizeof(U) == 4) v = __builtin_bswap32(v);
    if constexpr (sizeof(U) == 8) v = __builtin_bswap64(v);
    std::memcpy(out + i, &v, sizeof v);
  }
}

void FromBytes(const uint8_t* bytes, SampleBytes layout, bool swap, void* out, size_t n) {
  switch (layout) {
    case SampleBytes::kS24: {
      auto* to = static_cast<int32_t*>(out);
      if (swap) {
        for (size_t i = 0; i < n; ++i) {
          const uint8_t* p = bytes + 3 * i;
          to[i] = static_cast<int32_t>(uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 |
                                       uint32_t{p[0]} << 24);
        }
      } else {
        size_t i = 0;
#if defined(__SSSE3__)
        // Four samples per shuffle: each one's bytes to the top of its word.
        // A load takes 16 bytes, 4 beyond the four samples.
        const __m128i order = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
        for (; i + 6 <= n; i += 4) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 3 * i));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_shuffle_epi8(v, order));
        }
#endif
        for (; i < n; ++i) {
          const uint8_t* p = bytes + 3 * i;
          to[i] = static_cast<int32_t>(uint32_t{p[0]} << 8 | uint32_t{p[1]} << 16 |
                                       uint32_t{p[2]} << 24);
        }
      }
      return;
    }
    case SampleBytes::kU8:
      std::memcpy(out, bytes, n);
      return;
    case SampleBytes::kS16:
      if (swap) return Swapped(bytes, static_cast<uint16_t*>(out), n);
      break;
    case SampleBytes::kS32:
    case SampleBytes::kF32:
      if (swap) return Swapped(bytes, static_cast<uint32_t*>(out), n);
      break;
    case SampleBytes::kF64:
      if (swap) return Swapped(bytes, static_cast<uint64_t*>(out), n);
      break;
  }
  std::memcpy(out, bytes, n * BytesPerSample(layout));
}

void ToBytes(const void* in, SampleBytes layout, bool swap, uint8_t* bytes, size_t n) {
  switch (layout) {
    case SampleBytes::kS24: {
      const auto* from = static_cast<const int32_t*>(in);
      const int first = swap ? 2 : 0, last = swap ? 0 : 2;
      size_t i = 0;
#if defined(__SSSE3__)
      if (!swap) {
        // Four samples per shuffle: the top three bytes of each word, packed.
        // A store writes 16 bytes, 4 beyond the four samples, which the next
        // store (or the loop after) writes again.
        const __m128i order = _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
        for (; i + 6 <= n; i += 4) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 3 * i), _mm_shuffle_epi8(v, order));
        }
      }
#endif
      for (; i < n; ++i) {
        const uint32_t v = static_cast<uint32_t>(from[i]);
        uint8_t* p = bytes + 3 * i;
        p[first] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v >> 16);
        p[last] = static_cast<uint8_t>(v >> 24);
      }
      return;
    }
    case SampleBytes::kU8:
      std::memcpy(bytes, in, n);
      return;
    case SampleBytes::kS16:
      if (swap) return Swapped(static_cast<const uint8_t*>(in), reinterpret_cast<uint16_t*>(bytes), n);
      break;
    case SampleBytes::kS32:
    case SampleBytes::kF32:
      if (swap) return Swapped(static_cast<const uint8_t*>(in), reinterpret_cast<uint32_t*>(bytes), n);
      break;
    case SampleBytes::kF64:
      if (swap) return Swapped(static_cast<const uint8_t*>(in), reinterpret_cast<uint64_t*>(bytes), n);
      break;
  }
  std::memcpy(bytes, in, n * BytesPerSample(layout));
}

template <class T, class F, class S>
constexpr TypeKernels<T> Entries(F figures, S allSame) {
  return TypeKernels<T>{figures, allSame, Gather<T>, Scatter<T>};
}

}  // namespace

// In filter_kernels_body.h.
void Fir(const double* x, const double* taps, size_t count, double* y, size_t n);
void Phased(const double* rows, size_t count, const PhasedFrame* frames, size_t n,
            const double* const* x, size_t channels, double* const* y);

extern const KernelTable kTable;
const KernelTable kTable = {
    FXHOST_KERNEL_NAME,
    Entries<uint8_t>(FiguresSmall<uint8_t>, AllSameInt<uint8_t>),
    Entries<int16_t>(FiguresSmall<int16_t>, AllSameInt<int16_t>),
    Entries<int32_t>(FiguresS32, AllSameInt<int32_t>),
    Entries<float>(FiguresFloat<float>, AllSameFloat<float>),
    Entries<double>(FiguresFloat<double>, AllSameFloat<double>),
    FromBytes,
    ToBytes,
    Fir,
    Phased,
};

}  // namespace FXHOST_KERNEL_NS
}  // namespace fxhost
