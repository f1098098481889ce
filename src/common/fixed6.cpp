#include "common/fixed6.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/cnum.h"

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Below this magnitude the scaled value is an integer a double holds exactly,
// so the integer path below is exact.
constexpr double kExactScaledLimit = 9007199254740992.0;  // 2^53

char* WritePair(char* out, unsigned pair) {
  std::memcpy(out, kDigitPairs + 2 * pair, 2);
  return out + 2;
}

}  // namespace

char* FormatFixed6(char* out, float value) {
  const double x = value;
  if (!std::isfinite(x)) return out + std::snprintf(out, kMaxValueChars, "%f", x);
  // x has a 24-bit significand and 10^6 < 2^20, so x * 10^6 is exact in a
  // double; rounding it to an integer in the current rounding mode is then
  // exactly the rounding printf applies to the sixth decimal (ties to even).
  const double scaled = std::nearbyint(x * 1e6);
  if (!(std::fabs(scaled) < kExactScaledLimit)) {
    return std::to_chars(out, out + kMaxValueChars, x, std::chars_format::fixed, 6).ptr;
  }
  if (std::signbit(x)) *out++ = '-';
  const auto units = static_cast<std::uint64_t>(std::fabs(scaled));
  out = std::to_chars(out, out + 24, units / 1000000).ptr;
  *out++ = '.';
  const auto fraction = static_cast<unsigned>(units % 1000000);
  out = WritePair(out, fraction / 10000);
  out = WritePair(out, fraction / 100 % 100);
  return WritePair(out, fraction % 100);
}

float ReadBackFixed6(float value) {
  const double x = value;
  const double scaled = std::nearbyint(x * 1e6);
  if (std::fabs(scaled) < kExactScaledLimit) {
    // The text is |scaled| / 10^6 exactly; one division of two exact doubles
    // rounds correctly, as the reader's conversion of that text does.
    return static_cast<float>(std::copysign(std::fabs(scaled) / 1e6, x));
  }
  char text[kMaxValueChars];
  return CAtofRangeToFloat(text, FormatFixed6(text, value));
}
