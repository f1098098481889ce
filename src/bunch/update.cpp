#include "bunch/update.h"

#include <cblas.h>

#include "net/f32x8.h"

void UpdateOneBlas(Network& net, float rate) {
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t c = net.LayerSizes[l - 1];
    const std::int64_t first = FirstNeuronOf(net, l);
    const float* x = ActivationBlockOf(net, l - 1);
    float* w = WeightBlockOf(net, l);
    for (std::int32_t k = 0; k < net.LayerSizes[l]; ++k) {
      Neuron& n = net.Neurons[first + k];
      const float a = (n.RateFactor * rate) * net.Deltas[first + k];
      if (c > 0) cblas_saxpy(c, a, x, 1, w + static_cast<std::int64_t>(k) * c, 1);
      n.Bias = n.Bias + a;
    }
  }
}

namespace {

// Bias k += b x delta(r, k) for r = 0..rows-1 in order, each product rounded
// before it is added, for a run of 8 x 8 neurons held in registers while the
// rows stream past. Compiled for AVX2 and for the baseline (where each eight
// lanes take two registers), chosen when first called; both give the same
// bits.
constexpr int kBlocks = 8;

#if CORVANE_HAS_X86_FORMS
__attribute__((target_clones("avx2", "default")))
#endif
void BiasBlock(float* bias, float b, const float* deltas, std::int32_t m, std::int32_t rows) {
  F32x8 acc[kBlocks];
  for (int j = 0; j < kBlocks; ++j) acc[j] = LoadF32x8(bias + 8 * j);
  for (std::int32_t r = 0; r < rows; ++r) {
    const float* row = deltas + static_cast<std::int64_t>(r) * m;
    for (int j = 0; j < kBlocks; ++j) acc[j] = acc[j] + b * LoadF32x8(row + 8 * j);
  }
  for (int j = 0; j < kBlocks; ++j) StoreF32x8(bias + 8 * j, acc[j]);
}

void BiasTail(float* bias, float b, const float* deltas, std::int32_t m, std::int32_t count, std::int32_t rows) {
  for (std::int32_t r = 0; r < rows; ++r) {
    const float* row = deltas + static_cast<std::int64_t>(r) * m;
    for (std::int32_t k = 0; k < count; ++k) bias[k] = bias[k] + b * row[k];
  }
}

// The biases of the layer are gathered into one run, updated, and put back.
// Every bias is its own chain over the rows, so the neurons are split over
// the team in runs of whole blocks.
void BiasStep(Network& net, int l, float b, const float* deltas, std::int32_t rows, ThreadTeam* team) {
  const std::int32_t m = net.LayerSizes[l];
  const std::int64_t first = FirstNeuronOf(net, l);
  float* bias = net.LayerScratch.data();
  SplitRange(team, m, 8 * kBlocks, rows, Linger::kRest, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t k = begin; k < end; ++k) bias[k] = net.Neurons[first + k].Bias;
    std::int64_t k = begin;
    for (; k + 8 * kBlocks <= end; k += 8 * kBlocks) BiasBlock(bias + k, b, deltas + k, m, rows);
    BiasTail(bias + k, b, deltas + k, m, static_cast<std::int32_t>(end - k), rows);
    for (std::int64_t k = begin; k < end; ++k) net.Neurons[first + k].Bias = bias[k];
  });
}

}  // namespace

void UpdateBunch(Network& net, float rate, std::int32_t rows, ThreadTeam* team) {
  if (rows <= 0) return;
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t m = net.LayerSizes[l];
    const std::int32_t c = net.LayerSizes[l - 1];
    if (m == 0) continue;
    // One type per layer, hence one rate factor for the whole block.
    const float alpha = rate * net.Neurons[FirstNeuronOf(net, l)].RateFactor;
    const float* deltas = DeltaBlockOf(net, l);
    // The biases first, while the deltas the backward pass just wrote are
    // still in cache; they do not depend on the weights.
    BiasStep(net, l, alpha, deltas, rows, team);
    if (c > 0) {
      cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, m, c, rows, alpha, deltas, m, ActivationBlockOf(net, l - 1),
                  c, 1.0f, WeightBlockOf(net, l), c);
    }
  }
}
