#pragma once
// Training one example after another, the way every order that presents one
// example at a time runs an epoch.
//
// A layered network is trained on copies of its weights laid out for the
// step. The forward pass reads each layer's weights in panels of
// kPanelNeurons neurons, input after input: a run of neurons side by side
// then finds each input's weights in one contiguous vector, and no
// shuffling is needed. The back-propagation reads a second copy of every
// layer above the first in panels of kPanelNeurons inputs, neuron after
// neuron, for the same reason: there the lanes are the neurons below. Each
// panel is one contiguous block, so a thread's panels share no cache line
// (nor a page that the processor's prefetching might pull across) with
// another's. Each example's weight step is held back and done in
// the next example's passes, on each copy while its weights are in
// registers anyway, so every weight is read and written once per pass
// instead of read twice and written once.
//
// The results are bit-identical to the neuron-by-neuron step (pointer_walk.h):
// every weight gets weight + (f x delta) x input from the same values, in
// both copies, every forward sum starts at the (already stepped) bias and
// adds input x weight in input order, every back-propagated sum adds
// delta x weight in the order of the neurons above, and each is rounded
// after every operation. Holding a weight's step back does not change it:
// nothing reads a weight between its step and the next example's passes,
// which are the first to want the stepped weight.
//
// With a team each pass is split by the neurons whose values it computes,
// in whole panels, so that every value is computed whole by one thread, and
// each thread keeps the same neurons and so the same weights, in its own
// core's cache, from pass to pass and example to example. The first hidden
// layer's deltas of an example are computed in the same job as the next
// example's first forward pass (or in Finish), each part for the neurons it
// then steps and sums: one wait for the team fewer per example.
//
// Only a layered network trains here; a network read from a connection
// list has no layers to lay out and trains on the pointer walk
// (pointer_walk.h). The engine table (engine.h) chooses between them.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/thread_team.h"
#include "engine/dropout.h"
#include "engine/optimiser.h"
#include "net/network.h"

// Neurons side by side in one panel of weights: two vectors of the widest
// lanes.
inline constexpr std::int64_t kPanelNeurons = 32;

// One pass down a panel of `rows` rows of kPanelNeurons weights: with a step, w[r] = w[r] + lane_steps x row_steps[r], lane by lane,
// stored back; with sums, sums = starts + w[0] x row_inputs[0] + w[1] x
// row_inputs[1] + ... in row order, with the stepped weights. Chosen per
// lane width.
using PanelPassFn = void (*)(float* w, std::int64_t rows, const float* lane_steps, const float* row_steps,
                             const float* starts, const float* row_inputs, float* sums);
// The step passes with momentum: each weight's velocity v[r] (laid out as
// w) first becomes factor x v[r] + lane_steps x row_steps[r], and the weight
// then moves by it.
using MomentumPassFn = void (*)(float* w, float* v, float factor, std::int64_t rows, const float* lane_steps,
                                const float* row_steps, const float* starts, const float* row_inputs, float* sums);
// The step passes of the other rules (optimiser.h), each weight's step
// still lane_steps x row_steps[r]: with decay the weight first shrinks to
// Keep x itself and then moves by its step, or with momentum (First, the
// velocities) by its velocity once that took the step; under AdamW (First
// and Second, the moments) the step is the weight's gradient, which the
// moments take before the weight moves by them.
struct PanelRule {
  float* First = nullptr;
  float* Second = nullptr;
  float Momentum = 0.0f;
  const LayerStepFactors* Factors = nullptr;
};
using RulePassFn = void (*)(float* w, const PanelRule& rule, std::int64_t rows, const float* lane_steps,
                            const float* row_steps, const float* starts, const float* row_inputs, float* sums);
struct PanelPasses {
  PanelPassFn StepAndSum = nullptr;
  PanelPassFn Step = nullptr;
  PanelPassFn Sum = nullptr;
  MomentumPassFn StepAndSumMomentum = nullptr;
  MomentumPassFn StepMomentum = nullptr;
  RulePassFn StepAndSumByRule = nullptr;
  RulePassFn StepByRule = nullptr;
};
// The passes at 4, 8 or 16 lanes; all null for a width the processor does not
// run. Every width gives the same bits.
PanelPasses PanelPassesAt(int lanes);

class ExampleSteps {
 public:
  // Takes over the training of `net`, which must be layered, until Finish
  // (or the destructor): the network's own weights, biases, activations and
  // deltas are brought up to date only then, and so are the velocities or
  // moments of `optimiser` (null: plain steps), which the steps carry in
  // copies laid out as the weights; every example is one step of its rule.
  // With a `dropout` that drops, the hidden layers' outputs are masked while
  // training, the examples taking the positions 0, 1, 2, ... of the epoch's
  // order in the order they are trained. Throws std::bad_alloc when the
  // copies cannot be made.
  ExampleSteps(Network& net, ThreadTeam* team, OptimiserState* optimiser = nullptr, const DropoutDraw& dropout = {});
  ~ExampleSteps();
  ExampleSteps(const ExampleSteps&) = delete;
  ExampleSteps& operator=(const ExampleSteps&) = delete;

  // One example: forward, output error, back-propagation, gradient step with
  // `learn_rate`. Returns the example's half squared error, as the pointer walk
  // does.
  float Train(const float* input, const float* target, float learn_rate);
  // Does the step still held back and writes everything back into the
  // network: afterwards it is exactly as the pointer walk on every example
  // would have left it. Called again, does nothing; no Train may follow it.
  void Finish();

