#include "common/generator.h"

void SeedRandom(Generator& random, std::uint32_t seed) { random.State = seed; }

int NextRandom(Generator& random) {
  random.State = random.State * 214013u + 2531011u;
  return static_cast<int>((random.State >> 16) & 0x7FFFu);
}
