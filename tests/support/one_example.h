#pragma once
// One example through the engine the epochs take for a network
// (engine/engine.h): the panels of ExampleSteps for a layered network, the
// pointer walk otherwise. Tests that hold a step against another path take
// it from here, so that the layered engine, not only the walk, is the one
// under test.

#include "common/thread_team.h"
#include "engine/engine.h"
#include "net/network.h"

namespace testsupport {

// A run of one example: the same step the epochs take, written back into
// the network at once, with the masks of `dropout` at position 0. Returns
// the example's half squared error.
inline float TrainOneExample(Network& net, const float* input, const float* target, float rate,
                             ThreadTeam* team = nullptr, const DropoutDraw& dropout = {}) {
  OneExampleTrainer steps(net, team, nullptr, dropout);
  const float error = steps.Train(input, target, rate);
  steps.Finish();
  return error;
}

}  // namespace testsupport
