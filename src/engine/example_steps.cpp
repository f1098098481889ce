// GCC notes, once it has seen the F32x8 and F32x16 templates, that such a
// vector passed to a function compiled without its instruction set goes
// another way. Here every such template is inlined into a function compiled
// for that set.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "engine/example_steps.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/adam_lanes.h"
#include "net/f32x16.h"
#include "net/neuron_types.h"
#include "engine/output_errors.h"

namespace {

// *x in every lane, -0 and NaN included: 1 x x is x for every x, where 0 + x
// would turn -0 into +0. GCC makes one broadcast of this form; of others
// (a loop over the lanes, or 1 x x in one expression) at -O3 it makes one
// masked load per lane.
template <typename F>
inline F Broadcast(const float* x) {
  const float t = *x;
  F v = F{} + 1.0f;
  v *= t;
  return v;
}

// One run of kPanelNeurons lanes down the rows: each vector of lanes keeps
// its own running sums, and each row adds one product to every lane, so each
// sum is taken in row order and rounded after every addition, as one value
// alone would be.
// With momentum (kMove), each weight's velocity in `velocities` (laid out as
// w) becomes factor x velocity + the step, and the weight moves by it.
template <typename F, bool kStep, bool kSum, bool kMove = false>
inline void PanelPassOf(float* w, float* velocities, const float* factor, std::int64_t rows, const float* lane_steps,
                        const float* row_steps, const float* starts, const float* row_inputs, float* sums) {
  constexpr int n = sizeof(F) / sizeof(float);
  constexpr int v_count = kPanelNeurons / n;
  F acc[v_count], step[v_count];
  for (int v = 0; v < v_count; ++v) {
    if constexpr (kSum) acc[v] = LoadLanes<F>(starts + v * n);
    if constexpr (kStep) step[v] = LoadLanes<F>(lane_steps + v * n);
  }
  F m{};
  if constexpr (kMove) m = Broadcast<F>(factor);
  for (std::int64_t r = 0; r < rows; ++r) {
    float* row = w + r * kPanelNeurons;
    F row_step{}, row_input{};
    if constexpr (kStep) row_step = Broadcast<F>(row_steps + r);
    if constexpr (kSum) row_input = Broadcast<F>(row_inputs + r);
    for (int v = 0; v < v_count; ++v) {
      F wv = LoadLanes<F>(row + v * n);
      if constexpr (kStep && kMove) {
        float* velocity = velocities + r * kPanelNeurons + v * n;
        const F u = m * LoadLanes<F>(velocity) + step[v] * row_step;
        StoreLanes(velocity, u);
        wv = wv + u;
        StoreLanes(row + v * n, wv);
      } else if constexpr (kStep) {
        wv = wv + step[v] * row_step;
        StoreLanes(row + v * n, wv);
      }
      if constexpr (kSum) acc[v] = acc[v] + wv * row_input;
    }
  }
  if constexpr (kSum) {
    for (int v = 0; v < v_count; ++v) StoreLanes(sums + v * n, acc[v]);
  }
}

// The rules of PanelRule: SGD with decay (kDecay), with momentum too
// (kMoveDecay), AdamW (kAdam).
enum class PanelRuleKind { kDecay, kMoveDecay, kAdam };

template <typename F, bool kSum, PanelRuleKind kKind>
inline void RulePassOf(float* w, const PanelRule& rule, std::int64_t rows, const float* lane_steps,
                       const float* row_steps, const float* starts, const float* row_inputs, float* sums) {
  constexpr int n = sizeof(F) / sizeof(float);
  constexpr int v_count = kPanelNeurons / n;
  const LayerStepFactors& f = *rule.Factors;
  F acc[v_count], step[v_count];
  for (int v = 0; v < v_count; ++v) {
    if constexpr (kSum) acc[v] = LoadLanes<F>(starts + v * n);
    step[v] = LoadLanes<F>(lane_steps + v * n);
  }
  for (std::int64_t r = 0; r < rows; ++r) {
    float* row = w + r * kPanelNeurons;
    const F row_step = Broadcast<F>(row_steps + r);
    F row_input{};
    if constexpr (kSum) row_input = Broadcast<F>(row_inputs + r);
    for (int v = 0; v < v_count; ++v) {
      const std::int64_t at = r * kPanelNeurons + v * n;
      F wv = LoadLanes<F>(row + v * n);
      const F s = step[v] * row_step;
      if constexpr (kKind == PanelRuleKind::kAdam) {
        F m = LoadLanes<F>(rule.First + at), q = LoadLanes<F>(rule.Second + at);
        wv = AdamLanes<F>(wv, m, q, s, f);
        StoreLanes(rule.First + at, m);
        StoreLanes(rule.Second + at, q);
      } else if constexpr (kKind == PanelRuleKind::kMoveDecay) {
        const F u = rule.Momentum * LoadLanes<F>(rule.First + at) + s;
        StoreLanes(rule.First + at, u);
        wv = wv * f.Keep + u;
      } else {
        wv = wv * f.Keep + s;
      }
      StoreLanes(row + v * n, wv);
      if constexpr (kSum) acc[v] = acc[v] + wv * row_input;
    }
  }
  if constexpr (kSum) {
    for (int v = 0; v < v_count; ++v) StoreLanes(sums + v * n, acc[v]);
  }
}

// The rule's kind is asked once per panel.
template <typename F, bool kSum>
inline void RulePass(float* w, const PanelRule& rule, std::int64_t rows, const float* lane_steps,
                     const float* row_steps, const float* starts, const float* row_inputs, float* sums) {
  if (rule.Second != nullptr) {
    RulePassOf<F, kSum, PanelRuleKind::kAdam>(w, rule, rows, lane_steps, row_steps, starts, row_inputs, sums);
  } else if (rule.First != nullptr) {
    RulePassOf<F, kSum, PanelRuleKind::kMoveDecay>(w, rule, rows, lane_steps, row_steps, starts, row_inputs, sums);
  } else {
    RulePassOf<F, kSum, PanelRuleKind::kDecay>(w, rule, rows, lane_steps, row_steps, starts, row_inputs, sums);
  }
}

// The pass at each width, compiled for the instruction set its vectors need;
// "flatten" inlines the lane forms into it.
struct Panels4 {
  template <bool kStep, bool kSum>
  static void Pass(float* w, std::int64_t rows, const float* lane_steps, const float* row_steps, const float* starts,
                   const float* row_inputs, float* sums) {
    PanelPassOf<F32x4, kStep, kSum>(w, nullptr, nullptr, rows, lane_steps, row_steps, starts, row_inputs, sums);
  }
  template <bool kSum>
  static void Move(float* w, float* v, float factor, std::int64_t rows, const float* lane_steps, const float* row_steps,
                   const float* starts, const float* row_inputs, float* sums) {
    PanelPassOf<F32x4, true, kSum, true>(w, v, &factor, rows, lane_steps, row_steps, starts, row_inputs, sums);
  }
  template <bool kSum>
  static void Rule(float* w, const PanelRule& rule, std::int64_t rows, const float* lane_steps,
                   const float* row_steps, const float* starts, const float* row_inputs, float* sums) {
    RulePass<F32x4, kSum>(w, rule, rows, lane_steps, row_steps, starts, row_inputs, sums);
  }
};

struct Panels8 {
  template <bool kStep, bool kSum>
  CORVANE_AVX2_LOOP static void Pass(float* w, std::int64_t rows, const float* lane_steps, const float* row_steps,
                                     const float* starts, const float* row_inputs, float* sums) {
    PanelPassOf<F32x8, kStep, kSum>(w, nullptr, nullptr, rows, lane_steps, row_steps, starts, row_inputs, sums);
  }
  template <bool kSum>
  CORVANE_AVX2_LOOP static void Move(float* w, float* v, float factor, std::int64_t rows, const float* lane_steps,
                                     const float* row_steps, const float* starts, const float* row_inputs, float* sums) {
    PanelPassOf<F32x8, true, kSum, true>(w, v, &factor, rows, lane_steps, row_steps, starts, row_inputs, sums);
  }
  template <bool kSum>
  CORVANE_AVX2_LOOP static void Rule(float* w, const PanelRule& rule, std::int64_t rows, const float* lane_steps,
                                     const float* row_steps, const float* starts, const float* row_inputs,
                                     float* sums) {
    RulePass<F32x8, kSum>(w, rule, rows, lane_steps, row_steps, starts, row_inputs, sums);
  }
};

#if CORVANE_HAS_WIDE_FORMS
struct Panels16 {
  template <bool kStep, bool kSum>
  CORVANE_WIDE_LOOP static void Pass(float* w, std::int64_t rows, const float* lane_steps, const float* row_steps,
                                     const float* starts, const float* row_inputs, float* sums) {
    PanelPassOf<F32x16, kStep, kSum>(w, nullptr, nullptr, rows, lane_steps, row_steps, starts, row_inputs, sums);
  }
  template <bool kSum>
  CORVANE_WIDE_LOOP static void Move(float* w, float* v, float factor, std::int64_t rows, const float* lane_steps,
                                     const float* row_steps, const float* starts, const float* row_inputs, float* sums) {
    PanelPassOf<F32x16, true, kSum, true>(w, v, &factor, rows, lane_steps, row_steps, starts, row_inputs, sums);
  }
  template <bool kSum>
  CORVANE_WIDE_LOOP static void Rule(float* w, const PanelRule& rule, std::int64_t rows, const float* lane_steps,
                                     const float* row_steps, const float* starts, const float* row_inputs,
                                     float* sums) {
    RulePass<F32x16, kSum>(w, rule, rows, lane_steps, row_steps, starts, row_inputs, sums);
  }
};
#endif

template <typename P>
constexpr PanelPasses PassesOf() {
  return {P::template Pass<true, true>, P::template Pass<true, false>, P::template Pass<false, true>,
          P::template Move<true>, P::template Move<false>, P::template Rule<true>, P::template Rule<false>};
}

constexpr std::size_t kLine = 64;

}  // namespace

