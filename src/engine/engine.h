#pragma once
// The engines of each kind of network, one record per kind. A layered
// network computes on panels one example at a time (example_steps.h) and on
// BLAS in bunches; a network read from a connection list has no layers to
// lay out and computes on the pointer walk (pointer_walk.h), one example at
// a time whatever the bunch size. The record of a network is chosen from it
// in one place, EngineOf; the epochs, the validation, corvane-apply and
// corvane-mpi take what they run from the record and never ask which kind
// the network is.

#include <cstdint>
#include <optional>
#include <vector>

#include "common/output_file.h"
#include "common/thread_team.h"
#include "engine/dropout.h"
#include "engine/example_steps.h"
#include "engine/optimiser.h"
#include "net/network.h"
#include "net/weights_file.h"

// What the one-example step keeps from one example to the next: the panels
// of a layered network's step (which hold the weights until Finish), or
// only the network and velocities the walk steps in place.
struct ExampleState {
  Network* Net = nullptr;
  OptimiserState* Optimiser = nullptr;
  std::optional<ExampleSteps> Panels;
};

// One example at a time: Start before the first, Train for each (returns
// its half squared error), Finish to bring the network up to date. The
// examples trained after one Start take the positions 0, 1, 2, ... that
// their dropout masks are drawn for.
struct ExampleEngine {
  void (*Start)(ExampleState& state, Network& net, ThreadTeam* team, OptimiserState* optimiser,
                const DropoutDraw& dropout);
  float (*Train)(ExampleState& state, const float* input, const float* target, float learn_rate);
  void (*Finish)(ExampleState& state);
};

// A training bunch: the forward pass with the bunch's dropout masks (whose
// draw may drop nothing), and after the stored errors the step: the deltas
// through the same masks, then the weights and biases moved in place.
struct BunchEngine {
  float* (*Forward)(Network& net, const float* input, std::int32_t stride, std::int32_t rows, ThreadTeam* team,
                    BunchDropout* dropout);
  void (*Backward)(Network& net, std::int32_t rows, ThreadTeam* team, const BunchDropout* dropout);
  void (*Update)(Network& net, float learn_rate, std::int32_t rows, ThreadTeam* team, OptimiserState* optimiser);
};

// The bunch step computed apart and applied once processes have added
// theirs (engine/bunch_update.h): Size floats of step, then Apply, with
// the bunch's rows over every process.
struct SharedStepEngine {
  std::int64_t (*Size)(const Network& net);
  void (*Compute)(Network& net, float learn_rate, std::int32_t rows, float* step, ThreadTeam* team,
                  const OptimiserState* optimiser);
  void (*Apply)(Network& net, const float* step, OptimiserState* optimiser, float learn_rate, std::int32_t bunch_rows,
                ThreadTeam* team);
};

// The writers of the weights file share one signature (net/weights_file.h).
using StageWeightsFn = decltype(&StageWeightsLayered);

struct NetworkEngine {
  // Forward rows: how many rows one pass takes (a bunch, or one), and the
  // pass over `rows` inputs, row r read at input + r x stride; returns the
  // rows x O outputs.
  std::int32_t (*PassRows)(const Network& net);
  float* (*Forward)(Network& net, const float* input, std::int32_t stride, std::int32_t rows, ThreadTeam* team);
  ExampleEngine Example;
  // Null for a kind that trains one example at a time whatever the bunch
  // size, and so cannot share a bunch's step among processes either.
  const BunchEngine* Bunch = nullptr;
  const SharedStepEngine* Shared = nullptr;
  // Whether the options that shape or drop layers (--hidden, --hidden-type,
  // --init, --dropout) and the optimisers beyond SGD with momentum
  // (--optimizer adamw, --weight-decay) can apply to a network of this kind.
  bool LayerOptions = false;
  // The hidden neurons, layer by layer (a connection list's as one count).
  std::vector<std::int32_t> (*HiddenSizes)(const Network& net);
  // The weights file this kind is written back as.
  StageWeightsFn StageWeights;
};

// The record of `net`'s kind.
const NetworkEngine& EngineOf(const Network& net);

// The one-example step of a network, through its engine: every order that
// presents one example at a time trains through it.
class OneExampleTrainer {
 public:
  OneExampleTrainer(Network& net, ThreadTeam* team, OptimiserState* optimiser = nullptr,
                    const DropoutDraw& dropout = {});
  // One example; returns its half squared error.
  float Train(const float* input, const float* target, float learn_rate) {
    return engine_.Example.Train(state_, input, target, learn_rate);
  }
  // Brings the network up to date; no Train may follow.
  void Finish() { engine_.Example.Finish(state_); }

 private:
  const NetworkEngine& engine_;
  ExampleState state_;
};

// N of the network's window over rows of `stride` features (0 without
// features).
inline std::int32_t NeighborsOf(const Network& net, std::int32_t stride) {
  return stride > 0 ? (net.NumInputs / stride - 1) / 2 : 0;
}
