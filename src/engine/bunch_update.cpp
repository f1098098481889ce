#include "engine/bunch_update.h"

#include <algorithm>

#include "engine/split_product.h"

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
  SplitRange(team, m, kBiasSplitNeurons, rows, Linger::kSpin, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t k = begin; k < end; ++k) bias[k] = net.Neurons[first + k].Bias;
    BiasRun(bias, b, deltas, m, begin, end, rows);
    for (std::int64_t k = begin; k < end; ++k) net.Neurons[first + k].Bias = bias[k];
  });
}

// layer_learn_rate x the summed outer products of the layer's deltas and the
// activations below, added onto `block` (beta 1) or written over it (beta 0).
void WeightProduct(const Network& net, int l, float layer_learn_rate, std::int32_t rows, float beta, float* block,
                   ThreadTeam* team) {
  const std::int32_t m = net.LayerSizes[l];
  const std::int32_t c = net.LayerSizes[l - 1];
  RunProduct({.TransA = true, .TransB = false, .M = m, .N = c, .K = rows, .Alpha = layer_learn_rate,
              .A = DeltaBlockOf(net, l), .Lda = m, .B = ActivationBlockOf(net, l - 1), .Ldb = c, .Beta = beta,
              .C = block, .Ldc = c},
             team);
}

// One type per layer, hence one rate factor for the whole block.
float LayerLearnRate(const Network& net, int l, float learn_rate) {
  return learn_rate * net.Neurons[FirstNeuronOf(net, l)].RateFactor;
}

// With momentum: each bias's velocity becomes M x itself with the bunch's
// rows then added onto it in order, and the bias moves by it.
void MovingBiasStep(Network& net, int l, float b, const float* deltas, std::int32_t rows, ThreadTeam* team,
                    OptimiserState& momentum) {
  const std::int32_t m = net.LayerSizes[l];
  const std::int64_t first = FirstNeuronOf(net, l);
  float* u = momentum.Biases.data() + first;
  const float factor = momentum.Settings.Momentum;
  SplitRange(team, m, kBiasSplitNeurons, rows, Linger::kSpin, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t k = begin; k < end; ++k) u[k] = factor * u[k];
    BiasRun(u, b, deltas, m, begin, end, rows);
    for (std::int64_t k = begin; k < end; ++k) net.Neurons[first + k].Bias = net.Neurons[first + k].Bias + u[k];
  });
}

// w[i] += u[i], or with decay w[i] = w[i] x keep + u[i]: elementwise, so
// split by elements over the team.
void MoveBy(float* w, const float* u, std::int64_t count, float keep, ThreadTeam* team) {
  SplitRange(team, count, 64, 1, Linger::kSpin, [&](std::int64_t begin, std::int64_t end) {
    if (keep == 1.0f) {
      for (std::int64_t i = begin; i < end; ++i) w[i] = w[i] + u[i];
    } else {
      for (std::int64_t i = begin; i < end; ++i) w[i] = w[i] * keep + u[i];
    }
  });
}

// The weight block's velocities become layer_learn_rate x the bunch's summed
// outer products + M x themselves, in one product (beta M), and the weights
// (shrunk to keep x themselves) move by them.
void MovingWeightStep(Network& net, int l, float layer_learn_rate, float keep, std::int32_t rows, ThreadTeam* team,
                      OptimiserState& momentum) {
  const std::int64_t count = static_cast<std::int64_t>(net.LayerSizes[l]) * net.LayerSizes[l - 1];
  float* u = momentum.Weights.data() + FirstWeightOf(net, l);
  WeightProduct(net, l, layer_learn_rate, rows, momentum.Settings.Momentum, u, team);
  MoveBy(WeightBlockOf(net, l), u, count, keep, team);
}

// 1 - rate x L, exactly 1 without decay.
float KeepOf(const OptimiserState* optimiser, float layer_learn_rate) {
  return optimiser == nullptr ? 1.0f : StepFactorsOf(optimiser->Settings, layer_learn_rate, 0).Keep;
}