PanelPasses PanelPassesAt(int lanes) {
  if (lanes == 4) return PassesOf<Panels4>();
  if (lanes == 8 && HasAvx2Lanes()) return PassesOf<Panels8>();
#if CORVANE_HAS_WIDE_FORMS
  if (lanes == 16 && HasWideLanes()) return PassesOf<Panels16>();
#endif
  return {};
}

// A zeroed block of `count` floats (at least one) on a cache line boundary,
// so that every vector of a panel sits within one line.
ExampleSteps::Block ExampleSteps::ZeroedBlock(std::int64_t count) {
  const std::size_t bytes = (static_cast<std::size_t>(std::max<std::int64_t>(count, 1)) * sizeof(float) + kLine - 1) /
                            kLine * kLine;
  auto* p = static_cast<float*>(std::aligned_alloc(kLine, bytes));
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, bytes);
  return Block(p);
}

namespace {

std::int64_t WholePanels(std::int64_t count) { return (count + kPanelNeurons - 1) / kPanelNeurons * kPanelNeurons; }

// Where weight (neuron k, input j) of a layer with `inputs` inputs lives in
// its panels by neurons; (input j, neuron k) with `neurons` neurons, in its
// panels by inputs.
inline std::int64_t PanelIndex(std::int64_t k, std::int64_t j, std::int64_t inputs) {
  return (k / kPanelNeurons) * inputs * kPanelNeurons + j * kPanelNeurons + k % kPanelNeurons;
}

// The start of every back-propagated sum.
alignas(kLine) constexpr float kZeroStarts[kPanelNeurons] = {};

}  // namespace

