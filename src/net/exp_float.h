#pragma once
// Single-precision exponential that is faithfully rounded (never more than
// one unit in the last place from the exact value), in a scalar form and an
// eight-lane form that give bit-identical results: no branches, no library
// call, the same operations in the same order.
//
// With k = round(x * 8 / ln 2), n = floor(k / 8) and i = k mod 8,
// e^x = 2^n * 2^(i/8) * e^r where r = x - k ln2/8, |r| <= ln2/16:
// - r is exact to about 2^-28: k ln2/8 is split into a part whose product
//   with k and whose difference from x are exact, and a small remainder;
// - e^r - 1 = r + r^2 (1/2 + r/6 + r^2/24) has a truncation error below
//   2^-29;
// - 2^(i/8) comes from an eight-entry table as a float plus the float of
//   its remainder, added in last, so that only the final addition rounds at
//   the result's precision: the result before scaling is within about 0.8
//   units in the last place;
// - the scaling by 2^n is two exact multiplications by powers of two of
//   which only the last can round (subnormal results, overflow), so it keeps
//   the result faithful.
// Arguments are clamped to [-104, 89] first, beyond which the result rounds
// to 0 or infinity anyway; a NaN passes the clamp and the arithmetic.

#include <bit>
#include <cstdint>

#include "net/float8.h"

namespace expdetail {

// 2^(i/8) rounded to float, and the float nearest to what remains.
alignas(32) inline constexpr float kTableHi[8] = {0x1p+0f,           0x1.172b84p+0f, 0x1.306fep+0f,  0x1.4bfdaep+0f,
                                                  0x1.6a09e6p+0f,    0x1.8ace54p+0f, 0x1.ae89fap+0f, 0x1.d5818ep+0f};
alignas(32) inline constexpr float kTableLo[8] = {0.0f,              -0x1.c15742p-27f, 0x1.4636e2p-25f, -0x1.593abcp-25f,
                                                  0x1.9fcef4p-26f,   0x1.15506ep-27f,  -0x1.a94b14p-26f, -0x1.822dbcp-27f};
inline constexpr float kEightOverLn2 = 0x1.715476p+3f;
// ln2/8 = kLn2Hi + kLn2Lo; kLn2Hi has 13 significant bits, so k * kLn2Hi is
// exact for |k| < 2^11 and x - k * kLn2Hi is exact in the clamped range.
inline constexpr float kLn2Hi = 0x1.62ep-4f;
inline constexpr float kLn2Lo = 0x1.0bfbe8p-18f;
// Adding 1.5 * 2^23 rounds a float below 2^22 in magnitude to an integer,
// which then sits in the low bits of the sum.
inline constexpr float kShifter = 0x1.8p+23f;
inline constexpr std::int32_t kShifterBits = 0x4B400000;

// F is float or Float8, I the 32-bit integer of the same shape.
template <typename F, typename I>
inline F Exp(F x) {
  x = LowerTo(RaiseTo(x, -104.0f), 89.0f);
  const F t = x * kEightOverLn2 + kShifter;
  const F kf = t - kShifter;
  const F r = (x - kf * kLn2Hi) - kf * kLn2Lo;
  const F q = r + (r * r) * ((r * (1.0f / 24.0f) + (1.0f / 6.0f)) * r + 0.5f);
  const I k = std::bit_cast<I>(t) - kShifterBits;
  const F table_hi = Lookup8(kTableHi, k);
  const F y = table_hi + (table_hi * q + Lookup8(kTableLo, k));
  const I n = k >> 3;
  const I n1 = n >> 1;
  const I n2 = n - n1;
  return (y * std::bit_cast<F>((n1 + 127) << 23)) * std::bit_cast<F>((n2 + 127) << 23);
}

}  // namespace expdetail

inline float ExpFloat(float x) { return expdetail::Exp<float, std::int32_t>(x); }
inline Float8 ExpFloat(Float8 x) { return expdetail::Exp<Float8, Int8>(x); }
