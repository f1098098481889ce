#include "engine/engine.h"

#include "engine/bunch_backward.h"
#include "engine/bunch_forward.h"
#include "engine/bunch_update.h"
#include "engine/pointer_walk.h"

namespace {

// A layered network: panels for one example, BLAS for a bunch.

std::int32_t LayeredPassRows(const Network& net) { return BufferRows(net); }

float* LayeredForward(Network& net, const float* input, std::int32_t stride, std::int32_t rows, ThreadTeam* team) {
  return ForwardBunch(input, stride, net, rows, team);
}

void StartPanels(ExampleState& state, Network& net, ThreadTeam* team, OptimiserState* optimiser,
                 const DropoutDraw& dropout) {
  state.Net = &net;
  state.Optimiser = optimiser;
  state.Panels.emplace(net, team, optimiser, dropout);
}

float TrainPanels(ExampleState& state, const float* input, const float* target, float learn_rate) {
  return state.Panels->Train(input, target, learn_rate);
}

void FinishPanels(ExampleState& state) { state.Panels->Finish(); }

std::vector<std::int32_t> LayeredHiddenSizes(const Network& net) {
  return std::vector<std::int32_t>(net.LayerSizes.begin() + 1, net.LayerSizes.end() - 1);
}

float* TrainingForward(Network& net, const float* input, std::int32_t stride, std::int32_t rows, ThreadTeam* team,
                       BunchDropout* dropout) {
  return ForwardBunch(input, stride, net, rows, team, dropout);
}

constexpr BunchEngine kBlasBunch{TrainingForward, BackwardBunch, UpdateBunch};
constexpr SharedStepEngine kBlasSharedStep{BunchStepSize, ComputeBunchStep, ApplyBunchStep};

const NetworkEngine kLayered{LayeredPassRows,
                             LayeredForward,
                             {StartPanels, TrainPanels, FinishPanels},
                             &kBlasBunch,
                             &kBlasSharedStep,
                             true,
                             LayeredHiddenSizes,
                             StageWeightsLayered};

// A connection list: the pointer walk, one row at a time.

std::int32_t OneRow(const Network&) { return 1; }

float* WalkForward(Network& net, const float* input, std::int32_t, std::int32_t, ThreadTeam*) {
  return ForwardOne(net, input);
}

// The walk has no layers to drop: the run refuses dropout for it.
void StartWalk(ExampleState& state, Network& net, ThreadTeam*, OptimiserState* momentum, const DropoutDraw&) {
  state.Net = &net;
  state.Optimiser = momentum;
}

float TrainWalk(ExampleState& state, const float* input, const float* target, float learn_rate) {
  return TrainOne(*state.Net, input, target, learn_rate, state.Optimiser);
}

void FinishWalk(ExampleState&) {}

std::vector<std::int32_t> ListedHiddenSizes(const Network& net) { return {net.NumNeurons - net.NumOutputs}; }

const NetworkEngine kConnectionList{OneRow,
                                    WalkForward,
                                    {StartWalk, TrainWalk, FinishWalk},
                                    nullptr,
                                    nullptr,
                                    false,
                                    ListedHiddenSizes,
                                    StageWeightsConnections};

}  // namespace

const NetworkEngine& EngineOf(const Network& net) { return IsLayered(net) ? kLayered : kConnectionList; }

OneExampleTrainer::OneExampleTrainer(Network& net, ThreadTeam* team, OptimiserState* optimiser,
                                     const DropoutDraw& dropout)
    : engine_(EngineOf(net)) {
  engine_.Example.Start(state_, net, team, optimiser, dropout);
}