ExampleSteps::Block ExampleSteps::ByNeurons(const float* block, const Layer& y) {
  Block panels = ZeroedBlock(y.Panels * kPanelNeurons * y.Inputs);
  for (std::int64_t k = 0; k < y.Neurons; ++k) {
    for (std::int64_t j = 0; j < y.Inputs; ++j) panels[PanelIndex(k, j, y.Inputs)] = block[k * y.Inputs + j];
  }
  return panels;
}

ExampleSteps::Block ExampleSteps::ByInputs(const float* block, const Layer& y) {
  Block panels = ZeroedBlock(WholePanels(y.Inputs) * y.Neurons);
  for (std::int64_t k = 0; k < y.Neurons; ++k) {
    for (std::int64_t j = 0; j < y.Inputs; ++j) panels[PanelIndex(j, k, y.Neurons)] = block[k * y.Inputs + j];
  }
  return panels;
}

ExampleSteps::Block ExampleSteps::Copied(const float* values, std::int64_t count, std::int64_t padded) {
  Block run = ZeroedBlock(padded);
  std::copy(values, values + count, run.get());
  return run;
}

ExampleSteps::ExampleSteps(Network& net, ThreadTeam* team, OptimiserState* optimiser, const DropoutDraw& dropout)
    : net_(net),
      team_(team),
      optimiser_(optimiser),
      moving_(MovesWithMomentum(optimiser)),
      adam_(UsesAdamW(optimiser)),
      by_rule_(adam_ || WeightDecayOf(optimiser) != 0.0f),
      dropout_(dropout) {
  passes_ = PanelPassesAt(WidestLanes());
  layers_.resize(static_cast<std::size_t>(net.NumLayers - 1));
  // The velocities (momentum) or first moments (AdamW) and the second
  // moments, each in the layouts of the weights' copies.
  const bool first = moving_ || adam_;
  for (int l = 1; l < net.NumLayers; ++l) {
    Layer& y = layers_[static_cast<std::size_t>(l - 1)];
    y.Inputs = net.LayerSizes[l - 1];
    y.Neurons = net.LayerSizes[l];
    y.Panels = WholePanels(y.Neurons) / kPanelNeurons;
    const std::int64_t padded = y.Panels * kPanelNeurons;
    const float* w = WeightBlockOf(net, l);
    const std::int64_t w0 = FirstWeightOf(net, l);
    const std::int64_t n0 = FirstNeuronOf(net, l);
    y.NeuronPanels = ByNeurons(w, y);
    y.Biases = ZeroedBlock(padded);
    y.Steps = ZeroedBlock(padded);
    y.Sums = ZeroedBlock(padded);
    y.Deltas = ZeroedBlock(padded);
    y.OldInputs = ZeroedBlock(WholePanels(y.Inputs));
    for (std::int64_t k = 0; k < y.Neurons; ++k) y.Biases[k] = net.Neurons[n0 + k].Bias;
    // Every neuron of a layer has the layer's type.
    if (y.Neurons > 0) y.RateFactor = net.Neurons[n0].RateFactor;
    if (Drops(dropout) && IsHiddenLayer(net, l)) {
      y.Factors = ZeroedBlock(padded);
      y.Plain = ZeroedBlock(padded);
    }
    if (first) {
      y.NeuronVelocities = ByNeurons(optimiser->Weights.data() + w0, y);
      y.BiasVelocities = Copied(optimiser->Biases.data() + n0, y.Neurons, padded);
    }
    if (adam_) {
      y.NeuronSquares = ByNeurons(optimiser->SquaredWeights.data() + w0, y);
      y.BiasSquares = Copied(optimiser->SquaredBiases.data() + n0, y.Neurons, padded);
    }
    if (l < 2) continue;
    y.InputPanels = ByInputs(w, y);
    if (l == 2) {
      y.LagSteps = ZeroedBlock(padded);
      y.LagInputs = ZeroedBlock(WholePanels(y.Inputs));
    }
    if (first) y.InputVelocities = ByInputs(optimiser->Weights.data() + w0, y);
    if (adam_) y.InputSquares = ByInputs(optimiser->SquaredWeights.data() + w0, y);
  }
}

