#include "common/generator.h"

#include <gtest/gtest.h>

namespace {

// The initial weights of every network depend on this exact sequence.
TEST(Generator, FollowsTheFixedRecurrence) {
  SeedRandom(1);
  // state = 1 * 214013 + 2531011 = 2745024 -> 2745024 >> 16 = 41
  EXPECT_EQ(NextRandom(), 41);
  EXPECT_EQ(NextRandom(), 18467);
  EXPECT_EQ(NextRandom(), 6334);
  SeedRandom(666);
  int first = NextRandom();
  SeedRandom(666);
  EXPECT_EQ(NextRandom(), first);
}

TEST(Generator, StaysInRange) {
  SeedRandom(0xFFFFFFFFu);
  for (int i = 0; i < 100000; ++i) {
    int v = NextRandom();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, kRandomMax);
  }
}

}  // namespace
