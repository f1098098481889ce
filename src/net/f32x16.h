#pragma once
// Sixteen 32-bit values side by side (F32x16 floats, I32x16 integers), for
// processors with the 512-bit vector instructions. As for F32x8, everything
// that works on these vectors is compiled for the wider set through the
// target attribute below, and the passes call it only when HasWideLanes()
// says the processor runs it; otherwise they keep to the narrower forms. The
// operations are the scalar ones lane by lane, so results keep their bits.

#include <cstdint>

#include "net/f32x8.h"

#if CORVANE_HAS_X86_FORMS
#define CORVANE_HAS_WIDE_FORMS 1
#include <immintrin.h>
#else
#define CORVANE_HAS_WIDE_FORMS 0
#endif

#if CORVANE_HAS_WIDE_FORMS

// As for F32x8 (f32x8.h): the loops over arrays carry CORVANE_WIDE_LOOP and
// take only pointers and counts, functions that take or return F32x16 carry
// CORVANE_WIDE_FLAT, which under Clang leaves them plain, to be inlined into
// the loops. (the same set is named in the pragma further down, which takes
// no macro)
#define CORVANE_WIDE_TARGET "avx512f,avx512dq,avx512vl,avx512bw"
#define CORVANE_WIDE_LOOP __attribute__((target(CORVANE_WIDE_TARGET), flatten))
#if defined(__clang__)
#define CORVANE_WIDE_FLAT __attribute__((always_inline))
#else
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

typedef float F32x16 __attribute__((vector_size(64)));
typedef std::int32_t I32x16 __attribute__((vector_size(64)));

#if defined(__clang__)
// Plain vector code (see CORVANE_WIDE_FLAT): RaiseTo and LowerTo are the
// templates of f32x4.h, which the wide loops compile to vmaxps and vminps.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
inline F32x16 LoadF32x16(const float* p) { return LoadLanes<F32x16>(p); }
inline void StoreF32x16(float* p, F32x16 v) { StoreLanes(p, v); }
inline F32x16 Lookup8(const float* table, I32x16 index) { return LaneLookup8<F32x16>(table, index); }
inline F32x16 SquareRootLanes(F32x16 x) { return SquareRootEachLane(x); }
#pragma GCC diagnostic pop
#else

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,avx512bw")

inline F32x16 LoadF32x16(const float* p) { return LoadLanes<F32x16>(p); }
inline void StoreF32x16(float* p, F32x16 v) { StoreLanes(p, v); }

// The all-lanes mask forms of the intrinsics below compile to the plain
// instructions; the unmasked ones trip this compiler's uninitialised-value
// warning inside its own headers.
constexpr __mmask16 kAllLanes = 0xFFFF;

// The rule of RaiseTo/LowerTo in f32x4.h: lo > x ? lo : x, hi < x ? hi : x.
inline F32x16 RaiseTo(F32x16 x, float lo) { return _mm512_maskz_max_ps(kAllLanes, _mm512_set1_ps(lo), x); }
inline F32x16 LowerTo(F32x16 x, float hi) { return _mm512_maskz_min_ps(kAllLanes, _mm512_set1_ps(hi), x); }

// table[index & 7] for sixteen indices: vpermps takes the low four bits of
// each index, so the eight entries stand in both halves of the register.
inline F32x16 Lookup8(const float* table, I32x16 index) {
  const __m512 both = _mm512_maskz_broadcast_f32x8(kAllLanes, _mm256_loadu_ps(table));
  return _mm512_maskz_permutexvar_ps(kAllLanes, reinterpret_cast<__m512i>(index), both);
}

// The square root of each lane (f32x4.h).
inline F32x16 SquareRootLanes(F32x16 x) { return (F32x16)_mm512_maskz_sqrt_ps(kAllLanes, (__m512)x); }

#pragma GCC pop_options

#endif

#else

inline bool HasWideLanes() { return false; }

#endif
