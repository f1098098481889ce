#pragma once
// The run's pseudo-random generator. Values lie in 0 to 32767, which the
// weight initialisation and the class draw depend on; the C library's rand
// has a far larger range here, so the program carries its own.
// One global state, like the C library's: seeding resets the sequence.

#include <cstdint>

inline constexpr int kRandomMax = 32767;

void SeedRandom(std::uint32_t seed);
// state = state * 214013 + 2531011 (mod 2^32); returns (state >> 16) & 0x7FFF.
int NextRandom();
