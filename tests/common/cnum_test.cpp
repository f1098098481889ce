#include "common/cnum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The fast float conversion must agree with (float)atof for every form,
// including the ones it hands to the fallback.
TEST(CAtofRangeToFloat, AgreesWithAtofForEveryForm) {
  const char* cases[] = {
      "0",          "1.5",          "-2.000000",  "123.456789",  ".5",        "5.",
      "1e3",        "1E-3",         "-0",         "x",           "",          "-",
      " 7.25",      "\t-1",         "+3.5",       "0x1p3",       "0X10",      "2.5abc",
      "1e",         "1e+",          "inf",        "-Infinity",   "1e999",     "-1e-999",
      "3.4028235e38", "3.4028236e38", "1.00000005960464477539062500000001", "0.1",
      "1.4e-45",    "7e-46",        "  ",         "12,",
  };
  for (const char* text : cases) {
    float expected = static_cast<float>(std::atof(text));
    float got = CAtofRangeToFloat(text, text + std::strlen(text));
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got)) << text;
    } else {
      EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << '"' << text << "\" gave " << got << " not " << expected;
    }
  }
  const char* nan_text = "nan";
  EXPECT_TRUE(std::isnan(CAtofRangeToFloat(nan_text, nan_text + 3)));
}

// Double rounding: the text must round to double first, then to float, as
// (float)atof does, which can differ from rounding the text to float at once.
TEST(CAtofRangeToFloat, RoundsThroughDouble) {
  // 1 + 2^-24 + 2^-60: as double it rounds to 1 + 2^-24 (a float tie), which
  // then rounds to even (1.0); directly to float it would give 1 + 2^-23.
  const std::string text = "1.000000059604644776161251587";
  float expected = static_cast<float>(std::atof(text.c_str()));
  EXPECT_EQ(CAtofRangeToFloat(text.data(), text.data() + text.size()), expected);
}

TEST(CAtoi, FollowsAtoiAndSaturates) {
  struct Case {
    const char* text;
    long long expected;
  } cases[] = {
      {"42", 42},          {"2.0", 2},        {"  -7x", -7}, {"+5", 5}, {"abc", 0}, {"", 0},
      {"-", 0},            {"4096", 4096},    {"0", 0},
      {"99999999999999999999999", INT64_MAX}, {"-99999999999999999999999", INT64_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CAtoiRange(c.text, c.text + std::strlen(c.text)), c.expected) << c.text;
  }
  EXPECT_EQ(CAtoi("99999999999"), 2147483647);
  EXPECT_EQ(CAtoi("-99999999999"), -2147483647 - 1);
  EXPECT_EQ(CAtoi(" 12abc"), 12);
}

}  // namespace

namespace {

// A sweep over the decimal forms data files hold, against (float)atof.
TEST(CAtofRangeToFloat, AgreesWithAtofOnARandomSweep) {
  std::uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 11;
  };
  char text[64];
  for (int i = 0; i < 200000; ++i) {
    double magnitude = std::ldexp(static_cast<double>(next() % 1000000) / 1e6, static_cast<int>(next() % 60) - 30);
    if (next() % 2) magnitude = -magnitude;
    int decimals = static_cast<int>(next() % 18);
    int n = std::snprintf(text, sizeof text, "%.*f", decimals, magnitude);
    float expected = static_cast<float>(std::atof(text));
    float got = CAtofRangeToFloat(text, text + n);
    ASSERT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << text;
  }
}

}  // namespace