ExampleSteps::PanelMoments ExampleSteps::MomentsAt(const Block& first, const Block& second,
                                                   std::int64_t offset) const {
  return {moving_ || adam_ ? first.get() + offset : nullptr, adam_ ? second.get() + offset : nullptr};
}

void ExampleSteps::StepPanel(float* w, const PanelMoments& moments, const LayerStepFactors& factors,
                             std::int64_t rows, const float* lane_steps, const float* row_steps, const float* starts,
                             const float* row_inputs, float* sums) const {
  if (by_rule_) {
    const PanelRule rule{moments.First, moments.Second, optimiser_->Settings.Momentum, &factors};
    (sums != nullptr ? passes_.StepAndSumByRule : passes_.StepByRule)(w, rule, rows, lane_steps, row_steps, starts,
                                                                      row_inputs, sums);
  } else if (!moving_) {
    (sums != nullptr ? passes_.StepAndSum : passes_.Step)(w, rows, lane_steps, row_steps, starts, row_inputs, sums);
  } else {
    (sums != nullptr ? passes_.StepAndSumMomentum : passes_.StepMomentum)(
        w, moments.First, optimiser_->Settings.Momentum, rows, lane_steps, row_steps, starts, row_inputs, sums);
  }
}

LayerStepFactors ExampleSteps::FactorsOf(const Layer& layer, float learn_rate, std::int64_t step) const {
  if (!by_rule_) return {};
  return StepFactorsOf(optimiser_->Settings, layer.RateFactor * learn_rate, step);
}

