#include "engine/bunch_update.h"

#include <cblas.h>

#include <algorithm>

#include "net/neuron_types.h"

namespace {

// Bias k += b x delta(r, k) for r = 0..rows-1 in order, each product rounded
// before it is added, for a block of kVectors vectors of neurons held in
// registers while the rows stream past. Each bias is a chain of its own, so
// every width gives the same bits. Eight chains or more keep the adder busy
// while each waits for its previous sum: sixteen vectors of four lanes fill
// the baseline's registers, eight of eight or of sixteen the wider ones (four
// of sixteen, the same 64 neurons as the narrower blocks, left the step 1.18x
// slower than eight lanes). (b stays a scalar in the product, as in the
// tail: a broadcast by addition would turn a -0 rate into +0.)
template <typename F, int kVectors>
inline void BiasBlockOf(float* bias, float b, const float* deltas, std::int32_t m, std::int32_t rows) {
  constexpr int n = sizeof(F) / sizeof(float);
  F acc[kVectors];
  for (int v = 0; v < kVectors; ++v) acc[v] = LoadLanes<F>(bias + v * n);
  for (std::int32_t r = 0; r < rows; ++r) {
    const float* row = deltas + static_cast<std::int64_t>(r) * m;
    for (int v = 0; v < kVectors; ++v) acc[v] = acc[v] + b * LoadLanes<F>(row + v * n);
  }
  for (int v = 0; v < kVectors; ++v) StoreLanes(bias + v * n, acc[v]);
}

inline void BiasTail(float* bias, float b, const float* deltas, std::int32_t m, std::int64_t count, std::int32_t rows) {
  for (std::int32_t r = 0; r < rows; ++r) {
    const float* row = deltas + static_cast<std::int64_t>(r) * m;
    for (std::int64_t k = 0; k < count; ++k) bias[k] = bias[k] + b * row[k];
  }
}

// Whole blocks, then single vectors, then the neurons left one by one.
template <typename F, int kVectors>
inline void BiasRunOf(float* bias, float b, const float* deltas, std::int32_t m, std::int64_t count,
                      std::int32_t rows) {
  constexpr std::int64_t n = sizeof(F) / sizeof(float);
  std::int64_t k = 0;
  for (; k + kVectors * n <= count; k += kVectors * n) BiasBlockOf<F, kVectors>(bias + k, b, deltas + k, m, rows);
  for (; k + n <= count; k += n) BiasBlockOf<F, 1>(bias + k, b, deltas + k, m, rows);
  BiasTail(bias + k, b, deltas + k, m, count - k, rows);
}

// The run at each width, compiled for the instruction set its vectors need;
// "flatten" inlines the lane forms into it.
void BiasRun4(float* bias, float b, const float* deltas, std::int32_t m, std::int64_t count, std::int32_t rows) {
  BiasRunOf<F32x4, 16>(bias, b, deltas, m, count, rows);
}

CORVANE_AVX2_LOOP void BiasRun8(float* bias, float b, const float* deltas, std::int32_t m, std::int64_t count,
                                std::int32_t rows) {
  BiasRunOf<F32x8, 8>(bias, b, deltas, m, count, rows);
}

#if CORVANE_HAS_WIDE_FORMS
CORVANE_WIDE_LOOP void BiasRun16(float* bias, float b, const float* deltas, std::int32_t m, std::int64_t count,
                                 std::int32_t rows) {
  BiasRunOf<F32x16, 8>(bias, b, deltas, m, count, rows);
}
#endif

}  // namespace

BiasRunFn BiasRunAt(int lanes) {
  if (lanes == 4) return BiasRun4;
  if (lanes == 8 && HasAvx2Lanes()) return BiasRun8;
#if CORVANE_HAS_WIDE_FORMS
  if (lanes == 16 && HasWideLanes()) return BiasRun16;
#endif
  return nullptr;
}

namespace {

// Biases begin to end - 1 of a layer of m neurons, each += b x delta(r, k)
// for the rows in order, at the widest lanes.
void BiasRun(float* bias, float b, const float* deltas, std::int32_t m, std::int64_t begin, std::int64_t end,
             std::int32_t rows) {
  static const BiasRunFn run = BiasRunAt(WidestLanes());
  run(bias + begin, b, deltas + begin, m, end - begin, rows);
}

// The biases of the layer are gathered into one run, updated, and put back.
// Every bias is its own chain over the rows, so the neurons are split over
// the team in runs of whole blocks.
void BiasStep(Network& net, int l, float b, const float* deltas, std::int32_t rows, ThreadTeam* team) {
  const std::int32_t m = net.LayerSizes[l];
  const std::int64_t first = FirstNeuronOf(net, l);
  float* bias = net.LayerScratch.data();
  SplitRange(team, m, kBiasSplitNeurons, rows, Linger::kRest, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t k = begin; k < end; ++k) bias[k] = net.Neurons[first + k].Bias;
    BiasRun(bias, b, deltas, m, begin, end, rows);
    for (std::int64_t k = begin; k < end; ++k) net.Neurons[first + k].Bias = bias[k];
  });
}

// layer_learn_rate x the summed outer products of the layer's deltas and the
// activations below, added onto `block` (beta 1) or written over it (beta 0).
void WeightProduct(const Network& net, int l, float layer_learn_rate, std::int32_t rows, float beta, float* block) {
  const std::int32_t m = net.LayerSizes[l];
  const std::int32_t c = net.LayerSizes[l - 1];
  cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, m, c, rows, layer_learn_rate, DeltaBlockOf(net, l),
              m, ActivationBlockOf(net, l - 1), c, beta, block, c);
}

