// Numbers and noise that are the same on every build and platform: a 64-bit
// hash (splitmix64's finaliser) and, from it, noise made without the maths
// library, for the example signals and the tests that make their own.
#pragma once

#include <cstdint>

namespace fxhost_signals {

inline uint64_t Mix(uint64_t n) {
  n += 0x9E3779B97F4A7C15ull;
  n = (n ^ (n >> 30)) * 0xBF58476D1CE4E5B9ull;
  n = (n ^ (n >> 27)) * 0x94D049BB133111EBull;
  return n ^ (n >> 31);
}

// A number in [0, 1) for n.
inline double Unit(uint64_t n) {
  return static_cast<double>(Mix(n) >> 11) / 9007199254740992.0;
}

// Close to normal, mean 0 and RMS 1: the sum of 12 uniform numbers, less 6.
inline double Noise(uint64_t n) {
  double sum = 0.0;
  for (uint64_t k = 0; k < 12; ++k) sum += Unit(n * 12 + k + (1ull << 40));
  return sum - 6.0;
}

}  // namespace fxhost_signals