ExampleSteps::~ExampleSteps() { Finish(); }

template <typename Fn>
void ExampleSteps::OnParts(std::int64_t work, Fn&& fn) {
  if (!WorthSplitting(team_, work)) {
    fn(0, 1);
    return;
  }
  // One part per thread, not several: each thread then takes the same
  // neurons in every pass of every example, and their weights stay in its
  // core's cache.
  const int parts = team_->Size();
  team_->Run([&](int part) { fn(part, parts); }, Linger::kSpin, parts, TakeOver::kPatient);
}

void ExampleSteps::ForwardPanels(std::size_t layer, const float* inputs, PartRange panels) {
  Layer& y = layers_[layer];
  const int l = static_cast<int>(layer) + 1;
  for (std::int64_t p = panels.begin; p < panels.end; ++p) {
    const std::int64_t o = p * kPanelNeurons;
    float* w = y.NeuronPanels.get() + p * y.Inputs * kPanelNeurons;
    if (held_) {
      StepPanel(w, MomentsAt(y.NeuronVelocities, y.NeuronSquares, p * y.Inputs * kPanelNeurons), y.HeldFactors,
                y.Inputs, y.Steps.get() + o, y.OldInputs.get(), y.Biases.get() + o, inputs, y.Sums.get() + o);
    } else {
      passes_.Sum(w, y.Inputs, nullptr, nullptr, y.Biases.get() + o, inputs, y.Sums.get() + o);
    }
  }
  // A softmax layer's maximum shift needs every sum first.
  const std::int64_t begin = panels.begin * kPanelNeurons;
  const std::int64_t end = std::min(panels.end * kPanelNeurons, y.Neurons);
  if (!IsSoftmaxLayer(net_, l) && begin < end) {
    net_.Neurons[FirstNeuronOf(net_, l)].ActivateArray(y.Sums.get() + begin, end - begin);
    // The masks of the part's own neurons, while their outputs are at hand.
    if (y.Factors != nullptr) {
      DropOutputs(dropout_, position_, l, begin, end - begin, y.Sums.get() + begin, y.Plain.get() + begin,
                  y.Factors.get() + begin);
    }
  }
}

void ExampleSteps::Forward(std::size_t layer, const float* inputs) {
  Layer& y = layers_[layer];
  OnParts(y.Inputs * y.Panels * kPanelNeurons,
          [&](int part, int parts) { ForwardPanels(layer, inputs, PartOf(y.Panels, part, parts, 1)); });
}

void ExampleSteps::OutputLayer() {
  const Layer& top = layers_.back();
  std::copy(top.Sums.get(), top.Sums.get() + top.Neurons, net_.Outputs);
  if (net_.OutType != Softmax || top.Neurons == 0) return;
  MaxShift(net_.Outputs, static_cast<std::int32_t>(top.Neurons));
  net_.Neurons[FirstNeuronOf(net_, net_.NumLayers - 1)].ActivateArray(net_.Outputs, top.Neurons);
  NormaliseOutputs(net_);
}

void ExampleSteps::HoldStep(Layer& layer, std::int64_t begin, std::int64_t end, float learn_rate) {
  if (adam_) {
    // The weights' steps held are their gradients' lane factors, the deltas;
    // the biases, never decayed, take theirs now.
    LayerStepFactors bias_factors = layer.HeldFactors;
    bias_factors.Keep = 1.0f;
    for (std::int64_t k = begin; k < end; ++k) {
      layer.Steps[k] = layer.Deltas[k];
      layer.Biases[k] =
          AdamLanes<float>(layer.Biases[k], layer.BiasVelocities[k], layer.BiasSquares[k], layer.Deltas[k], bias_factors);
    }
    return;
  }
  const float f = layer.RateFactor * learn_rate;
  for (std::int64_t k = begin; k < end; ++k) {
    const float a = f * layer.Deltas[k];
    layer.Steps[k] = a;
    if (moving_) {
      float& u = layer.BiasVelocities[k];
      u = optimiser_->Settings.Momentum * u + a;
      layer.Biases[k] = layer.Biases[k] + u;
    } else {
      layer.Biases[k] = layer.Biases[k] + a;
    }
  }
}