// One type per layer, hence one rate factor for the whole block.
float LayerLearnRate(const Network& net, int l, float learn_rate) {
  return learn_rate * net.Neurons[FirstNeuronOf(net, l)].RateFactor;
}

// With momentum: each bias's velocity becomes M x itself with the bunch's
// rows then added onto it in order, and the bias moves by it.
void MovingBiasStep(Network& net, int l, float b, const float* deltas, std::int32_t rows, ThreadTeam* team,
                    Momentum& momentum) {
  const std::int32_t m = net.LayerSizes[l];
  const std::int64_t first = FirstNeuronOf(net, l);
  float* u = momentum.Biases.data() + first;
  const float factor = momentum.Factor;
  SplitRange(team, m, kBiasSplitNeurons, rows, Linger::kRest, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t k = begin; k < end; ++k) u[k] = factor * u[k];
    BiasRun(u, b, deltas, m, begin, end, rows);
    for (std::int64_t k = begin; k < end; ++k) net.Neurons[first + k].Bias = net.Neurons[first + k].Bias + u[k];
  });
}

// w[i] += u[i]: elementwise, so split by elements over the team.
void MoveBy(float* w, const float* u, std::int64_t count, ThreadTeam* team) {
  SplitRange(team, count, 64, 1, Linger::kRest, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) w[i] = w[i] + u[i];
  });
}

// The weight block's velocities become layer_learn_rate x the bunch's summed
// outer products + M x themselves, in one product (beta M), and the weights
// move by them.
void MovingWeightStep(Network& net, int l, float layer_learn_rate, std::int32_t rows, ThreadTeam* team,
                      Momentum& momentum) {
  const std::int64_t count = static_cast<std::int64_t>(net.LayerSizes[l]) * net.LayerSizes[l - 1];
  float* u = momentum.Weights.data() + FirstWeightOf(net, l);
  WeightProduct(net, l, layer_learn_rate, rows, momentum.Factor, u);
  MoveBy(WeightBlockOf(net, l), u, count, team);
}

}  // namespace

void UpdateBunch(Network& net, float learn_rate, std::int32_t rows, ThreadTeam* team, Momentum* momentum) {
  if (rows <= 0) return;
  for (int l = 1; l < net.NumLayers; ++l) {
    if (net.LayerSizes[l] == 0) continue;
    const float layer_learn_rate = LayerLearnRate(net, l, learn_rate);
    if (MovesWithMomentum(momentum)) {
      MovingBiasStep(net, l, layer_learn_rate, DeltaBlockOf(net, l), rows, team, *momentum);
      if (net.LayerSizes[l - 1] > 0) MovingWeightStep(net, l, layer_learn_rate, rows, team, *momentum);
      continue;
    }
    // The biases first, while the deltas the backward pass just wrote are
    // still in cache; they do not depend on the weights.
    BiasStep(net, l, layer_learn_rate, DeltaBlockOf(net, l), rows, team);
    if (net.LayerSizes[l - 1] > 0) WeightProduct(net, l, layer_learn_rate, rows, 1.0f, WeightBlockOf(net, l));
  }
}

std::int64_t BunchStepSize(const Network& net) { return std::int64_t{net.NumWeights} - 1 + net.NumNeurons; }

void ComputeBunchStep(Network& net, float learn_rate, std::int32_t rows, float* step) {
  float* biases = step + net.NumWeights - 1;
  std::fill(biases, biases + net.NumNeurons, 0.0f);
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t m = net.LayerSizes[l];
    const std::int32_t c = net.LayerSizes[l - 1];
    float* block = step + FirstWeightOf(net, l);
    // beta = 0 overwrites the block; without rows there is nothing to
    // multiply and the step is zero.
    if (rows > 0 && m > 0 && c > 0) {
      WeightProduct(net, l, LayerLearnRate(net, l, learn_rate), rows, 0.0f, block);
    } else {
      std::fill(block, block + static_cast<std::int64_t>(m) * c, 0.0f);
    }
    if (rows > 0 && m > 0) {
      BiasRun(biases + FirstNeuronOf(net, l), LayerLearnRate(net, l, learn_rate), DeltaBlockOf(net, l), m, 0, m, rows);
    }
  }
}

void ApplyBunchStep(Network& net, const float* step, Momentum* momentum) {
  float* weights = net.Weights.data();
  const std::int32_t count = net.NumWeights - 1;
  const float* biases = step + count;
  if (MovesWithMomentum(momentum)) {
    const float factor = momentum->Factor;
    float* u = momentum->Weights.data();
    for (std::int32_t i = 0; i < count; ++i) {
      u[i] = factor * u[i] + step[i];
      weights[i] = weights[i] + u[i];
    }
    float* ub = momentum->Biases.data();
    for (std::int32_t i = 0; i < net.NumNeurons; ++i) {
      ub[i] = factor * ub[i] + biases[i];
      net.Neurons[i].Bias = net.Neurons[i].Bias + ub[i];
    }
    return;
  }
  for (std::int32_t i = 0; i < count; ++i) weights[i] = weights[i] + step[i];
  for (std::int32_t i = 0; i < net.NumNeurons; ++i) net.Neurons[i].Bias = net.Neurons[i].Bias + biases[i];
}