 private:
  struct FreeBlock {
    void operator()(float* p) const { std::free(p); }
  };
  using Block = std::unique_ptr<float[], FreeBlock>;

  // Layer l >= 1 of the network, in the step's layouts. Counts past the
  // layer's neurons or inputs are padded to whole panels with zeros, which
  // stay zero.
  struct Layer {
    std::int64_t Inputs = 0;
    std::int64_t Neurons = 0;
    std::int64_t Panels = 0;
    // Panel p holds the weights of neurons [32p, 32p + 32): input j's at
    // p x Inputs x 32 + j x 32.
    Block NeuronPanels;
    // The same weights by inputs, for layers whose deltas are propagated
    // down (l >= 2): panel q holds those of inputs [32q, 32q + 32), neuron
    // k's at q x Neurons x 32 + k x 32.
    Block InputPanels;
    // The rate factor of the layer's type.
    float RateFactor = 0.0f;
    // Per neuron: bias, the step held back (f x delta; under AdamW the
    // delta, the lane factor of the gradient the moments take), net input then
    // output, delta.
    Block Biases, Steps, Sums, Deltas;
    // The inputs of the example whose step is held back.
    Block OldInputs;
    // For the second layer only: the step and inputs of the example before
    // that, still owed to its input panels by the first layer's deltas of
    // the last example, which wait for the next example's first pass.
    Block LagSteps, LagInputs;
    // With momentum the velocities, under AdamW the first moments, of the
    // weights in each copy's layout (each copy steps its own, with the same
    // values), and of the biases; under AdamW the second moments likewise.
    Block NeuronVelocities, InputVelocities, BiasVelocities;
    Block NeuronSquares, InputSquares, BiasSquares;
    // The rule's factors of the step held back (decay, AdamW), and for the
    // second layer of the lagging one.
    LayerStepFactors HeldFactors, LagFactors;
    // A hidden layer that drops: per neuron, the last example's factor
    // (1/(1-P) kept, 0 dropped) and its output before the mask (Sums holds
    // it after); null for a layer that does not drop.
    Block Factors, Plain;
  };
  // A step for a layer's input panels: its factors per neuron, the inputs,
  // the rule's factors, and whether there is one at all.
  struct PendingStep {
    const float* Steps = nullptr;
    const float* Inputs = nullptr;
    const LayerStepFactors* Factors = nullptr;
    bool Held = false;
  };
  // The velocities or moments of a panel, at the same place as its weights.
  struct PanelMoments {
    float* First = nullptr;
    float* Second = nullptr;
  };
  PanelMoments MomentsAt(const Block& first, const Block& second, std::int64_t offset) const;
  // Steps `rows` rows of a panel w (with its moments) and sums them when
  // `sums` is given.
  void StepPanel(float* w, const PanelMoments& moments, const LayerStepFactors& factors, std::int64_t rows,
                 const float* lane_steps, const float* row_steps, const float* starts, const float* row_inputs,
                 float* sums) const;
  // The rule's factors of a step of `layer` at `learn_rate`, the run's
  // step count being `step`.
  LayerStepFactors FactorsOf(const Layer& layer, float learn_rate, std::int64_t step) const;

  void ForwardPanels(std::size_t layer, const float* inputs, PartRange panels);
  void Forward(std::size_t layer, const float* inputs);
  // The last example's first-layer deltas (if due) and this example's first
  // forward pass (unless `input` is null), as one job: each part takes the
  // same neurons in both.
  void FirstLayer(const float* input);
  void OutputLayer();
  // The output errors' deltas, in the network's own Deltas and the top
  // layer's.
  void OutputDeltas();
  // The deltas of layer - 1's neurons in `panels` (of that layer) from the
  // layer above, whose input panels first take `step`.
  void DeltasPanels(std::size_t layer, PartRange panels, const PendingStep& step);
  void DeltasBelow(std::size_t layer);
  static Block ZeroedBlock(std::int64_t count);
  // A layer's block (neuron k's values at k x Inputs) laid out as its
  // panels by neurons, and by inputs; a run of `count` values padded to
  // `padded`.
  static Block ByNeurons(const float* block, const Layer& y);
  static Block ByInputs(const float* block, const Layer& y);
  static Block Copied(const float* values, std::int64_t count, std::int64_t padded);
  // The panels by neurons back in the layer's block.
  static void Unlay(const Block& panels, const Layer& y, float* block);
  void HoldStep(Layer& layer, std::int64_t begin, std::int64_t end, float learn_rate);
  void StepAll();
  void WriteBack();
  template <typename Fn>
  void OnParts(std::int64_t work, Fn&& fn);

  Network& net_;
  ThreadTeam* team_ = nullptr;
  OptimiserState* optimiser_ = nullptr;
  // With momentum; under AdamW; by a rule of the RulePassFn passes (decay or
  // AdamW).
  bool moving_ = false;
  bool adam_ = false;
  bool by_rule_ = false;
  DropoutDraw dropout_;
  // The position of the example being trained in the epoch's order.
  std::int64_t position_ = 0;
  std::vector<Layer> layers_;
  PanelPasses passes_;
  // A step is held back: an example was trained (Finish does the last
  // step).
  bool held_ = false;
  // The first layer's deltas of the last example are still to be done, with
  // held_learn_rate_; lag_held_ says whether the second layer's lagging step is
  // one.
  bool first_deltas_due_ = false;
  bool lag_held_ = false;
  float held_learn_rate_ = 0.0f;
  std::int64_t held_step_ = 0;
  bool finished_ = false;
};