void ExampleSteps::DeltasPanels(std::size_t layer, PartRange panels, const PendingStep& step) {
  const Layer& up = layers_[layer];
  Layer& low = layers_[layer - 1];
  const std::int64_t begin = panels.begin * kPanelNeurons;
  const std::int64_t end = std::min(panels.end * kPanelNeurons, low.Neurons);
  if (begin >= end) return;
  for (std::int64_t c = begin; c < end; c += kPanelNeurons) {
    float* w = up.InputPanels.get() + c * up.Neurons;
    if (step.Held) {
      StepPanel(w, MomentsAt(up.InputVelocities, up.InputSquares, c * up.Neurons), *step.Factors, up.Neurons,
                step.Inputs + c, step.Steps, kZeroStarts, up.Deltas.get(), low.Deltas.get() + c);
    } else {
      passes_.Sum(w, up.Neurons, nullptr, nullptr, kZeroStarts, up.Deltas.get(), low.Deltas.get() + c);
    }
  }
  // A layer that drops takes its sums through its masks, and its
  // derivatives from the outputs before them.
  const float* outputs = low.Sums.get();
  if (low.Factors != nullptr) {
    DropSums(low.Factors.get() + begin, low.Deltas.get() + begin, end - begin);
    outputs = low.Plain.get();
  }
  net_.Neurons[FirstNeuronOf(net_, static_cast<int>(layer))].DeriveArray(low.Deltas.get() + begin, outputs + begin,
                                                                         low.Deltas.get() + begin, end - begin);
}

void ExampleSteps::DeltasBelow(std::size_t layer) {
  const Layer& up = layers_[layer];
  const Layer& low = layers_[layer - 1];
  const PendingStep step{up.Steps.get(), up.OldInputs.get(), &up.HeldFactors, held_};
  OnParts(up.Inputs * up.Neurons,
          [&](int part, int parts) { DeltasPanels(layer, PartOf(low.Panels, part, parts, 1), step); });
}

void ExampleSteps::FirstLayer(const float* input) {
  Layer& y = layers_[0];
  const bool deltas = first_deltas_due_;
  first_deltas_due_ = false;
  const PendingStep step = layers_.size() > 1 ? PendingStep{layers_[1].LagSteps.get(), layers_[1].LagInputs.get(),
                                                           &layers_[1].LagFactors, lag_held_}
                                         : PendingStep{};
  if (deltas) y.HeldFactors = FactorsOf(y, held_learn_rate_, held_step_);
  const std::int64_t work = y.Inputs * y.Panels * kPanelNeurons + (deltas ? y.Neurons * layers_[1].Neurons : 0);
  OnParts(work, [&](int part, int parts) {
    const PartRange r = PartOf(y.Panels, part, parts, 1);
    if (deltas) {
      DeltasPanels(1, r, step);
      HoldStep(y, r.begin * kPanelNeurons, std::min(r.end * kPanelNeurons, y.Neurons), held_learn_rate_);
    }
    if (input != nullptr) ForwardPanels(0, input, r);
  });
}

void ExampleSteps::OutputDeltas() {
  Layer& top = layers_.back();
  float* deltas = net_.Deltas.data() + FirstNeuronOf(net_, net_.NumLayers - 1);
  // An output's back-propagated sum is its error through the pseudo
  // connection of weight 1, added to 0: the error itself, but for a -0
  // error, which the addition turns into +0 as the pointer walk does.
  for (std::int64_t k = 0; k < top.Neurons; ++k) deltas[k] = 0.0f + net_.Errors[k] * 1.0f;
  if (top.Neurons > 0) {
    net_.Neurons[FirstNeuronOf(net_, net_.NumLayers - 1)].DeriveArray(deltas, net_.Outputs, deltas, top.Neurons);
  }
  std::copy(deltas, deltas + top.Neurons, top.Deltas.get());
}

