// The per-sample kernels of process (process/kernels) against the plain
// definitions in kernels_reference.h, on every instruction set this
// processor runs, and NullStats, which adds their figures up block by
// block, against the same definitions over a whole stretch.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernels_reference.h"
#include "process/figures/null_stats.h"
#include "process/files/audio_files.h"
#include "process/kernels/block_kernels.h"

namespace fxhost {
namespace {

// Values where a kernel goes wrong first: the limits, saturation, zero of
// both signs, NaNs of other payloads, infinities, beyond full scale.
template <class T>
std::vector<T> EdgeValues() {
  // 0 and 255 are the two values the definition counts as full scale, with 1 and 254 just inside
  // them. 128 is silence in unsigned 8-bit audio, so 127 to 129 cross the sign change.
  if constexpr (std::is_same_v<T, uint8_t>) {
    return {0, 1, 127, 128, 129, 254, 255};
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return {INT16_MIN, INT16_MIN + 1, -1, 0, 1, INT16_MAX - 1, INT16_MAX};
  } else if constexpr (std::is_same_v<T, int32_t>) {
    // 0x7FFFFF00 is the highest 24-bit sample in its left-justified form and 0x7FFFFE00 the one
    // below it. A full-scale limit of 0x7FFFFF00 counts the first and not the second, while a
    // limit of INT32_MAX counts neither.
    return {INT32_MIN,  INT32_MIN + 1, -256,      -1, 0, 1, 256, 0x7FFFFE00, 0x7FFFFF00,
            0x7FFFFFFF, 0x40000000,   -0x40000000};
  } else {
    using L = std::numeric_limits<T>;
    T otherNan;  // a quiet NaN with a payload, and another sign
    // The patterns are copied in as bytes because a NaN's payload has no literal. The lowest byte
    // comes first, so they give the intended NaN only on a little-endian machine.
    if constexpr (sizeof(T) == 4)
      std::memcpy(&otherNan, "\x01\x00\xC0\xFF", sizeof otherNan);
    else
      std::memcpy(&otherNan, "\x01\x02\x03\x04\x05\x06\xF8\xFF", sizeof otherNan);
    // T(1) and -T(1) are not counted as full scale in floating point, but 1.5 and -2.25 are, since
    // the definition asks for more than 1. -0 against +0 differs in its bytes with a difference of
    // 0, so it sets differ and leaves largest alone.
    return {T(0),        -T(0),       T(1),   -T(1),  T(1.5), -T(2.25), L::infinity(),
            -L::infinity(), L::quiet_NaN(), otherNan, L::denorm_min(), L::max(), T(1e-30)};
  }
}

// n samples: mostly random, one in five an edge value.
template <class T>
std::vector<T> Samples(size_t n, uint32_t seed) {
  // The seed fixes the sequence, so a failure comes back on the next run with the same build.
  std::mt19937 random(seed);
  const std::vector<T> edges = EdgeValues<T>();
  std::vector<T> v(n);
  for (auto& x : v) {
    if (random() % 5 == 0) {
      x = edges[random() % edges.size()];
    } else if constexpr (std::is_floating_point_v<T>) {
      // A sixth of this range lies beyond full scale (0.4 of 2.4), so the full-scale count is
      // reached by ordinary values as well as by the edge values.
      x = static_cast<T>(std::uniform_real_distribution<double>(-1.2, 1.2)(random));
    } else {
      x = static_cast<T>(random());
    }
  }
  return v;
}

// Three signals of one type: IN0, IN1 equal to it except in some samples,
// and output 2 as the plug-in gives it.
template <class T>
struct Signals {
  // The order of declaration matters: members are initialised in it, and b is copied from a.
  std::vector<T> a, b, out;
  Signals(size_t n, uint32_t seed, bool sum) : a(Samples<T>(n, seed)), b(a), out(n) {
    // Samples 1, 4, 7 and so on of IN1 come from a second sequence. Two of every three stay equal,
    // so a kernel has to find differences among matching neighbours. A signal of one sample has no
    // difference at all.
    const std::vector<T> other = Samples<T>(n, seed + 1);
    for (size_t i = 0; i < n; ++i)
      if (i % 3 == 1) b[i] = other[i];
    // This runs after b has its final values, because output 2 is computed from them.
    for (size_t i = 0; i < n; ++i) out[i] = Mixed(a[i], b[i], sum);
  }
};

// How far a kernel's sum may be from the definition's, relative to it. The
// kernels' integer sums are exact, as the definition's are for 8 and 16
// bits; for 32 bits the definition's long double rounds once its sum passes
// 4, the kernels' at most once per stretch. Floating-point sums run in
// double lanes.
template <class T>
long double SumTolerance() {
  if constexpr (std::is_floating_point_v<T>) return 1e-13L;
  if constexpr (std::is_same_v<T, int32_t>) return 1e-15L;
  // Zero makes ExpectSameNumber ask for exact equality.
  return 0;
}

// Compares one sum with the definition's, relative to the definition's size: at a tolerance of
// 1e-13, a sum of 1000 may be off by 1e-10. A wanted sum of 0, as from no samples, leaves no
// margin.
void ExpectSameNumber(long double want, long double got, long double tolerance,
                      const std::string& what) {
  // NaN and infinity need branches of their own. A NaN compares unequal even to itself, and
  // infinity minus infinity is a NaN, which would fail the test below although both sides agree.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what;
  } else if (tolerance == 0 || std::isinf(want)) {
    EXPECT_EQ(want, got) << what;
  } else {
    EXPECT_LE(std::fabs(want - got), tolerance * std::fabs(want)) << what << ": " << static_cast<double>(want)
                                                                   << " against " << static_cast<double>(got);
  }
}

// Only the two sums get a tolerance. The peak and the largest difference are each taken from a
// single sample, so no rounding builds up in them, and the counts are whole numbers.
void ExpectFigures(const StretchFigures& want, const StretchFigures& got, long double tolerance,
                   const std::string& what) {
  ExpectSameNumber(want.sumSquares, got.sumSquares, tolerance, what + " sumSquares");
  ExpectSameNumber(want.in0SumSquares, got.in0SumSquares, tolerance, what + " in0SumSquares");
  EXPECT_EQ(want.peak, got.peak) << what;
  EXPECT_EQ(want.samples, got.samples) << what;
  EXPECT_EQ(want.nans, got.nans) << what;
  EXPECT_EQ(want.fullScale, got.fullScale) << what;
  EXPECT_EQ(want.differ, got.differ) << what;
  EXPECT_EQ(want.largest, got.largest) << what;
}

// Bit for bit: every instruction set rounds alike.
bool Identical(const StretchFigures& x, const StretchFigures& y) {
  // Plain == would report two NaN sums as different, so a NaN on both sides is accepted first.
  auto same = [](long double p, long double q) {
    return (std::isnan(p) && std::isnan(q)) || p == q;
  };
  return same(x.sumSquares, y.sumSquares) && same(x.in0SumSquares, y.in0SumSquares) &&
         x.peak == y.peak && x.samples == y.samples && x.nans == y.nans &&
         x.fullScale == y.fullScale && x.differ == y.differ && x.largest == y.largest;
}

// 0 checks that empty input leaves the figures as they start. 15, 16 and 17 lie around a power of
// two, and the odd lengths leave samples over after a loop that takes several at a time.
const size_t kLengths[] = {0, 1, 15, 16, 17, 33, 1000, 4099};

template <class T>
class KernelTypes : public ::testing::Test {};
using Types = ::testing::Types<uint8_t, int16_t, int32_t, float, double>;
// Each typed test below runs once per type. int32_t stands for both 24-bit and 32-bit samples,
// which share an element type and differ in their full-scale limit.
TYPED_TEST_SUITE(KernelTypes, Types);

// Checks each table twice: against the definition within the tolerance, then against the first
// table exactly. The second check catches two instruction sets that both round acceptably but not
// alike.
TYPED_TEST(KernelTypes, FiguresMatchTheDefinitionOnEveryInstructionSet) {
  using T = TypeParam;
  const std::vector<const KernelTable*> tables = SupportedKernelTables();
  // The two limits are the 24-bit and the 32-bit maximum. Only int32_t uses them: a sample of
  // 0x7FFFFF00 is at full scale under the first and not under the second.
  for (const int32_t top : {0x7FFFFF00, INT32_MAX})
    for (const bool sum : {false, true})
      for (const size_t n : kLengths) {
        const Signals<T> s(n, static_cast<uint32_t>(n) + 7, sum);
        // The last argument is !sum: IN0 and IN1 are compared only when output 2 is their
        // difference. For a sum, differ stays false and largest stays 0 even though the inputs
        // differ.
        const StretchFigures want =
            kernelref::Figures(s.a.data(), s.b.data(), s.out.data(), n, top, !sum);
        StretchFigures first;
        for (const KernelTable* table : tables) {
          const std::string what = std::string(table->name) + " n=" + std::to_string(n) +
                                   (sum ? " sum" : " difference") + " top=" + std::to_string(top);
          StretchFigures got;
          KernelsFor<T>(*table).figures(s.a.data(), s.b.data(), s.out.data(), n, top, !sum, &got);
          ExpectFigures(want, got, SumTolerance<T>(), what);
          // The first table's figures are kept as the yardstick for the tables after it.
          if (table == tables.front())
            first = got;
          else
            EXPECT_TRUE(Identical(first, got)) << what << " differs from " << tables.front()->name;
        }
      }
}

// Spoils one sample of one output at a time and asks that the kernel's verdict equal the
// definition's. The verdict is not simply taken to be false, because a changed NaN may still be a
// NaN and so still match.
TYPED_TEST(KernelTypes, AllSameFindsEveryWrongSampleOfEveryOutput) {
  using T = TypeParam;
  for (const KernelTable* table : SupportedKernelTables()) {
    const TypeKernels<T>& k = KernelsFor<T>(*table);
    for (const bool sum : {false, true})
      for (const size_t n : {size_t{1}, size_t{17}, size_t{1000}}) {
        const Signals<T> s(n, 99, sum);
        std::vector<T> outs[3] = {s.a, s.b, s.out};
        const std::string what = std::string(table->name) + " n=" + std::to_string(n);
        // The unspoiled outputs must pass the definition first; otherwise the comparisons below
        // would prove nothing.
        ASSERT_TRUE(kernelref::AllSame(s.a.data(), s.b.data(), outs[0].data(), outs[1].data(),
                                       outs[2].data(), n, sum));
        EXPECT_TRUE(k.allSame(s.a.data(), s.b.data(), outs[0].data(), outs[1].data(),
                              outs[2].data(), n, sum))
            << what;
        // The places are the first, middle and last sample: 0, 8 and 16 for n = 17, and 0 three
        // times for n = 1. The last one falls among the samples left over by a wide loop.
        for (int pin = 0; pin < 3; ++pin)
          for (const size_t at : {size_t{0}, n / 2, n - 1}) {
            const T kept = outs[pin][at];
            // One bit off: the lowest of the sample, which -0 and +0 differ in
            // the highest of.
            uint64_t bits = 0;
            // The sample fills the low bytes of a zeroed 64-bit word, on a little-endian machine,
            // so one expression can flip a bit in any of the types.
            std::memcpy(&bits, &kept, sizeof kept);
            // Output 1 has its top bit flipped and the others their lowest. For int16_t the top
            // bit is 15, so 1 becomes -32767; for a float it is the sign, so +0 becomes -0.
            bits ^= pin == 1 ? uint64_t{1} << (8 * sizeof(T) - 1) : 1;
            std::memcpy(&outs[pin][at], &bits, sizeof kept);
            const bool want = kernelref::AllSame(s.a.data(), s.b.data(), outs[0].data(),
                                                 outs[1].data(), outs[2].data(), n, sum);
            EXPECT_EQ(want, k.allSame(s.a.data(), s.b.data(), outs[0].data(), outs[1].data(),
                                      outs[2].data(), n, sum))
                << what << " pin " << pin << " at " << at;
            // The sample is put back so that the next round again has exactly one wrong.
            outs[pin][at] = kept;
          }
      }
  }
}

// The saturation and NaN rules of the check, one case at a time.
TEST(KernelCheck, SaturationAndNans) {
  struct IntCase {
    int32_t a, b;
    bool sum;
  };
  // Most cases leave the 32-bit range. Two do not, and catch shortcuts: INT32_MIN - INT32_MIN is
  // 0, though INT32_MIN cannot be negated, and -1 - INT32_MAX is exactly INT32_MIN, with nothing
  // to saturate. 5 - 7 is the ordinary case.
  const IntCase cases[] = {{INT32_MIN, 1, false},  {INT32_MAX, -1, false}, {INT32_MAX, 1, true},
                           {INT32_MIN, -1, true},  {INT32_MIN, INT32_MIN, false},
                           {INT32_MIN, INT32_MAX, false}, {-1, INT32_MAX, false},
                           {INT32_MAX, INT32_MAX, true}, {5, 7, false}};
  for (const KernelTable* table : SupportedKernelTables())
    for (const IntCase& c : cases) {
      const int32_t expected = Mixed(c.a, c.b, c.sum);
      // Each case is tried with the right result, with one a single bit off, and with the opposite
      // operation's: for 5 - 7 these are -2, -1 and 12.
      for (const int32_t got : {expected, expected ^ 1, Mixed(c.a, c.b, !c.sum)}) {
        // The inputs themselves are passed as outputs 0 and 1, so those match and output 2 alone
        // decides the verdict.
        const bool want = kernelref::AllSame(&c.a, &c.b, &c.a, &c.b, &got, 1, c.sum);
        EXPECT_EQ(want, table->s32.allSame(&c.a, &c.b, &c.a, &c.b, &got, 1, c.sum))
            << table->name << " " << c.a << (c.sum ? " + " : " - ") << c.b << " gave " << got;
      }
    }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  float otherNan;
  std::memcpy(&otherNan, "\x01\x00\xC0\xFF", 4);
  const float inf = std::numeric_limits<float>::infinity();
  // Here the verdict is written out by hand in `same` and not taken from the definition, so these
  // rules hold independently of it.
  struct FloatCase {
    float a, b, got;
    bool same;
  };
  // inf - inf is a NaN, any NaN is taken for it; -0 is not +0.
  const FloatCase floats[] = {{inf, inf, otherNan, true}, {nan, 1, otherNan, true},
                              {inf, inf, 0, false},       {1, 1, -0.0f, false},
                              {1, 1, 0, true},            {1, 2, -1, true}};
  for (const KernelTable* table : SupportedKernelTables())
    for (const FloatCase& c : floats)
      EXPECT_EQ(c.same, table->f32.allSame(&c.a, &c.b, &c.a, &c.b, &c.got, 1, false))
          << table->name << " " << c.a << " - " << c.b << " gave " << c.got;
}

// Takes each channel out of interleaved frames and puts it back into an empty buffer. Samples are
// compared as bytes, since a NaN is not equal to itself and -0 equals +0.
TYPED_TEST(KernelTypes, GatherAndScatterMoveOneChannel) {
  using T = TypeParam;
  for (const KernelTable* table : SupportedKernelTables())
    for (const size_t channels : {1, 2, 3, 8}) {
      const size_t n = 37;
      const std::vector<T> frames = Samples<T>(n * channels, 5);
      std::vector<T> rebuilt(n * channels);
      for (size_t c = 0; c < channels; ++c) {
        std::vector<T> one(n);
        KernelsFor<T>(*table).gather(frames.data(), channels, c, one.data(), n);
        for (size_t i = 0; i < n; ++i)
          ASSERT_EQ(0, std::memcmp(&one[i], &frames[i * channels + c], sizeof(T)))
              << table->name << " channels " << channels << " channel " << c << " frame " << i;
        // The channels go into the same buffer one after another, so a scatter that touched a
        // neighbouring channel would show in the comparison after the loop.
        KernelsFor<T>(*table).scatter(one.data(), channels, c, rebuilt.data(), n);
      }
      EXPECT_EQ(0, std::memcmp(frames.data(), rebuilt.data(), frames.size() * sizeof(T)))
          << table->name << " channels " << channels;
    }
}

// Checks toBytes against the definition's bytes, then fromBytes by reading them back. The caller
// must pair the layout with its element type: kS24 and kS32 both go with int32_t.
template <class T>
void ExpectBytes(SampleBytes layout, std::vector<T> values) {
  // The file form of a 24-bit sample has no room for the element's lowest byte. It is cleared
  // first, or the round trip could not return the same value: -1 becomes -256.
  if (layout == SampleBytes::kS24)
    for (auto& v : values) v = static_cast<T>(static_cast<uint32_t>(v) & 0xFFFFFF00u);
  for (const KernelTable* table : SupportedKernelTables())
    for (const bool swap : {false, true}) {
      // The expected bytes are the samples' own, end to end: 41 samples of 24 bits make 123 bytes.
      // Byte order is swapped within a sample and never across samples.
      std::vector<uint8_t> want;
      for (T v : values) {
        const std::vector<uint8_t> one = kernelref::Bytes(v, layout, swap);
        want.insert(want.end(), one.begin(), one.end());
      }
      std::vector<uint8_t> bytes(want.size());
      table->toBytes(values.data(), layout, swap, bytes.data(), values.size());
      EXPECT_EQ(want, bytes) << table->name << " layout " << static_cast<int>(layout) << " swap " << swap;
      std::vector<T> back(values.size());
      table->fromBytes(bytes.data(), layout, swap, back.data(), values.size());
      EXPECT_EQ(0, std::memcmp(values.data(), back.data(), values.size() * sizeof(T)))
          << table->name << " layout " << static_cast<int>(layout) << " swap " << swap;
    }
}

TEST(KernelBytes, EachLayoutInBothByteOrders) {
  ExpectBytes(SampleBytes::kU8, Samples<uint8_t>(41, 1));
  ExpectBytes(SampleBytes::kS16, Samples<int16_t>(41, 2));
  ExpectBytes(SampleBytes::kS24, Samples<int32_t>(41, 3));
  ExpectBytes(SampleBytes::kS32, Samples<int32_t>(41, 4));
  ExpectBytes(SampleBytes::kF32, Samples<float>(41, 5));
  ExpectBytes(SampleBytes::kF64, Samples<double>(41, 6));
}

// A 24-bit sample's bytes land in the top of its element: 0x123456 is
// 0x12345600, and its sign is the top byte's.
TEST(KernelBytes, TwentyFourBitsLeftJustified) {
  // Lowest byte first: 56 34 12 is 0x123456, and 00 00 80 is 0x800000, the most negative 24-bit
  // value, which becomes INT32_MIN once moved up by a byte.
  const uint8_t little[] = {0x56, 0x34, 0x12, 0x00, 0x00, 0x80};
  int32_t got[2];
  Kernels().fromBytes(little, SampleBytes::kS24, false, got, 2);
  EXPECT_EQ(0x12345600, got[0]);
  EXPECT_EQ(INT32_MIN, got[1]);
  const uint8_t big[] = {0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF};
  Kernels().fromBytes(big, SampleBytes::kS24, true, got, 2);
  EXPECT_EQ(0x12345600, got[0]);
  // FF FF FF is -1 in 24 bits. In the top three bytes of the element, with the lowest byte zero,
  // it reads 0xFFFFFF00, or -256.
  EXPECT_EQ(-256, got[1]);
}

// The filter loops of --match: each output the sum of its taps, within the
// rounding of double sums of 256 terms of either sign.
TEST(KernelFilters, FirAndPhasedSumTheirTaps) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (const size_t count : {size_t{1}, size_t{7}, size_t{256}})
    for (const size_t n : {size_t{1}, size_t{63}, size_t{64}, size_t{200}}) {
      // The sizes cover the furthest reads. Fir ends at x[n + count - 2], and a phased frame
      // starting at 39 ends at x[count + 38]. There are three rows because a frame in row 1 also
      // reads row 2.
      std::vector<double> x(n + count + 40), taps(count), rows(3 * count);
      for (auto& v : x) v = unit(random);
      for (auto& v : taps) v = unit(random);
      for (auto& v : rows) v = unit(random);
      const std::vector<double> want = kernelref::Fir(x, taps, n);
      std::vector<fxhost::PhasedFrame> frames(n);
      // Each frame has a row of 0 or 1, a weight from 0 to 1 and a start below 40. The weight
      // blends two rows tap by tap: at 0.25, taps of 0.4 and 0.8 give 0.5.
      for (size_t l = 0; l < n; ++l) frames[l] = {l % 2, unit(random) * 0.5 + 0.5, l % 40};
      for (const KernelTable* table : SupportedKernelTables()) {
        const std::string what = std::string(table->name) + " taps " + std::to_string(count) +
                                 " n " + std::to_string(n);
        std::vector<double> y(n);
        table->fir(x.data(), taps.data(), count, y.data(), n);
        // The margin is absolute: terms of either sign can cancel to a sum near zero, where a
        // relative margin would allow almost nothing.
        for (size_t l = 0; l < n; ++l) EXPECT_NEAR(want[l], y[l], 1e-13) << what << " at " << l;
        // Two signals: the second the first backwards.
        std::vector<double> reversed(x.rbegin(), x.rend());
        // Both signals go through one call with the same frames. As their contents differ, reading
        // or writing the wrong one of the two would show.
        const double* from[2] = {x.data(), reversed.data()};
        std::vector<double> y0(n), y1(n);
        double* to[2] = {y0.data(), y1.data()};
        table->phased(rows.data(), count, frames.data(), n, from, 2, to);
        for (size_t l = 0; l < n; ++l) {
          EXPECT_NEAR(kernelref::Phased(rows, count, frames[l], x), y0[l], 1e-13) << what << " at " << l;
          EXPECT_NEAR(kernelref::Phased(rows, count, frames[l], reversed), y1[l], 1e-13)
              << what << " at " << l;
        }
      }
    }
}

