#include "common/fixed6.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

std::string Printf6(float value) {
  char text[128];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return text;
}

std::string Fast6(float value) {
  char text[kMaxValueChars + 1];
  char* end = FormatFixed6(text, value);
  return std::string(text, end);
}

TEST(FormatFixed6, MatchesPrintfOnEdgeValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float cases[] = {
      0.0f, -0.0f, 1.5f, -2.0f, 0.1f, -0.1f, 1e-9f, -1e-9f, 5e-7f, -5e-7f, 4.9999997e-7f,
      0.0078125f,   // x 10^6 = 7812.5 exactly: the tie goes to the even 7812
      0.0234375f,   // 23437.5 goes to 23438
      -0.0078125f, 123456.789f, 16777216.0f, 9007199254.0f, 9007199255.0f, 1e10f, -1e10f, 1e20f,
      4503599616.0f, -4503599616.0f,  // x 10^6 just below 2^52, the last exactly rounded in doubles
      4503600128.0f, -4503600128.0f,  // the next floats, just above it
      FLT_MAX, -FLT_MAX, FLT_MIN, 1.4e-45f, FLT_EPSILON, 999999.9999f, 0.9999995f, inf, -inf, nan, -nan,
  };
  for (float v : cases) EXPECT_EQ(Fast6(v), Printf6(v)) << v;
  EXPECT_EQ(Fast6(-0.0f), "-0.000000");
  EXPECT_EQ(Fast6(0.0078125f), "0.007812");
}

TEST(FormatFixed6, MatchesPrintfOnRandomFloats) {
  std::mt19937 bits(12345);
  for (int i = 0; i < 300000; ++i) {
    std::uint32_t pattern = bits();
    float v;
    std::memcpy(&v, &pattern, 4);
    if (i % 2 == 1) v = std::ldexp(static_cast<float>(pattern & 0xFFFFFF), static_cast<int>(bits() % 64) - 50);
    ASSERT_EQ(Fast6(v), Printf6(v)) << pattern;
  }
}

// Every 1021st float of either sign from 1e-7 to 2^24 (the magnitudes whose
// sixth decimal is rounded), and every odd multiple of 1/128 up to 1024 in
// size: x 10^6 is then an exact tie, which printf gives to the even neighbour.
TEST(FormatFixed6, MatchesPrintfOverTheDataRange) {
  std::uint32_t first, last;
  const float low = 1e-7f, high = 16777216.0f;
  std::memcpy(&first, &low, 4);
  std::memcpy(&last, &high, 4);
  for (std::uint32_t pattern = first; pattern <= last; pattern += 1021) {
    for (std::uint32_t sign : {0u, 0x80000000u}) {
      const std::uint32_t bits = pattern | sign;
      float v;
      std::memcpy(&v, &bits, 4);
      ASSERT_EQ(Fast6(v), Printf6(v)) << bits;
    }
  }
  for (int n = -131071; n <= 131071; n += 2) {
    const float v = static_cast<float>(n) / 128.0f;
    ASSERT_EQ(Fast6(v), Printf6(v)) << n;
  }
}

// What a reader of the written text gets: strtod of the "%f" text, to float.
float ReadBack(float value) { return static_cast<float>(std::strtod(Printf6(value).c_str(), nullptr)); }

TEST(ReadBackFixed6, IsTheFloatReadFromTheWrittenText) {
  std::mt19937 bits(777);
  for (int i = 0; i < 300000; ++i) {
    const std::uint32_t pattern = bits();
    float v = std::ldexp(static_cast<float>(pattern & 0xFFFFFF), static_cast<int>(bits() % 48) - 40);
    if (pattern & 0x80000000u) v = -v;
    const float got = ReadBackFixed6(v), expected = ReadBack(v);
    ASSERT_EQ(std::memcmp(&got, &expected, 4), 0) << v;
  }
  for (float v : {-0.0f, 4.9999997e-7f, -4e-7f, 0.0078125f, 1e20f, -FLT_MAX}) {
    const float got = ReadBackFixed6(v), expected = ReadBack(v);
    EXPECT_EQ(std::memcmp(&got, &expected, 4), 0) << v;
  }
}

}  // namespace
