#pragma once
// The pseudo-random generator. Values lie in 0 to 32767, which the weight
// initialisation and the class draw depend on; the C library's rand has a far
// larger range here, so the program carries its own. Its state is a value the
// caller owns: each use seeds its own, so nothing is shared between runs.

#include <cstdint>

inline constexpr int kRandomMax = 32767;

struct Generator {
  std::uint32_t State = 1;
};

void SeedRandom(Generator& random, std::uint32_t seed);
// state = state * 214013 + 2531011 (mod 2^32); returns (state >> 16) & 0x7FFF.
int NextRandom(Generator& random);
