#include "net/layered_step.h"

#include "net/f32x8.h"
#include "net/neuron_types.h"

#if CORVANE_HAS_X86_FORMS
#include <immintrin.h>
#endif

namespace {

void OneRowSum(const float* w, const float* x, std::int64_t c, float* sum) {
  float s = *sum;
  for (std::int64_t j = 0; j < c; ++j) s = s + x[j] * w[j];
  *sum = s;
}

#if CORVANE_HAS_X86_FORMS

// Several neurons side by side, each lane one neuron's sum: a tile of weight
// rows is multiplied row-wise by the inputs and transposed, which gives each
// lane exactly the scalar products, and the columns are then added in order.
// Two tiles of rows form two independent chains: the additions of one neuron
// must follow each other, so a second chain keeps the adder busy while the
// first waits for its previous result.

// Four lanes, the x86-64 baseline.
inline __m128 AddTile4(__m128 acc, const float* rows, std::int64_t c, __m128 xv) {
  __m128 p0 = _mm_mul_ps(_mm_loadu_ps(rows), xv);
  __m128 p1 = _mm_mul_ps(_mm_loadu_ps(rows + c), xv);
  __m128 p2 = _mm_mul_ps(_mm_loadu_ps(rows + 2 * c), xv);
  __m128 p3 = _mm_mul_ps(_mm_loadu_ps(rows + 3 * c), xv);
  _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
  return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(acc, p0), p1), p2), p3);
}

inline __m128 AddColumn4(__m128 acc, const float* rows, std::int64_t c, float x) {
  const __m128 col = _mm_setr_ps(rows[0], rows[c], rows[2 * c], rows[3 * c]);
  return _mm_add_ps(acc, _mm_mul_ps(col, _mm_set1_ps(x)));
}

void EightRowSums4(const float* w, const float* x, std::int64_t c, float* sums) {
  __m128 a = _mm_loadu_ps(sums);
  __m128 b = _mm_loadu_ps(sums + 4);
  const float* wb = w + 4 * c;
  std::int64_t j = 0;
  for (; j + 4 <= c; j += 4) {
    const __m128 xv = _mm_loadu_ps(x + j);
    a = AddTile4(a, w + j, c, xv);
    b = AddTile4(b, wb + j, c, xv);
  }
  for (; j < c; ++j) {
    a = AddColumn4(a, w + j, c, x[j]);
    b = AddColumn4(b, wb + j, c, x[j]);
  }
  _mm_storeu_ps(sums, a);
  _mm_storeu_ps(sums + 4, b);
}

void RowSums4(const float* w, const float* x, std::int32_t m, std::int32_t c, float* sums) {
  std::int64_t k = 0;
  for (; k + 8 <= m; k += 8) EightRowSums4(w + k * c, x, c, sums + k);
  for (; k < m; ++k) OneRowSum(w + k * c, x, c, sums + k);
}

// Eight lanes, AVX2: every function down to the matching pop carries the
// target (Clang takes it through its own pragma; no __m256 crosses into code
// compiled without it).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

