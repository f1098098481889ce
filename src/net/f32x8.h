#pragma once
// Eight 32-bit values side by side (F32x8 floats, I32x8 integers), through the compiler's vector extensions (GCC
// and Clang): arithmetic, comparisons and ?: work lane by lane with exactly
// the rounding of the scalar operations, and the compiler maps them onto
// vector registers. The layer passes use these where a plain loop would not
// vectorise.

#include <cstdint>
#include <cstring>

#if defined(__AVX__)
#include <immintrin.h>
#endif

typedef float F32x8 __attribute__((vector_size(32)));
typedef std::int32_t I32x8 __attribute__((vector_size(32)));

// v in every lane; for a scalar type simply v (never used with -0). Also
// taken by the sixteen-lane F32x16 (f32x16.h) inside functions compiled
// for the 512-bit set, where it is inlined: GCC's note on that vector's
// calling convention does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <typename T, typename S>
inline T Splat(S v) {
  return T{} + v;
}
#pragma GCC diagnostic pop

inline F32x8 LoadF32x8(const float* p) {
  F32x8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void StoreF32x8(float* p, F32x8 v) { std::memcpy(p, &v, sizeof v); }

// lo > x ? lo : x and hi < x ? hi : x: the rule of the processor's max and
// min instructions, which the eight-lane forms use. A NaN x comes through.
inline float RaiseTo(float x, float lo) { return lo > x ? lo : x; }
inline float LowerTo(float x, float hi) { return hi < x ? hi : x; }
#if defined(__AVX__)
inline F32x8 RaiseTo(F32x8 x, float lo) { return _mm256_max_ps(_mm256_set1_ps(lo), x); }
inline F32x8 LowerTo(F32x8 x, float hi) { return _mm256_min_ps(_mm256_set1_ps(hi), x); }
#else
inline F32x8 RaiseTo(F32x8 x, float lo) { return Splat<F32x8>(lo) > x ? Splat<F32x8>(lo) : x; }
inline F32x8 LowerTo(F32x8 x, float hi) { return Splat<F32x8>(hi) < x ? Splat<F32x8>(hi) : x; }
#endif

// table[index & 7], for one index or for eight.
inline float Lookup8(const float* table, std::int32_t index) { return table[index & 7]; }
inline F32x8 Lookup8(const float* table, I32x8 index) {
#if defined(__AVX2__)
  // vpermps takes the low three bits of each index.
  return _mm256_permutevar8x32_ps(_mm256_loadu_ps(table), reinterpret_cast<__m256i>(index));
#else
  F32x8 v;
  for (int i = 0; i < 8; ++i) v[i] = table[index[i] & 7];
  return v;
#endif
}
