#pragma once
// The rule every step of a run follows, and what that rule carries from one
// step to the next.
//
// SGD, the plain step, moves every weight by rate x RateFactor x delta x
// input (a bunch: the sum over its rows). With classical momentum M each
// weight and bias keeps the step it last moved by (its velocity), and its
// next step is M times that velocity plus the new gradient step.
//
// AdamW follows torch.optim.AdamW: per value a running mean of the gradient
// g (the first moment, m = b1 m + (1 - b1) g) and of its square (the second
// moment, v = b2 v + (1 - b2) g^2), and the count t of steps taken; the
// value moves by lr x m_hat / (sqrt(v_hat) + eps) with the bias-corrected
// moments (m_hat = m / (1 - b1^t), v_hat = v / (1 - b2^t)). Its g is a
// bunch's MEAN over its rows (one row's own in the one-example orders), so
// that lr and eps mean what they mean there; lr is the layer's rate (the
// run's rate x RateFactor), so a linear output layer steps at 0.05 of it as
// it does under SGD. The moments are kept as corvane's deltas give them,
// down the error's slope (target minus output): the negatives of PyTorch's,
// which changes no value's magnitude.
//
// Weight decay L, for both rules, is decoupled: before a step every weight
// (never a bias) shrinks to w x (1 - rate x L), the rate being that step's
// layer rate (for SGD the per-row rate, so one bunch decays by rate x L, not
// by rows x rate x L).
//
// The state belongs to the run, like the weights: it carries over from
// epoch to epoch and from one engine to another, goes into the checkpoint,
// and a schedule that goes back to an earlier epoch's weights starts it
// again from zero.

#include <cstdint>

#include "common/aligned.h"
#include "net/network.h"

enum class OptimiserKind : std::uint8_t { kSgd, kAdamW };

struct OptimiserSettings {
  OptimiserKind Kind = OptimiserKind::kSgd;
  // SGD's M, with 0 <= M < 1; 0 is the plain gradient step.
  float Momentum = 0.0f;
  // AdamW's b1, b2 in [0, 1) and eps > 0.
  float Beta1 = 0.9f;
  float Beta2 = 0.999f;
  float Eps = 1e-8f;
  // L >= 0; 0 decays nothing.
  float WeightDecay = 0.0f;
};

struct OptimiserState {
  OptimiserSettings Settings;
  // SGD with M > 0: the velocities; AdamW: the first moments. One per
  // element of the network's Weights (the fixed last one stays 0) and one
  // per neuron's bias, in neuron index order. Empty for the plain step.
  AlignedBuffer<float> Weights;
  AlignedBuffer<float> Biases;
  // AdamW: the second moments, laid out as Weights and Biases.
  AlignedBuffer<float> SquaredWeights;
  AlignedBuffer<float> SquaredBiases;
  // AdamW: the steps taken, the t of the bias corrections.
  std::int64_t Steps = 0;
  // AdamW in bunches: room for one bunch's summed gradient, laid out as the
  // shared step (bunch_update.h). Scratch, not state.
  AlignedBuffer<float> Gradient;
};

// Takes the settings and makes the buffers they need for `net`, zeroed.
// False when the memory ran out.
bool StartOptimiser(OptimiserState& state, const Network& net, const OptimiserSettings& settings);
// SGD with momentum M (0: the plain step, no buffers).
bool StartMomentum(OptimiserState& state, const Network& net, float factor);
// Every velocity and moment back to zero, and no step taken.
void RestartOptimiser(OptimiserState& state);

// Whether the steps of a run with `state` (null for the plain step) carry
// velocity, follow AdamW, decay the weights.
inline bool MovesWithMomentum(const OptimiserState* state) {
  return state != nullptr && state->Settings.Kind == OptimiserKind::kSgd && state->Settings.Momentum != 0.0f;
}
inline bool UsesAdamW(const OptimiserState* state) {
  return state != nullptr && state->Settings.Kind == OptimiserKind::kAdamW;
}
inline float WeightDecayOf(const OptimiserState* state) {
  return state != nullptr ? state->Settings.WeightDecay : 0.0f;
}
// Whether `settings` are the plain step: SGD without momentum or decay.
inline bool IsPlainStep(const OptimiserSettings& settings) {
  return settings.Kind == OptimiserKind::kSgd && settings.Momentum == 0.0f && settings.WeightDecay == 0.0f;
}

// What one step of one layer takes besides its gradient. Keep = 1 - rate x
// L (exactly 1 without decay); the rest is AdamW's at step t: the betas and
// their complements, StepSize = rate / (1 - b1^t), CorrectionRoot =
// sqrt(1 - b2^t), Eps. The corrections are formed in double precision and
// rounded once, as PyTorch forms them from Python numbers.
struct LayerStepFactors {
  float Keep = 1.0f;
  float Beta1 = 0.0f, OneMinusBeta1 = 0.0f;
  float Beta2 = 0.0f, OneMinusBeta2 = 0.0f;
  float StepSize = 0.0f;
  float CorrectionRoot = 1.0f;
  float Eps = 0.0f;
};
// `layer_rate` is the run's rate x the layer's RateFactor; `step` is t >= 1
// (ignored for SGD).
LayerStepFactors StepFactorsOf(const OptimiserSettings& settings, float layer_rate, std::int64_t step);

// AdamW over a run of values: for i < count, with g = gradient_sums[i] /
// rows, m and v take g, then value = value x Keep + StepSize x m /
// (sqrt(v) / CorrectionRoot + eps). Each value's arithmetic is its own, so
// every width (4, 8 or 16 lanes; null for a width the processor does not
// run) and every split gives the same bits; the step runs the widest.
using AdamRunFn = void (*)(float* values, float* first, float* second, const float* gradient_sums, std::int64_t count,
                           float rows, const LayerStepFactors& f);
AdamRunFn AdamRunAt(int lanes);
void AdamRun(float* values, float* first, float* second, const float* gradient_sums, std::int64_t count, float rows,
             const LayerStepFactors& f);