// Turns the rows p[0..7] of an 8 x 8 tile into its columns, in place.
inline void Transpose8(__m256 p[8]) {
  __m256 t0 = _mm256_unpacklo_ps(p[0], p[1]);
  __m256 t1 = _mm256_unpackhi_ps(p[0], p[1]);
  __m256 t2 = _mm256_unpacklo_ps(p[2], p[3]);
  __m256 t3 = _mm256_unpackhi_ps(p[2], p[3]);
  __m256 t4 = _mm256_unpacklo_ps(p[4], p[5]);
  __m256 t5 = _mm256_unpackhi_ps(p[4], p[5]);
  __m256 t6 = _mm256_unpacklo_ps(p[6], p[7]);
  __m256 t7 = _mm256_unpackhi_ps(p[6], p[7]);
  __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44);
  __m256 u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44);
  __m256 u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44);
  __m256 u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44);
  __m256 u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  p[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  p[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  p[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  p[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  p[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  p[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  p[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  p[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Adds columns j..j+7 of rows k..k+7 to the eight sums in acc, column by
// column.
inline __m256 AddTile8(__m256 acc, const float* rows, std::int64_t c, __m256 xv) {
  __m256 p[8];
  for (int i = 0; i < 8; ++i) p[i] = _mm256_mul_ps(_mm256_loadu_ps(rows + i * c), xv);
  Transpose8(p);
  for (int i = 0; i < 8; ++i) acc = _mm256_add_ps(acc, p[i]);
  return acc;
}

// One leftover column j of rows k..k+7.
inline __m256 AddColumn8(__m256 acc, const float* rows, std::int64_t c, float x) {
  __m256 col = _mm256_setr_ps(rows[0], rows[c], rows[2 * c], rows[3 * c], rows[4 * c], rows[5 * c], rows[6 * c],
                              rows[7 * c]);
  return _mm256_add_ps(acc, _mm256_mul_ps(col, _mm256_set1_ps(x)));
}

void SixteenRowSums8(const float* w, const float* x, std::int64_t c, float* sums) {
  __m256 a = _mm256_loadu_ps(sums);
  __m256 b = _mm256_loadu_ps(sums + 8);
  const float* wb = w + 8 * c;
  std::int64_t j = 0;
  for (; j + 8 <= c; j += 8) {
    __m256 xv = _mm256_loadu_ps(x + j);
    a = AddTile8(a, w + j, c, xv);
    b = AddTile8(b, wb + j, c, xv);
  }
  for (; j < c; ++j) {
    a = AddColumn8(a, w + j, c, x[j]);
    b = AddColumn8(b, wb + j, c, x[j]);
  }
  _mm256_storeu_ps(sums, a);
  _mm256_storeu_ps(sums + 8, b);
}

void EightRowSums8(const float* w, const float* x, std::int64_t c, float* sums) {
  __m256 a = _mm256_loadu_ps(sums);
  std::int64_t j = 0;
  for (; j + 8 <= c; j += 8) a = AddTile8(a, w + j, c, _mm256_loadu_ps(x + j));
  for (; j < c; ++j) a = AddColumn8(a, w + j, c, x[j]);
  _mm256_storeu_ps(sums, a);
}

void RowSums8(const float* w, const float* x, std::int32_t m, std::int32_t c, float* sums) {
  std::int64_t k = 0;
  for (; k + 16 <= m; k += 16) SixteenRowSums8(w + k * c, x, c, sums + k);
  for (; k + 8 <= m; k += 8) EightRowSums8(w + k * c, x, c, sums + k);
  for (; k < m; ++k) OneRowSum(w + k * c, x, c, sums + k);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif

void RowSums1(const float* w, const float* x, std::int32_t m, std::int32_t c, float* sums) {
  for (std::int64_t k = 0; k < m; ++k) OneRowSum(w + k * c, x, c, sums + k);
}

}  // namespace

RowSumsFn RowSumsAt(int lanes) {
  if (lanes == 1) return RowSums1;
#if CORVANE_HAS_X86_FORMS
  if (lanes == 4) return RowSums4;
  if (lanes == 8 && HasAvx2Lanes()) return RowSums8;
#endif
  return nullptr;
}

void SequentialRowSums(const float* w, const float* x, std::int32_t m, std::int32_t c, float* sums) {
  static const RowSumsFn widest = RowSumsAt(HasAvx2Lanes() ? 8 : CORVANE_HAS_X86_FORMS ? 4 : 1);
  widest(w, x, m, c, sums);
}

namespace {

// Neurons are split over the team in runs of sixteen, the widest group the
// row sums take side by side, so that every part but the last keeps whole
// groups.
constexpr std::int64_t kNeuronGroup = 16;

}  // namespace

void LayeredForward(Network& net, ThreadTeam* team) {
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t m = net.LayerSizes[l];
    if (m == 0) continue;
    const std::int32_t c = net.LayerSizes[l - 1];
    const std::int64_t first = FirstNeuronOf(net, l);
    float* y = ActivationBlockOf(net, l);
    const float* w = WeightBlockOf(net, l);
    const float* x = ActivationBlockOf(net, l - 1);
    const bool softmax = IsSoftmaxLayer(net, l);
    // Each neuron's sum is one part's, in its own order; the maximum shift of
    // a softmax layer needs them all and follows on the caller.
    SplitRange(team, m, kNeuronGroup, c, Linger::kSpin, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t k = begin; k < end; ++k) y[k] = net.Neurons[first + k].Bias;
      SequentialRowSums(w + begin * c, x, static_cast<std::int32_t>(end - begin), c, y + begin);
      if (!softmax) net.Neurons[first].ActivateArray(y + begin, end - begin);
    });
    if (softmax) {
      MaxShift(y, m);
      net.Neurons[first].ActivateArray(y, m);
    }
  }
}
