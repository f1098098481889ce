#include "blas_passes/update.h"

#include <cblas.h>

#include <algorithm>
#include <cstring>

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
// bits. The lanes are copied in and out with memcpy, not through
// LoadF32x8: Clang refuses a call passing an F32x8 out of a function
// compiled for AVX2 into plain code.
constexpr int kBlocks = 8;

#if CORVANE_HAS_X86_FORMS
__attribute__((target_clones("avx2", "default")))
#endif
void BiasBlock(float* bias, float b, const float* deltas, std::int32_t m, std::int32_t rows) {
  F32x8 acc[kBlocks];
  for (int j = 0; j < kBlocks; ++j) {
    F32x8 v;
    std::memcpy(&v, bias + 8 * j, sizeof v);
    acc[j] = v;
  }
  for (std::int32_t r = 0; r < rows; ++r) {
    const float* row = deltas + static_cast<std::int64_t>(r) * m;
    for (int j = 0; j < kBlocks; ++j) {
      F32x8 d;
      std::memcpy(&d, row + 8 * j, sizeof d);
      acc[j] = acc[j] + b * d;
    }
  }
  for (int j = 0; j < kBlocks; ++j) {
    const F32x8 v = acc[j];
    std::memcpy(bias + 8 * j, &v, sizeof v);
  }
}

void BiasTail(float* bias, float b, const float* deltas, std::int32_t m, std::int32_t count, std::int32_t rows) {
  for (std::int32_t r = 0; r < rows; ++r) {
    const float* row = deltas + static_cast<std::int64_t>(r) * m;
    for (std::int32_t k = 0; k < count; ++k) bias[k] = bias[k] + b * row[k];
  }
}

// Biases begin to end - 1 of a layer of m neurons, each += b x delta(r, k)
// for the rows in order.
void BiasRun(float* bias, float b, const float* deltas, std::int32_t m, std::int64_t begin, std::int64_t end,
             std::int32_t rows) {
  std::int64_t k = begin;
  for (; k + 8 * kBlocks <= end; k += 8 * kBlocks) BiasBlock(bias + k, b, deltas + k, m, rows);
  BiasTail(bias + k, b, deltas + k, m, static_cast<std::int32_t>(end - k), rows);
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
    BiasRun(bias, b, deltas, m, begin, end, rows);
    for (std::int64_t k = begin; k < end; ++k) net.Neurons[first + k].Bias = bias[k];
  });
}

// alpha x the summed outer products of the layer's deltas and the activations
// below, added onto `block` (beta 1) or written over it (beta 0).
void WeightProduct(const Network& net, int l, float alpha, std::int32_t rows, float beta, float* block) {
  const std::int32_t m = net.LayerSizes[l];
  const std::int32_t c = net.LayerSizes[l - 1];
  cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, m, c, rows, alpha, DeltaBlockOf(net, l),
              m, ActivationBlockOf(net, l - 1), c, beta, block, c);
}

// One type per layer, hence one rate factor for the whole block.
float LayerRate(const Network& net, int l, float rate) { return rate * net.Neurons[FirstNeuronOf(net, l)].RateFactor; }

}  // namespace

void UpdateBunch(Network& net, float rate, std::int32_t rows, ThreadTeam* team) {
  if (rows <= 0) return;
  for (int l = 1; l < net.NumLayers; ++l) {
    if (net.LayerSizes[l] == 0) continue;
    const float alpha = LayerRate(net, l, rate);
    // The biases first, while the deltas the backward pass just wrote are
    // still in cache; they do not depend on the weights.
    BiasStep(net, l, alpha, DeltaBlockOf(net, l), rows, team);
    if (net.LayerSizes[l - 1] > 0) WeightProduct(net, l, alpha, rows, 1.0f, WeightBlockOf(net, l));
  }
}

std::int64_t BunchStepSize(const Network& net) { return std::int64_t{net.NumWeights} - 1 + net.NumNeurons; }

void ComputeBunchStep(Network& net, float rate, std::int32_t rows, float* step) {
  float* biases = step + net.NumWeights - 1;
  std::fill(biases, biases + net.NumNeurons, 0.0f);
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t m = net.LayerSizes[l];
    const std::int32_t c = net.LayerSizes[l - 1];
    float* block = step + FirstWeightOf(net, l);
    // beta = 0 overwrites the block; without rows there is nothing to
    // multiply and the step is zero.
    if (rows > 0 && m > 0 && c > 0) {
      WeightProduct(net, l, LayerRate(net, l, rate), rows, 0.0f, block);
    } else {
      std::fill(block, block + static_cast<std::int64_t>(m) * c, 0.0f);
    }
    if (rows > 0 && m > 0) {
      BiasRun(biases + FirstNeuronOf(net, l), LayerRate(net, l, rate), DeltaBlockOf(net, l), m, 0, m, rows);
    }
  }
}

void ApplyBunchStep(Network& net, const float* step) {
  float* weights = net.Weights.data();
  const std::int32_t count = net.NumWeights - 1;
  for (std::int32_t i = 0; i < count; ++i) weights[i] = weights[i] + step[i];
  const float* biases = step + count;
  for (std::int32_t i = 0; i < net.NumNeurons; ++i) net.Neurons[i].Bias = net.Neurons[i].Bias + biases[i];
}