// AdamW on one layer's weights and biases from the bunch's summed gradient
// (the shared step's layout), its mean over `rows`. The weights are split
// by values over the team, the biases (gathered into one run and put back)
// by neurons; the biases are not decayed.
void AdamLayerStep(Network& net, int l, const float* sums, float rows, LayerStepFactors f, OptimiserState& state,
                   ThreadTeam* team) {
  const std::int64_t w0 = FirstWeightOf(net, l);
  const std::int64_t count = static_cast<std::int64_t>(net.LayerSizes[l]) * net.LayerSizes[l - 1];
  float* w = net.Weights.data() + w0;
  float* m = state.Weights.data() + w0;
  float* v = state.SquaredWeights.data() + w0;
  SplitRange(team, count, 64, 8, Linger::kSpin, [&](std::int64_t begin, std::int64_t end) {
    AdamRun(w + begin, m + begin, v + begin, sums + w0 + begin, end - begin, rows, f);
  });
  f.Keep = 1.0f;
  const std::int64_t first = FirstNeuronOf(net, l);
  const float* bias_sums = sums + net.NumWeights - 1 + first;
  float* bias = net.LayerScratch.data();
  float* mb = state.Biases.data() + first;
  float* vb = state.SquaredBiases.data() + first;
  SplitRange(team, net.LayerSizes[l], kBiasSplitNeurons, 8, Linger::kSpin, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t k = begin; k < end; ++k) bias[k] = net.Neurons[first + k].Bias;
    AdamRun(bias + begin, mb + begin, vb + begin, bias_sums + begin, end - begin, rows, f);
    for (std::int64_t k = begin; k < end; ++k) net.Neurons[first + k].Bias = bias[k];
  });
}

void ApplyAdamW(Network& net, const float* sums, OptimiserState& state, float learn_rate, std::int32_t bunch_rows,
                ThreadTeam* team) {
  const std::int64_t t = ++state.Steps;
  for (int l = 1; l < net.NumLayers; ++l) {
    if (net.LayerSizes[l] == 0) continue;
    AdamLayerStep(net, l, sums, static_cast<float>(bunch_rows),
                  StepFactorsOf(state.Settings, LayerLearnRate(net, l, learn_rate), t), state, team);
  }
}

// SGD with decay: each weight becomes w x keep + its step (or, with
// momentum, + its velocity once that took the step), layer by layer.
void ApplyDecayedStep(Network& net, const float* step, OptimiserState& state, float learn_rate, ThreadTeam* team) {
  const bool moving = MovesWithMomentum(&state);
  const float factor = state.Settings.Momentum;
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int64_t w0 = FirstWeightOf(net, l);
    const std::int64_t count = static_cast<std::int64_t>(net.LayerSizes[l]) * net.LayerSizes[l - 1];
    if (count == 0) continue;
    const float keep = KeepOf(&state, LayerLearnRate(net, l, learn_rate));
    float* w = net.Weights.data() + w0;
    const float* s = step + w0;
    float* u = moving ? state.Weights.data() + w0 : nullptr;
    SplitRange(team, count, 64, 1, Linger::kSpin, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t i = begin; i < end; ++i) {
        if (moving) u[i] = factor * u[i] + s[i];
        w[i] = w[i] * keep + (moving ? u[i] : s[i]);
      }
    });
  }
}

}  // namespace

