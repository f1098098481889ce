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

// Adding and then removing this (with the value's sign) leaves a double
// below it rounded to an integer in the current rounding mode, as nearbyint
// does, without the library call the baseline instruction set needs for it.
constexpr double kRoundingShift = 4503599627370496.0;  // 2^52

char* WritePair(char* out, std::uint32_t pair) {
  std::memcpy(out, kDigitPairs + 2 * pair, 2);
  return out + 2;
}

// The digits of `whole` (the integer part): data values are mostly below a
// hundred, which need no general conversion.
char* WriteWhole(char* out, std::uint64_t whole) {
  if (whole < 10) {
    *out = static_cast<char>('0' + whole);
    return out + 1;
  }
  if (whole < 100) return WritePair(out, static_cast<std::uint32_t>(whole));
  return std::to_chars(out, out + 24, whole).ptr;
}

// The six decimals of `fraction` (below 10^6), with the point before them.
char* WriteFraction(char* out, std::uint32_t fraction) {
  const std::uint32_t high = fraction / 10000;
  const std::uint32_t rest = fraction - high * 10000;
  const std::uint32_t middle = rest / 100;
  *out = '.';
  WritePair(out + 1, high);
  WritePair(out + 3, middle);
  WritePair(out + 5, rest - middle * 100);
  return out + 7;
}

}  // namespace

char* FormatFixed6(char* out, float value) {
  const double x = value;
  // x has a 24-bit significand and 10^6 < 2^20, so x * 10^6 is exact in a
  // double; rounding it to an integer in the current rounding mode is then
  // exactly the rounding printf applies to the sixth decimal (ties to even).
  const double scaled = x * 1e6;
  if (!(std::fabs(scaled) < kRoundingShift)) {
    // Infinities and NaNs take printf's texts; the rest is exact from
    // to_chars, which rounds as printf does.
    if (!std::isfinite(x)) return out + std::snprintf(out, kMaxValueChars, "%f", x);
    return std::to_chars(out, out + kMaxValueChars, x, std::chars_format::fixed, 6).ptr;
  }
  const double shift = std::copysign(kRoundingShift, scaled);
  const double rounded = (scaled + shift) - shift;
  if (std::signbit(x)) *out++ = '-';
  // Below 2^52, so the signed conversion (one instruction) is exact.
  const auto units = static_cast<std::uint64_t>(static_cast<std::int64_t>(std::fabs(rounded)));
  const std::uint64_t whole = units / 1000000;
  out = WriteWhole(out, whole);
  return WriteFraction(out, static_cast<std::uint32_t>(units - whole * 1000000));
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
