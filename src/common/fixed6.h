#pragma once
// Numbers written as printf's "%f" writes them, without its cost: plessik's
// rows and corvane-norm's normalised rows are tens of millions of values, and
// corvane reads them back by the atof rules.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Room reserved per value: the longest "%f" text of a float is 47 characters
// (sign, 39 digits, point, 6 decimals), plus its separator.
inline constexpr std::size_t kMaxValueChars = 64;

// Writes `value` widened to double exactly as printf's "%f" does (six
// decimals, no exponent, "-0.000000" for negative zero, printf's texts for
// infinities and NaNs) and returns the end of the text. `out` needs room for
// kMaxValueChars characters; those after the text may be overwritten.
// Inline: the writers call it once per value of millions of rows.
inline char* FormatFixed6(char* out, float value);

// The float a data-file reader gets back from the text FormatFixed6 writes
// for `value`: the value rounded to six decimals, then to float.
float ReadBackFixed6(float value);

namespace fixed6_detail {

// Values whose scaled form (below) is not below this: the general path.
inline constexpr double kRoundingShift = 4503599627370496.0;  // 2^52

// FormatFixed6 of a value whose magnitude times 10^6 is not below 2^52
// (infinities and NaNs too).
char* FormatWide(char* out, double x);

// ".dddddd" for `fraction` below 10^6, in one store of eight bytes (the
// eighth is a '0' after the text). The digits come from one integer by
// lane arithmetic: two groups of four in 32-bit lanes, then four pairs in
// 16-bit lanes, then eight digits in bytes.
inline char* WriteFraction(char* out, std::uint32_t fraction) {
  const std::uint64_t v = std::uint64_t{fraction} * 100;  // eight digits, the last two 0
  const std::uint64_t quads = (v / 10000) | ((v % 10000) << 32);
  const std::uint64_t high_pairs = ((quads * 10486) >> 20) & 0x0000007F0000007FULL;  // quad / 100
  const std::uint64_t pairs = ((quads - high_pairs * 100) << 16) + high_pairs;
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;  // pair / 10
  const std::uint64_t digits = ((pairs - tens * 10) << 8) + tens;
  const std::uint64_t text = ((digits | 0x3030303030303030ULL) << 8) | '.';
  std::memcpy(out, &text, 8);
  return out + 7;
}

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The digits of the integer part; data values are mostly below a hundred.
char* WriteWholeAbove99(char* out, std::uint64_t whole);
inline char* WriteWhole(char* out, std::uint64_t whole) {
  if (whole < 10) {
    *out = static_cast<char>('0' + whole);
    return out + 1;
  }
  if (whole < 100) {
    std::memcpy(out, kDigitPairs + 2 * whole, 2);
    return out + 2;
  }
  return WriteWholeAbove99(out, whole);
}

}  // namespace fixed6_detail

inline char* FormatFixed6(char* out, float value) {
  using namespace fixed6_detail;
  const double x = value;
  // x has a 24-bit significand and 10^6 < 2^20, so x * 10^6 is exact in a
  // double; rounding it to an integer in the current rounding mode is then
  // exactly the rounding printf applies to the sixth decimal (ties to even).
  const double scaled = x * 1e6;
  if (!(std::fabs(scaled) < kRoundingShift)) return FormatWide(out, x);
  // Adding and removing 2^52 with the value's sign rounds a double below it
  // to an integer in the current rounding mode, as nearbyint does, without
  // the library call the baseline instruction set needs for that.
  const double shift = std::copysign(kRoundingShift, scaled);
  const double rounded = (scaled + shift) - shift;
  // The sign without a branch: it is as often one way as the other.
  *out = '-';
  out += std::signbit(x) ? 1 : 0;
  // Below 2^52, so the signed conversion (one instruction) is exact.
  const auto units = static_cast<std::uint64_t>(static_cast<std::int64_t>(std::fabs(rounded)));
  const std::uint64_t whole = units / 1000000;
  out = WriteWhole(out, whole);
  return WriteFraction(out, static_cast<std::uint32_t>(units - whole * 1000000));
}
