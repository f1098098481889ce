#pragma once
// Single-precision exponential that is faithfully rounded (never more than
// one unit in the last place from the exact value) and written so that a loop
// over an array of floats vectorises: no branches, no table, no library call.
//
// The work is done in double precision: with n = round(x / ln 2) and
// r = x - n ln 2 (|r| <= ln 2 / 2), e^r comes from its Taylor polynomial of
// degree 7, whose truncation error is below 2^-27 relative, and 2^n is put
// into the exponent field directly. The double result is then rounded to
// float once, so the float is within 0.5 + 2^-3 units of the exact value, and
// overflow to infinity, the subnormal range and underflow to zero all come
// from that single conversion. The scalar calls and the vectorised loops run
// the very same operations, so they give bit-identical results.

#include <bit>
#include <cstdint>

inline float ExpFloat(float x) {
  constexpr double kLog2e = 1.4426950408889634;
  constexpr double kLn2 = 0.6931471805599453;
  // Adding 1.5 * 2^52 rounds a double of magnitude below 2^51 to an integer
  // that then sits in the low mantissa bits.
  constexpr double kShifter = 6755399441055744.0;
  constexpr std::uint64_t kShifterBits = 0x4338000000000000u;
  double xd = static_cast<double>(x);
  // Beyond +-200 the float result is infinity or zero anyway; clamping keeps
  // 2^n a normal double. A NaN passes both comparisons unchanged.
  xd = xd < -200.0 ? -200.0 : xd;
  xd = xd > 200.0 ? 200.0 : xd;
  double t = xd * kLog2e + kShifter;
  double n = t - kShifter;
  double r = xd - n * kLn2;
  double p = 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  std::uint64_t exponent = std::bit_cast<std::uint64_t>(t) - kShifterBits + 1023u;
  double scale = std::bit_cast<double>(exponent << 52);
  return static_cast<float>(p * scale);
}
