#include "engine/optimiser.h"

#include <algorithm>
#include <cmath>

#include "engine/adam_lanes.h"
#include "net/neuron_types.h"

namespace {

bool Zeroed(AlignedBuffer<float>& buffer, std::int64_t count) {
  buffer = AlignedBuffer<float>::Allocate(static_cast<std::size_t>(count));
  if (count > 0 && !buffer) return false;
  std::fill(buffer.data(), buffer.data() + buffer.size(), 0.0f);
  return true;
}

}  // namespace

bool StartOptimiser(OptimiserState& state, const Network& net, const OptimiserSettings& settings) {
  state = OptimiserState{};
  state.Settings = settings;
  const bool adam = settings.Kind == OptimiserKind::kAdamW;
  if (!adam && settings.Momentum == 0.0f) return true;
  if (!Zeroed(state.Weights, net.NumWeights) || !Zeroed(state.Biases, net.NumNeurons)) return false;
  if (!adam) return true;
  // The gradient's room has the shared step's layout (bunch_update.h): the
  // weights but the fixed last one, then the biases.
  return Zeroed(state.SquaredWeights, net.NumWeights) && Zeroed(state.SquaredBiases, net.NumNeurons) &&
         Zeroed(state.Gradient, std::int64_t{net.NumWeights} - 1 + net.NumNeurons);
}

bool StartMomentum(OptimiserState& state, const Network& net, float factor) {
  return StartOptimiser(state, net, {.Kind = OptimiserKind::kSgd, .Momentum = factor});
}

void RestartOptimiser(OptimiserState& state) {
  for (AlignedBuffer<float>* buffer : {&state.Weights, &state.Biases, &state.SquaredWeights, &state.SquaredBiases}) {
    std::fill(buffer->data(), buffer->data() + buffer->size(), 0.0f);
  }
  state.Steps = 0;
}

LayerStepFactors StepFactorsOf(const OptimiserSettings& settings, float layer_rate, std::int64_t step) {
  LayerStepFactors f;
  const double rate = layer_rate;
  if (settings.WeightDecay != 0.0f) f.Keep = static_cast<float>(1.0 - rate * settings.WeightDecay);
  if (settings.Kind != OptimiserKind::kAdamW) return f;
  const double t = static_cast<double>(step);
  f.Beta1 = settings.Beta1;
  f.Beta2 = settings.Beta2;
  f.OneMinusBeta1 = static_cast<float>(1.0 - settings.Beta1);
  f.OneMinusBeta2 = static_cast<float>(1.0 - settings.Beta2);
  f.StepSize = static_cast<float>(rate / (1.0 - std::pow(static_cast<double>(settings.Beta1), t)));
  f.CorrectionRoot = static_cast<float>(std::sqrt(1.0 - std::pow(static_cast<double>(settings.Beta2), t)));
  f.Eps = settings.Eps;
  return f;
}

namespace {

template <typename F>
inline void AdamRunOf(float* values, float* first, float* second, const float* sums, std::int64_t count, float rows,
                      const LayerStepFactors& f) {
  constexpr std::int64_t n = sizeof(F) / sizeof(float);
  std::int64_t i = 0;
  for (; i + n <= count; i += n) {
    F m = LoadLanes<F>(first + i), v = LoadLanes<F>(second + i);
    const F w = AdamLanes<F>(LoadLanes<F>(values + i), m, v, LoadLanes<F>(sums + i) / rows, f);
    StoreLanes(values + i, w);
    StoreLanes(first + i, m);
    StoreLanes(second + i, v);
  }
  for (; i < count; ++i) values[i] = AdamLanes<float>(values[i], first[i], second[i], sums[i] / rows, f);
}

void AdamRun4(float* values, float* first, float* second, const float* sums, std::int64_t count, float rows,
              const LayerStepFactors& f) {
  AdamRunOf<F32x4>(values, first, second, sums, count, rows, f);
}

CORVANE_AVX2_LOOP void AdamRun8(float* values, float* first, float* second, const float* sums, std::int64_t count,
                                float rows, const LayerStepFactors& f) {
  AdamRunOf<F32x8>(values, first, second, sums, count, rows, f);
}

#if CORVANE_HAS_WIDE_FORMS
CORVANE_WIDE_LOOP void AdamRun16(float* values, float* first, float* second, const float* sums, std::int64_t count,
                                 float rows, const LayerStepFactors& f) {
  AdamRunOf<F32x16>(values, first, second, sums, count, rows, f);
}
#endif

}  // namespace

AdamRunFn AdamRunAt(int lanes) {
  if (lanes == 4) return AdamRun4;
  if (lanes == 8 && HasAvx2Lanes()) return AdamRun8;
#if CORVANE_HAS_WIDE_FORMS
  if (lanes == 16 && HasWideLanes()) return AdamRun16;
#endif
  return nullptr;
}

void AdamRun(float* values, float* first, float* second, const float* gradient_sums, std::int64_t count, float rows,
             const LayerStepFactors& f) {
  static const AdamRunFn run = AdamRunAt(WidestLanes());
  run(values, first, second, gradient_sums, count, rows, f);
}
