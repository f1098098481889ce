#pragma once
// Eight 32-bit values side by side (F32x8 floats, I32x8 integers), for
// processors with AVX2. The build targets the x86-64 baseline, so everything
// that works on these vectors is compiled for AVX2 through the target
// attribute below, and the passes call it only when HasAvx2Lanes() says the
// processor runs it; otherwise they keep to the four-lane forms (f32x4.h).
// The operations are the scalar ones lane by lane, so results keep their
// bits.

#include <cstdint>

#include "net/f32x4.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

typedef float F32x8 __attribute__((vector_size(32)));
typedef std::int32_t I32x8 __attribute__((vector_size(32)));

#if defined(__x86_64__) && defined(__GNUC__)
#define CORVANE_HAS_X86_FORMS 1
// The loops over arrays carry CORVANE_AVX2_LOOP and take only pointers and
// counts; "flatten" pulls the templates they call (written once for every
// width) into them, so that those are compiled for AVX2 too instead of being
// called as baseline code. Functions that take or return F32x8 carry
// CORVANE_AVX2_FLAT.
#define CORVANE_AVX2_LOOP __attribute__((target("avx2"), flatten))
#if defined(__clang__)
// Clang refuses any call that passes a vector wider than 128 bits between a
// function compiled for AVX2 and one that is not, and the templates written
// once for every width are compiled for no set of their own. So under Clang
// only the loops carry the target; what passes F32x8 stays plain, is inlined
// into them and so becomes AVX2 code there.
#define CORVANE_AVX2_FLAT __attribute__((always_inline))
#else
#define CORVANE_AVX2_FLAT __attribute__((target("avx2"), flatten))
#endif

// True when the processor (and the system) runs AVX2. Asked once.
inline bool HasAvx2Lanes() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#else
#define CORVANE_HAS_X86_FORMS 0
#define CORVANE_AVX2_LOOP __attribute__((flatten))
#define CORVANE_AVX2_FLAT __attribute__((flatten))
inline bool HasAvx2Lanes() { return false; }
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

inline F32x8 LoadF32x8(const float* p) { return LoadLanes<F32x8>(p); }
inline void StoreF32x8(float* p, F32x8 v) { StoreLanes(p, v); }

// table[index & 7] for eight indices: a shuffle takes each index modulo 8
// (vpermps under AVX2).
inline F32x8 Lookup8(const float* table, I32x8 index) {
#if defined(__clang__)
  return LaneLookup8<F32x8>(table, index);
#else
  return __builtin_shuffle(LoadF32x8(table), index);
#endif
}

// The square root of each lane (f32x4.h).
#if CORVANE_HAS_X86_FORMS && !defined(__clang__)
CORVANE_AVX2_FLAT inline F32x8 SquareRootLanes(F32x8 x) { return (F32x8)_mm256_sqrt_ps((__m256)x); }
#else
CORVANE_AVX2_FLAT inline F32x8 SquareRootLanes(F32x8 x) { return SquareRootEachLane(x); }
#endif

#pragma GCC diagnostic pop