// InputFile reads the samples of the formats it runs as bytes through the
// kernels: as float and double they are libsndfile's own conversion, bit for
// bit, in both byte orders, read in pieces that cross its stages.
TEST(KernelBytes, FilesReadAsLibsndfileConvertsThem) {
  // The random number in the name keeps runs at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("fxhost-kernels-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir);
  // WAV holds its samples little-endian and AIFF big-endian, so the list covers reading with and
  // without a swap.
  const int formats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_U8,  SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                         SF_FORMAT_WAV | SF_FORMAT_PCM_24,  SF_FORMAT_WAV | SF_FORMAT_PCM_32,
                         SF_FORMAT_WAV | SF_FORMAT_FLOAT,   SF_FORMAT_WAV | SF_FORMAT_DOUBLE,
                         SF_FORMAT_AIFF | SF_FORMAT_PCM_16, SF_FORMAT_AIFF | SF_FORMAT_PCM_24,
                         SF_FORMAT_AIFF | SF_FORMAT_PCM_32, SF_FORMAT_AIFF | SF_FORMAT_FLOAT};
  const int64_t frames = 300000;  // more than a MiB of 24-bit stereo
  const std::vector<double> samples = [] {
    std::vector<double> v = std::vector<double>(static_cast<size_t>(frames) * 2);
    std::mt19937 random(3);
    for (auto& x : v) x = std::uniform_real_distribution<double>(-1.0, 1.0)(random);
    return v;
  }();
  for (const int format : formats) {
    const std::string path = (dir / ("f" + std::to_string(format) + ".snd")).string();
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_double(file, samples.data(), frames);
    sf_close(file);
    // The argument's value is unused; only its type matters, and it selects float or double for
    // both readers.
    auto check = [&](auto zero) {
      using T = decltype(zero);
      SF_INFO readInfo{};
      SNDFILE* plain = sf_open(path.c_str(), SFM_READ, &readInfo);
      ASSERT_NE(plain, nullptr);
      // The expected samples are read back from the file and not taken from the doubles written,
      // so the rounding to the file's format is the same on both sides.
      std::vector<T> want(samples.size());
      if constexpr (std::is_same_v<T, float>)
        sf_readf_float(plain, want.data(), frames);
      else
        sf_readf_double(plain, want.data(), frames);
      sf_close(plain);
      InputFile input(path);
      std::vector<T> got(samples.size());
      const SampleType type = std::is_same_v<T, float> ? SampleType::kF32 : SampleType::kF64;
      // The pieces grow as 1, 8, 43, 218 and so on up to 136,718 frames, and the ninth is cut to
      // the 129,108 left. Starts and lengths therefore fall on uneven places in the file.
      for (int64_t done = 0, piece = 1; done < frames; piece = piece * 5 + 3) {
        const int64_t n = std::min(piece, frames - done);
        input.Read(got.data() + done * 2, n, type);
        done += n;
      }
      EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(T)))
          << "format 0x" << std::hex << format << (std::is_same_v<T, float> ? " as float" : " as double");
    };
    check(0.0f);
    check(0.0);
  }
  std::filesystem::remove_all(dir);
}

