#include "common/generator.h"

#include <gtest/gtest.h>

namespace {

// The initial weights of every network depend on this exact sequence.
TEST(Generator, FollowsTheFixedRecurrence) {
  Generator random;
  SeedRandom(random, 1);
  // state = 1 * 214013 + 2531011 = 2745024 -> 2745024 >> 16 = 41
  EXPECT_EQ(NextRandom(random), 41);
  EXPECT_EQ(NextRandom(random), 18467);
  EXPECT_EQ(NextRandom(random), 6334);
  SeedRandom(random, 666);
  int first = NextRandom(random);
  SeedRandom(random, 666);
  EXPECT_EQ(NextRandom(random), first);
}

TEST(Generator, StaysInRange) {
  Generator random;
  SeedRandom(random, 0xFFFFFFFFu);
  for (int i = 0; i < 100000; ++i) {
    int v = NextRandom(random);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, kRandomMax);
  }
}

}  // namespace
