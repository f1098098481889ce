#pragma once
// Sixteen values side by side, for processors with the 512-bit vector
// instructions. The build targets AVX2, so everything that works on these
// vectors is compiled for the wider set through the target attribute below,
// and the passes call it only when HasWideLanes() says the processor runs
// it; otherwise they keep to the eight-lane forms. The operations are the
// scalar ones lane by lane, as for Float8, so results keep their bits.

#include <cstdint>
#include <cstring>

#include "net/float8.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define CORVANE_HAS_WIDE_FORMS 1
#include <immintrin.h>
#else
#define CORVANE_HAS_WIDE_FORMS 0
#endif

#if CORVANE_HAS_WIDE_FORMS

// Functions that use Float16 carry this; "flatten" pulls the templates they
// call (written once for every width) into them, so that those are compiled
// for the wide set too instead of being called as AVX2 code.
// (the same set is named in the pragma further down, which takes no macro)
// The loops over whole arrays carry CORVANE_WIDE_LOOP and take only pointers
// and counts, so no Float16 crosses into or out of them.
#define CORVANE_WIDE_TARGET "avx512f,avx512dq,avx512vl,avx512bw"
#define CORVANE_WIDE_LOOP __attribute__((target(CORVANE_WIDE_TARGET), flatten))
#if defined(__clang__)
// Clang refuses any call that passes a 512-bit vector between a function
// compiled for the wide set and one that is not, and the templates written
// once for every width are never compiled for it. So under Clang only the
// loops carry the target; everything that passes Float16 stays plain, is
// inlined into them and so becomes wide code there.
#define CORVANE_WIDE __attribute__((always_inline))
#define CORVANE_WIDE_FLAT __attribute__((always_inline))
#else
#define CORVANE_WIDE __attribute__((target(CORVANE_WIDE_TARGET)))
#define CORVANE_WIDE_FLAT __attribute__((target(CORVANE_WIDE_TARGET), flatten))
#endif

// True when the processor (and the system) runs the 512-bit forms. Asked once.
inline bool HasWideLanes() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
  }();
  return has;
}

#if !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,avx512bw")
#endif

typedef float Float16 __attribute__((vector_size(64)));
typedef std::int32_t Int16 __attribute__((vector_size(64)));

CORVANE_WIDE inline Float16 LoadFloat16(const float* p) {
  Float16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

CORVANE_WIDE inline void StoreFloat16(float* p, Float16 v) { std::memcpy(p, &v, sizeof v); }

#if defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // plain functions here; see CORVANE_WIDE
// Plain vector code (see CORVANE_WIDE): the same rules as below, which the
// wide loops compile to the same instructions; the lookup goes half by half
// through the eight-lane one.
CORVANE_WIDE inline Float16 RaiseTo(Float16 x, float lo) {
  const Float16 l = Splat<Float16>(lo);
  return l > x ? l : x;
}
CORVANE_WIDE inline Float16 LowerTo(Float16 x, float hi) {
  const Float16 h = Splat<Float16>(hi);
  return h < x ? h : x;
}
CORVANE_WIDE inline Float16 Lookup8(const float* table, Int16 index) {
  const Float8 low = Lookup8(table, Int8(__builtin_shufflevector(index, index, 0, 1, 2, 3, 4, 5, 6, 7)));
  const Float8 high = Lookup8(table, Int8(__builtin_shufflevector(index, index, 8, 9, 10, 11, 12, 13, 14, 15)));
  return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
#pragma GCC diagnostic pop
#else
// The all-lanes mask forms of the intrinsics below compile to the plain
// instructions; the unmasked ones trip this compiler's uninitialised-value
// warning inside its own headers.
constexpr __mmask16 kAllLanes = 0xFFFF;

// The rule of RaiseTo/LowerTo in float8.h: lo > x ? lo : x, hi < x ? hi : x.
inline Float16 RaiseTo(Float16 x, float lo) { return _mm512_maskz_max_ps(kAllLanes, _mm512_set1_ps(lo), x); }
inline Float16 LowerTo(Float16 x, float hi) { return _mm512_maskz_min_ps(kAllLanes, _mm512_set1_ps(hi), x); }

// table[index & 7] for sixteen indices: vpermps takes the low four bits of
// each index, so the eight entries stand in both halves of the register.
inline Float16 Lookup8(const float* table, Int16 index) {
  const __m512 both = _mm512_maskz_broadcast_f32x8(kAllLanes, _mm256_loadu_ps(table));
  return _mm512_maskz_permutexvar_ps(kAllLanes, reinterpret_cast<__m512i>(index), both);
}

#endif

#if !defined(__clang__)
#pragma GCC pop_options
#endif

#else

inline bool HasWideLanes() { return false; }

#endif
