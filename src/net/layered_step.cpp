#include "net/layered_step.h"

#include "net/neuron_types.h"

#if defined(__AVX__)
#include <immintrin.h>
#endif

namespace {

#if defined(__AVX__)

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
// column. The products are formed row-wise (x times a row chunk) and then
// transposed, which gives each lane exactly the scalar product.
inline __m256 AddTile(__m256 acc, const float* rows, std::int64_t c, __m256 xv) {
  __m256 p[8];
  for (int i = 0; i < 8; ++i) p[i] = _mm256_mul_ps(_mm256_loadu_ps(rows + i * c), xv);
  Transpose8(p);
  for (int i = 0; i < 8; ++i) acc = _mm256_add_ps(acc, p[i]);
  return acc;
}

// One leftover column j of rows k..k+7.
inline __m256 AddColumn(__m256 acc, const float* rows, std::int64_t c, float x) {
  __m256 col = _mm256_setr_ps(rows[0], rows[c], rows[2 * c], rows[3 * c], rows[4 * c], rows[5 * c], rows[6 * c],
                              rows[7 * c]);
  return _mm256_add_ps(acc, _mm256_mul_ps(col, _mm256_set1_ps(x)));
}

// Sixteen neurons in two independent chains: the additions of one neuron
// must follow each other, so a second chain keeps the adder busy while the
// first waits for its previous result.
void SixteenRowSums(const float* w, const float* x, std::int64_t c, float* sums) {
  __m256 a = _mm256_loadu_ps(sums);
  __m256 b = _mm256_loadu_ps(sums + 8);
  const float* wb = w + 8 * c;
  std::int64_t j = 0;
  for (; j + 8 <= c; j += 8) {
    __m256 xv = _mm256_loadu_ps(x + j);
    a = AddTile(a, w + j, c, xv);
    b = AddTile(b, wb + j, c, xv);
  }
  for (; j < c; ++j) {
    a = AddColumn(a, w + j, c, x[j]);
    b = AddColumn(b, wb + j, c, x[j]);
  }
  _mm256_storeu_ps(sums, a);
  _mm256_storeu_ps(sums + 8, b);
}

void EightRowSums(const float* w, const float* x, std::int64_t c, float* sums) {
  __m256 a = _mm256_loadu_ps(sums);
  std::int64_t j = 0;
  for (; j + 8 <= c; j += 8) a = AddTile(a, w + j, c, _mm256_loadu_ps(x + j));
  for (; j < c; ++j) a = AddColumn(a, w + j, c, x[j]);
  _mm256_storeu_ps(sums, a);
}

#endif

void OneRowSum(const float* w, const float* x, std::int64_t c, float* sum) {
  float s = *sum;
  for (std::int64_t j = 0; j < c; ++j) s = s + x[j] * w[j];
  *sum = s;
}

}  // namespace

void SequentialRowSums(const float* w, const float* x, std::int32_t m, std::int32_t c, float* sums) {
  std::int64_t k = 0;
#if defined(__AVX__)
  for (; k + 16 <= m; k += 16) SixteenRowSums(w + k * c, x, c, sums + k);
  for (; k + 8 <= m; k += 8) EightRowSums(w + k * c, x, c, sums + k);
#endif
  for (; k < m; ++k) OneRowSum(w + k * c, x, c, sums + k);
}

void LayeredForward(Network& net) {
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t m = net.LayerSizes[l];
    if (m == 0) continue;
    const std::int64_t first = FirstNeuronOf(net, l);
    float* y = ActivationBlockOf(net, l);
    for (std::int32_t k = 0; k < m; ++k) y[k] = net.Neurons[first + k].Bias;
    SequentialRowSums(WeightBlockOf(net, l), ActivationBlockOf(net, l - 1), m,
                      net.LayerSizes[l - 1], y);
    if (IsSoftmaxLayer(net, l)) MaxShift(y, m);
    net.Neurons[first].ActivateArray(y, m);
  }
}

void LayeredHiddenDeltas(Network& net) {
  for (int l = net.NumLayers - 2; l >= 1; --l) {
    const std::int32_t f = net.LayerSizes[l];
    const std::int32_t e = net.LayerSizes[l + 1];
    if (f == 0) continue;
    const std::int64_t first = FirstNeuronOf(net, l);
    float* __restrict d = net.Deltas.data() + first;
    const float* upper = net.Deltas.data() + FirstNeuronOf(net, l + 1);
    const float* w = WeightBlockOf(net, l + 1);
    for (std::int32_t j = 0; j < f; ++j) d[j] = 0.0f;
    // Upper neuron by upper neuron, so that every lower sum grows in the
    // order m = 0, 1, ... while the inner loop runs along a weight row.
    for (std::int32_t m = 0; m < e; ++m) {
      const float dm = upper[m];
      const float* __restrict row = w + static_cast<std::int64_t>(m) * f;
      for (std::int32_t j = 0; j < f; ++j) d[j] = d[j] + dm * row[j];
    }
    net.Neurons[first].DeriveArray(d, ActivationBlockOf(net, l), d, f);
  }
}

void LayeredUpdate(Network& net, float rate) {
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t c = net.LayerSizes[l - 1];
    const std::int64_t first = FirstNeuronOf(net, l);
    const float* __restrict x = ActivationBlockOf(net, l - 1);
    float* w = WeightBlockOf(net, l);
    for (std::int32_t k = 0; k < net.LayerSizes[l]; ++k) {
      Neuron& n = net.Neurons[first + k];
      const float f = n.RateFactor * rate;
      const float delta = net.Deltas[first + k];
      const float a = f * delta;
      float* __restrict row = w + static_cast<std::int64_t>(k) * c;
      for (std::int32_t j = 0; j < c; ++j) row[j] = row[j] + a * x[j];
      n.Bias = n.Bias + f * delta;
    }
  }
}
