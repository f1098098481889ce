#pragma once
// Single-precision exponential that is faithfully rounded (never more than
// one unit in the last place from the exact value), in a scalar form and
// four-, eight- and sixteen-lane forms (the wider two for processors that
// have them) that give bit-identical results: no branches, no library call, the same
// operations in the same order.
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

#include "net/f32x16.h"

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

// The same tables doubled (exactly), for the form that scales in one step.
alignas(32) inline constexpr float kTableHi2[8] = {2 * kTableHi[0], 2 * kTableHi[1], 2 * kTableHi[2], 2 * kTableHi[3],
                                                   2 * kTableHi[4], 2 * kTableHi[5], 2 * kTableHi[6], 2 * kTableHi[7]};
alignas(32) inline constexpr float kTableLo2[8] = {2 * kTableLo[0], 2 * kTableLo[1], 2 * kTableLo[2], 2 * kTableLo[3],
                                                   2 * kTableLo[4], 2 * kTableLo[5], 2 * kTableLo[6], 2 * kTableLo[7]};

// The templates take F32x8 and F32x16 too. GCC notes that such a vector
// passed to or returned from a function compiled without its instruction set
// has another calling convention; these are all inlined into the functions
// compiled for that set, so no such call is made.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// e^x = y * 2^n with y = table(i) * e^r, i = k mod 8, n = floor(k / 8).
// Returns y from the given table pair and leaves k. F is float or a lane
// vector, I the 32-bit integer of the same shape.
template <typename F, typename I>
inline F ScaledMantissa(F x, const float* hi, const float* lo, I& k) {
  const F t = x * kEightOverLn2 + kShifter;
  const F kf = t - kShifter;
  const F r = (x - kf * kLn2Hi) - kf * kLn2Lo;
  const F q = r + (r * r) * ((r * (1.0f / 24.0f) + (1.0f / 6.0f)) * r + 0.5f);
  k = std::bit_cast<I>(t) - kShifterBits;
  const F table_hi = Lookup8(hi, k);
  return table_hi + (table_hi * q + Lookup8(lo, k));
}

template <typename F, typename I>
inline F Exp(F x) {
  x = LowerTo(RaiseTo(x, -104.0f), 89.0f);
  I k;
  const F y = ScaledMantissa(x, kTableHi, kTableLo, k);
  const I n = k >> 3;
  const I n1 = n >> 1;
  const I n2 = n - n1;
  return (y * std::bit_cast<F>((n1 + 127) << 23)) * std::bit_cast<F>((n2 + 127) << 23);
}

// Above -86.5 the results are normal numbers, so one multiplication by
// 2^(n-1), a normal power of two there, scales 2y exactly as the two steps
// above scale y.
template <typename F, typename I>
inline F ExpOrTiny(F x) {
  x = LowerTo(RaiseTo(x, -86.5f), 89.0f);
  I k;
  const F y2 = ScaledMantissa(x, kTableHi2, kTableLo2, k);
  return y2 * std::bit_cast<F>(((k >> 3) + 126) << 23);
}

#pragma GCC diagnostic pop

}  // namespace expdetail

inline float ExpFloat(float x) { return expdetail::Exp<float, std::int32_t>(x); }
inline F32x4 ExpFloat(F32x4 x) { return expdetail::Exp<F32x4, I32x4>(x); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
CORVANE_AVX2_FLAT inline F32x8 ExpFloat(F32x8 x) { return expdetail::Exp<F32x8, I32x8>(x); }
#pragma GCC diagnostic pop

// ExpFloat(x) for x >= -86.5; below that not e^x but a value under 2^-124.
// For 1 + e^x the two are the same float (1) throughout, so the sigmoid and
// tanh activations take this cheaper form: one scaling step instead of two.
inline float ExpOrTiny(float x) { return expdetail::ExpOrTiny<float, std::int32_t>(x); }
inline F32x4 ExpOrTiny(F32x4 x) { return expdetail::ExpOrTiny<F32x4, I32x4>(x); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
CORVANE_AVX2_FLAT inline F32x8 ExpOrTiny(F32x8 x) { return expdetail::ExpOrTiny<F32x8, I32x8>(x); }
#pragma GCC diagnostic pop

#if CORVANE_HAS_WIDE_FORMS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
CORVANE_WIDE_FLAT inline F32x16 ExpFloat(F32x16 x) { return expdetail::Exp<F32x16, I32x16>(x); }
CORVANE_WIDE_FLAT inline F32x16 ExpOrTiny(F32x16 x) { return expdetail::ExpOrTiny<F32x16, I32x16>(x); }
#pragma GCC diagnostic pop
#endif
