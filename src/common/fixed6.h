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
// for `value`: the value rounded to six decimals, then to float. Inline:
// the norms of a table held compressed are applied to every value each
// time a window copies it.
inline float ReadBackFixed6(float value);

namespace fixed6_detail {

// Values whose scaled form (below) is not below this: the general path.
inline constexpr double kRoundingShift = 4503599627370496.0;  // 2^52

// FormatFixed6 of a value whose magnitude times 10^6 is not below 2^52
// (infinities and NaNs too).
char* FormatWide(char* out, double x);
// ReadBackFixed6 of such a value.
float ReadBackWide(float value);

// The eight decimal digits of `v` (below 10^8, leading zeros kept) as
// ASCII, the first in the lowest byte, by lane arithmetic: two groups of
// four in 32-bit lanes, then four pairs in 16-bit lanes, then one digit per
// byte.
inline std::uint64_t EightDigitsText(std::uint64_t v) {
  const std::uint64_t quads = (v / 10000) | ((v % 10000) << 32);
  const std::uint64_t high_pairs = ((quads * 10486) >> 20) & 0x0000007F0000007FULL;  // quad / 100
  const std::uint64_t pairs = ((quads - high_pairs * 100) << 16) + high_pairs;
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;  // pair / 10
  return (((pairs - tens * 10) << 8) + tens) | 0x3030303030303030ULL;
}

// The text of `units` millionths below 10^8 (values below 100, most data):
// one or two digits, the point and six decimals from one eight-digit text,
// in two stores.
inline char* WriteBelowHundred(char* out, std::uint64_t units) {
  const std::uint64_t digits = EightDigitsText(units);
  // The tens digit, kept only from 10 on (the next store overwrites it).
  *out = static_cast<char>(digits & 0xFF);
  out += units >= 10000000 ? 1 : 0;
  // The ones digit, the point, the six decimals.
  const std::uint64_t text = ((digits >> 8) & 0xFF) | (std::uint64_t{'.'} << 8) | (digits & ~0xFFFFULL);
  std::memcpy(out, &text, 8);
  return out + 8;
}

// The text of `units` millionths from 10^8 on: the integer part, then the
// point and the six decimals (one store of eight bytes, the last a '0'
// overwritten later).
char* WriteWhole(char* out, std::uint64_t whole);
inline char* WriteFromHundred(char* out, std::uint64_t units) {
  const std::uint64_t whole = units / 1000000;
  out = WriteWhole(out, whole);
  const std::uint64_t text = (EightDigitsText((units - whole * 1000000) * 100) << 8) | '.';
  std::memcpy(out, &text, 8);
  return out + 7;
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
  return units < 100000000 ? WriteBelowHundred(out, units) : WriteFromHundred(out, units);
}

inline float ReadBackFixed6(float value) {
  using namespace fixed6_detail;
  const double x = value;
  // Rounded as FormatFixed6 rounds it (x * 10^6 is exact); the text is then
  // |rounded| / 10^6 exactly, and one division of two exact doubles rounds
  // correctly, as the reader's conversion of that text does.
  const double scaled = std::fabs(x * 1e6);
  if (!(scaled < kRoundingShift)) return ReadBackWide(value);
  const double rounded = (scaled + kRoundingShift) - kRoundingShift;
  return static_cast<float>(std::copysign(rounded / 1e6, x));
}