float ExampleSteps::Train(const float* input, const float* target, float learn_rate) {
  // Every example is one step of AdamW.
  const std::int64_t step = adam_ ? ++optimiser_->Steps : 0;
  FirstLayer(input);
  for (std::size_t i = 1; i < layers_.size(); ++i) Forward(i, layers_[i - 1].Sums.get());
  OutputLayer();
  const float error = StoreErrors(net_, target, net_.NumOutputs);
  OutputDeltas();
  Layer& top = layers_.back();
  for (std::size_t i = layers_.size() - 1; i >= 2; --i) DeltasBelow(i);
  if (layers_.size() == 1) {
    top.HeldFactors = FactorsOf(top, learn_rate, step);
    HoldStep(top, 0, top.Neurons, learn_rate);
  } else {
    // The first hidden layer's deltas wait for the next example's first
    // pass, which they join; the step of the layer above that they still
    // owe its input panels is kept aside for them.
    Layer& second = layers_[1];
    std::swap(second.LagSteps, second.Steps);
    std::swap(second.LagInputs, second.OldInputs);
    std::swap(second.LagFactors, second.HeldFactors);
    lag_held_ = held_;
    first_deltas_due_ = true;
    held_learn_rate_ = learn_rate;
    held_step_ = step;
    // Every layer above the first holds its step now that the passes below
    // it have taken the previous one.
    for (std::size_t i = 1; i < layers_.size(); ++i) {
      layers_[i].HeldFactors = FactorsOf(layers_[i], learn_rate, step);
      HoldStep(layers_[i], 0, layers_[i].Neurons, learn_rate);
    }
  }
  std::copy(input, input + layers_[0].Inputs, layers_[0].OldInputs.get());
  for (std::size_t i = 1; i < layers_.size(); ++i) {
    std::copy(layers_[i - 1].Sums.get(), layers_[i - 1].Sums.get() + layers_[i].Inputs, layers_[i].OldInputs.get());
  }
  held_ = true;
  ++position_;
  return error;
}

void ExampleSteps::StepAll() {
  for (Layer& y : layers_) {
    OnParts(y.Inputs * y.Panels * kPanelNeurons, [&](int part, int parts) {
      const PartRange r = PartOf(y.Panels, part, parts, 1);
      for (std::int64_t p = r.begin; p < r.end; ++p) {
        const std::int64_t o = p * y.Inputs * kPanelNeurons;
        StepPanel(y.NeuronPanels.get() + o, MomentsAt(y.NeuronVelocities, y.NeuronSquares, o), y.HeldFactors,
                  y.Inputs, y.Steps.get() + p * kPanelNeurons, y.OldInputs.get(), nullptr, nullptr, nullptr);
      }
    });
  }
}

void ExampleSteps::Unlay(const Block& panels, const Layer& y, float* block) {
  for (std::int64_t k = 0; k < y.Neurons; ++k) {
    for (std::int64_t j = 0; j < y.Inputs; ++j) block[k * y.Inputs + j] = panels[PanelIndex(k, j, y.Inputs)];
  }
}

void ExampleSteps::WriteBack() {
  std::copy(layers_[0].OldInputs.get(), layers_[0].OldInputs.get() + layers_[0].Inputs, ActivationBlockOf(net_, 0));
  for (int l = 1; l < net_.NumLayers; ++l) {
    const Layer& y = layers_[static_cast<std::size_t>(l - 1)];
    const std::int64_t first = FirstNeuronOf(net_, l);
    const std::int64_t w0 = FirstWeightOf(net_, l);
    Unlay(y.NeuronPanels, y, net_.Weights.data() + w0);
    for (std::int64_t k = 0; k < y.Neurons; ++k) net_.Neurons[first + k].Bias = y.Biases[k];
    if (moving_ || adam_) {
      Unlay(y.NeuronVelocities, y, optimiser_->Weights.data() + w0);
      std::copy(y.BiasVelocities.get(), y.BiasVelocities.get() + y.Neurons, optimiser_->Biases.data() + first);
    }
    if (adam_) {
      Unlay(y.NeuronSquares, y, optimiser_->SquaredWeights.data() + w0);
      std::copy(y.BiasSquares.get(), y.BiasSquares.get() + y.Neurons, optimiser_->SquaredBiases.data() + first);
    }
    // The outputs and the output deltas are the network's own already.
    if (l == net_.NumLayers - 1) continue;
    std::copy(y.Sums.get(), y.Sums.get() + y.Neurons, ActivationBlockOf(net_, l));
    std::copy(y.Deltas.get(), y.Deltas.get() + y.Neurons, net_.Deltas.data() + first);
  }
}

void ExampleSteps::Finish() {
  if (finished_) return;
  finished_ = true;
  // Nothing trained, nothing to write back.
  if (!held_) return;
  if (first_deltas_due_) FirstLayer(nullptr);
  StepAll();
  WriteBack();
}
