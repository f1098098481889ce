#pragma once
// Four 32-bit values side by side (F32x4 floats, I32x4 integers), the width
// of the baseline x86-64 registers, through the compiler's vector extensions
// (GCC and Clang): arithmetic, comparisons and ?: work lane by lane with
// exactly the rounding of the scalar operations. The wider forms (f32x8.h,
// f32x16.h) follow the same rules, so a pass gives the same bits whichever
// width the processor runs.

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <xmmintrin.h>
#endif

typedef float F32x4 __attribute__((vector_size(16)));
typedef std::int32_t I32x4 __attribute__((vector_size(16)));

// The wider vectors pass through these templates only inside functions
// compiled for their instruction set, where they are inlined: GCC's note on
// their calling convention elsewhere does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// v in every lane; for a scalar type simply v (never used with -0).
template <typename T, typename S>
inline T Splat(S v) {
  return T{} + v;
}

// The lanes at p, of any width; p need not be aligned.
template <typename F>
inline F LoadLanes(const float* p) {
  F v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename F>
inline void StoreLanes(float* p, F v) {
  std::memcpy(p, &v, sizeof v);
}

// lo > x ? lo : x and hi < x ? hi : x: the rule of the processor's max and
// min instructions, which the compiler emits for the vector forms. A NaN x
// comes through.
inline float RaiseTo(float x, float lo) { return lo > x ? lo : x; }
inline float LowerTo(float x, float hi) { return hi < x ? hi : x; }
template <typename F>
inline F RaiseTo(F x, float lo) {
  const F l = Splat<F>(lo);
  return l > x ? l : x;
}
template <typename F>
inline F LowerTo(F x, float hi) {
  const F h = Splat<F>(hi);
  return h < x ? h : x;
}

#if defined(__clang__)
// table[index & 7] for every lane of index, lane by lane: Clang has no
// shuffle by indices known only at run time (GCC's __builtin_shuffle), and
// the permutation intrinsics cannot be used in code compiled for no set of
// its own. Each entry is picked out and put in place, several instructions
// where a permutation is one; Clang builds serve the sanitizers and the
// fuzzers. The entries are exact copies, so every width gives the bits of
// the scalar lookup.
template <typename F, typename I>
__attribute__((always_inline)) inline F LaneLookup8(const float* table, I index) {
  typedef float Table8 __attribute__((vector_size(32)));
  const Table8 t = LoadLanes<Table8>(table);
  F r;
  for (unsigned i = 0; i < sizeof(F) / sizeof(float); ++i) r[i] = t[index[i] & 7];
  return r;
}
#endif

// The square root of each lane, correctly rounded as std::sqrt rounds one
// value, so that every width gives the scalar bits. Lane by lane where no
// instruction is at hand: under Clang, whose intrinsics cannot be called
// from the templates compiled for no set of their own, and off x86-64.
inline float SquareRootLanes(float x) { return std::sqrt(x); }
template <typename F>
__attribute__((always_inline)) inline F SquareRootEachLane(F x) {
  for (unsigned i = 0; i < sizeof(F) / sizeof(float); ++i) x[i] = std::sqrt(x[i]);
  return x;
}

#pragma GCC diagnostic pop

inline F32x4 LoadF32x4(const float* p) { return LoadLanes<F32x4>(p); }
inline void StoreF32x4(float* p, F32x4 v) { StoreLanes(p, v); }

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
inline F32x4 SquareRootLanes(F32x4 x) { return (F32x4)_mm_sqrt_ps((__m128)x); }
#else
inline F32x4 SquareRootLanes(F32x4 x) { return SquareRootEachLane(x); }
#endif

// table[index & 7], for one index or for four (a shuffle of the two halves
// of the table takes each index modulo 8).
inline float Lookup8(const float* table, std::int32_t index) { return table[index & 7]; }
inline F32x4 Lookup8(const float* table, I32x4 index) {
#if defined(__clang__)
  return LaneLookup8<F32x4>(table, index);
#else
  return __builtin_shuffle(LoadF32x4(table), LoadF32x4(table + 4), index);
#endif
}
