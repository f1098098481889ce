#include "common/cnum.h"

#include "common/blank.h"

#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace {

std::int64_t Saturate(std::int64_t value, bool negative, bool overflow) {
  if (overflow) return negative ? INT64_MIN : INT64_MAX;
  return negative ? -value : value;
}

}  // namespace

std::int64_t CAtoiRange(const char* first, const char* last) {
  const char* p = first;
  while (p < last && IsBlank(*p)) ++p;
  bool negative = false;
  if (p < last && (*p == '+' || *p == '-')) negative = (*p++ == '-');
  std::int64_t value = 0;
  bool overflow = false;
  for (; p < last && *p >= '0' && *p <= '9'; ++p) {
    int digit = *p - '0';
    if (value > (INT64_MAX - digit) / 10) overflow = true;
    else value = value * 10 + digit;
  }
  return Saturate(value, negative, overflow);
}

int CAtoi(const char* text) {
  const char* end = text;
  while (*end) ++end;
  std::int64_t v = CAtoiRange(text, end);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

double CAtof(const char* text) { return std::strtod(text, nullptr); }

namespace {

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

}  // namespace

namespace {

constexpr std::uint64_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Eight bytes at once: how many of them, from the first, are ASCII digits,
// and their value. Data files are millions of such digits, and a byte loop
// costs several times more per digit.
inline int LeadingDigits(std::uint64_t word, std::uint64_t& value) {
  const std::uint64_t x = word ^ 0x3030303030303030ULL;  // a digit becomes 0..9
  // High bit of each byte set where that byte is 10 or more (no carries
  // cross bytes: a 7-bit value plus 0x76 stays below 0x100).
  const std::uint64_t not_digit = (((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7676767676767676ULL) | x) & 0x8080808080808080ULL;
  const int n = not_digit ? __builtin_ctzll(not_digit) / 8 : 8;
  if (n == 0) return 0;
  std::uint64_t v = n == 8 ? x : x << (8 * (8 - n));  // leading zero digits
  v = (v * 10) + (v >> 8);
  v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
       (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
      32;
  value = v & 0xFFFFFFFFULL;
  return n;
}

// Appends the digits at p to `mantissa` and returns where they end.
inline const char* ScanDigits(const char* p, const char* last, std::uint64_t& mantissa) {
  while (last - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    std::uint64_t value = 0;
    const int n = LeadingDigits(word, value);
    mantissa = mantissa * kPow10Int[n] + value;
    p += n;
    if (n < 8) return p;
  }
  unsigned d;
  while (p < last && (d = static_cast<unsigned char>(*p) - '0') < 10) {
    mantissa = mantissa * 10 + d;
    ++p;
  }
  return p;
}

}  // namespace

const char* ScanPlainDecimalToFloat(const char* p, const char* last, char delimiter, float& value) {
  const bool negative = p < last && *p == '-';
  p += negative;
  std::uint64_t mantissa = 0;
  const char* digits_start = p;
  p = ScanDigits(p, last, mantissa);
  std::ptrdiff_t digits = p - digits_start;
  std::ptrdiff_t decimals = 0;
  if (p < last && *p == '.') {
    const char* fraction_start = ++p;
    p = ScanDigits(p, last, mantissa);
    decimals = p - fraction_start;
    digits += decimals;
  }
  // Beyond 15 digits the mantissa may have wrapped; such text is refused here.
  if ((p < last && *p != delimiter) || digits == 0 || digits > 15) return nullptr;
  // The digits form an integer below 2^53 and the divisor is an exact power
  // of ten, so one division gives the correctly rounded double, as strtod.
  double v = static_cast<double>(mantissa) / kPow10[decimals];
  value = static_cast<float>(negative ? -v : v);
  return p;
}

float CAtofRangeToFloat(const char* first, const char* last) {
  float fast = 0.0f;
  if (ScanPlainDecimalToFloat(first, last, '\0', fast) == last) return fast;
  double value = 0.0;
  // from_chars gives the correctly rounded double for the plain forms
  // (digits, sign '-', point, exponent, inf, nan) as strtod does. Anything it
  // does not take whole (leading blanks, '+', hexadecimal, trailing text,
  // out-of-range values) goes to strtod itself, so the result is always
  // exactly atof's. Rounding to float goes through the double, like
  // (float)atof, not straight from the text.
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc() && ptr == last) return static_cast<float>(value);
  std::string copy(first, last);
  return static_cast<float>(std::strtod(copy.c_str(), nullptr));
}