void UpdateBunch(Network& net, float learn_rate, std::int32_t rows, ThreadTeam* team, OptimiserState* optimiser) {
  if (rows <= 0) return;
  if (UsesAdamW(optimiser)) {
    // The step of the processes that share a bunch, on one process: the
    // summed gradient first, then one pass over the values.
    ComputeBunchStep(net, learn_rate, rows, optimiser->Gradient.data(), team, optimiser);
    ApplyBunchStep(net, optimiser->Gradient.data(), optimiser, learn_rate, rows, team);
    return;
  }
  for (int l = 1; l < net.NumLayers; ++l) {
    if (net.LayerSizes[l] == 0) continue;
    const float layer_learn_rate = LayerLearnRate(net, l, learn_rate);
    const float keep = KeepOf(optimiser, layer_learn_rate);
    if (MovesWithMomentum(optimiser)) {
      MovingBiasStep(net, l, layer_learn_rate, DeltaBlockOf(net, l), rows, team, *optimiser);
      if (net.LayerSizes[l - 1] > 0) MovingWeightStep(net, l, layer_learn_rate, keep, rows, team, *optimiser);
      continue;
    }
    // The biases first, while the deltas the backward pass just wrote are
    // still in cache; they do not depend on the weights. The decay shrinks
    // the weights in the product itself (beta = keep, 1 without decay).
    BiasStep(net, l, layer_learn_rate, DeltaBlockOf(net, l), rows, team);
    if (net.LayerSizes[l - 1] > 0) WeightProduct(net, l, layer_learn_rate, rows, keep, WeightBlockOf(net, l), team);
  }
}

std::int64_t BunchStepSize(const Network& net) { return std::int64_t{net.NumWeights} - 1 + net.NumNeurons; }

void ComputeBunchStep(Network& net, float learn_rate, std::int32_t rows, float* step, ThreadTeam* team,
                      const OptimiserState* optimiser) {
  float* biases = step + net.NumWeights - 1;
  std::fill(biases, biases + net.NumNeurons, 0.0f);
  // AdamW takes the plain sums: the rate scales its step, not its gradient.
  const bool summed = UsesAdamW(optimiser);
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t m = net.LayerSizes[l];
    const std::int32_t c = net.LayerSizes[l - 1];
    float* block = step + FirstWeightOf(net, l);
    const float alpha = summed ? 1.0f : LayerLearnRate(net, l, learn_rate);
    // beta = 0 overwrites the block; without rows there is nothing to
    // multiply and the step is zero.
    if (rows > 0 && m > 0 && c > 0) {
      WeightProduct(net, l, alpha, rows, 0.0f, block, team);
    } else {
      std::fill(block, block + static_cast<std::int64_t>(m) * c, 0.0f);
    }
    if (rows > 0 && m > 0) BiasRun(biases + FirstNeuronOf(net, l), alpha, DeltaBlockOf(net, l), m, 0, m, rows);
  }
}

void ApplyBunchStep(Network& net, const float* step, OptimiserState* optimiser, float learn_rate,
                    std::int32_t bunch_rows, ThreadTeam* team) {
  if (UsesAdamW(optimiser)) {
    if (bunch_rows > 0) ApplyAdamW(net, step, *optimiser, learn_rate, bunch_rows, team);
    return;
  }
  float* weights = net.Weights.data();
  const std::int32_t count = net.NumWeights - 1;
  const float* biases = step + count;
  const bool moving = MovesWithMomentum(optimiser);
  if (WeightDecayOf(optimiser) != 0.0f) {
    ApplyDecayedStep(net, step, *optimiser, learn_rate, team);
  } else if (moving) {
    const float factor = optimiser->Settings.Momentum;
    float* u = optimiser->Weights.data();
    for (std::int32_t i = 0; i < count; ++i) {
      u[i] = factor * u[i] + step[i];
      weights[i] = weights[i] + u[i];
    }
  } else {
    for (std::int32_t i = 0; i < count; ++i) weights[i] = weights[i] + step[i];
  }
  if (moving) {
    const float factor = optimiser->Settings.Momentum;
    float* ub = optimiser->Biases.data();
    for (std::int32_t i = 0; i < net.NumNeurons; ++i) {
      ub[i] = factor * ub[i] + biases[i];
      net.Neurons[i].Bias = net.Neurons[i].Bias + ub[i];
    }
    return;
  }
  for (std::int32_t i = 0; i < net.NumNeurons; ++i) net.Neurons[i].Bias = net.Neurons[i].Bias + biases[i];
}