// NullStats adds the kernels' figures block by block: over a restricted
// stretch, its sums, peak and counts are the definition's over the same
// samples, and its first difference is the exact frame, in whichever block.
TYPED_TEST(KernelTypes, NullStatsAddsBlocksUpToTheWholeStretch) {
  using T = TypeParam;
  const size_t n = 5000;
  // int32_t runs as kS24, which goes with the limit of 0x7FFFFF00 given to the definition below.
  // The two have to be changed together.
  const SampleType type = std::is_same_v<T, uint8_t>   ? SampleType::kU8
                          : std::is_same_v<T, int16_t> ? SampleType::kS16
                          : std::is_same_v<T, int32_t> ? SampleType::kS24
                          : std::is_same_v<T, float>   ? SampleType::kF32
                                                       : SampleType::kF64;
  Signals<T> s(n, 3, false);
  // Identical up to frame 2345; then as made.
  for (size_t i = 0; i < 2345; ++i) s.b[i] = s.a[i];
  // Output 2 is made again because IN1 has just changed.
  for (size_t i = 0; i < n; ++i) s.out[i] = Mixed(s.a[i], s.b[i], false);
  // The stretch holds 4,100 samples, with the end not included. With blocks of 333, one runs from
  // 666 to 998 and another from 4662 to 4994, so both limits fall inside a block.
  const int64_t begin = 700, end = 4800;
  for (const size_t block : {size_t{1}, size_t{333}, size_t{4096}, n}) {
    NullStats stats(1, type, false);
    stats.Restrict(begin, end);
    for (size_t first = 0; first < n; first += block) {
      // The last block may be short: blocks of 333 leave 5 samples at 4995.
      const size_t count = std::min(block, n - first);
      stats.Add(0, s.a.data() + first, s.b.data() + first, s.out.data() + first,
                static_cast<int64_t>(count), static_cast<int64_t>(first));
    }
    const StretchFigures want = kernelref::Figures(s.a.data() + begin, s.b.data() + begin,
                                                   s.out.data() + begin, end - begin, 0x7FFFFF00, true);
    const ChannelStats& got = stats.channel(0);
    const std::string what = "block " + std::to_string(block);
    ExpectSameNumber(want.sumSquares, got.sumSquares, SumTolerance<T>(), what);
    ExpectSameNumber(want.in0SumSquares, got.in0SumSquares, SumTolerance<T>(), what);
    EXPECT_EQ(want.peak, got.peak) << what;
    EXPECT_EQ(want.samples, got.samples) << what;
    EXPECT_EQ(want.nans, got.nans) << what;
    EXPECT_EQ(want.fullScale, got.fullScale) << what;
    EXPECT_EQ(want.largest, got.largest) << what;
    // The search starts where the inputs may first differ. Frames 2345 and 2346 are still equal,
    // as Signals changes only those with remainder 1 by three, so 2347 is the first candidate. It
    // may have drawn the same value by chance, hence the loop.
    size_t firstDifference = 2345;
    while (std::memcmp(&s.a[firstDifference], &s.b[firstDifference], sizeof(T)) == 0)
      ++firstDifference;
    // The frame is counted from the start of the signal, not from the start of the stretch or of
    // the block.
    EXPECT_EQ(static_cast<int64_t>(firstDifference), got.firstDifference) << what;
  }
}

}  // namespace
}  // namespace fxhost
