// Classical momentum on every engine: each weight and bias keeps a velocity
// u = M x u + step and moves by u.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/paths.h"
#include "engine/example_steps.h"
#include "engine/optimiser.h"
#include "tests/net/net_test_support.h"
#include "engine/pointer_walk.h"

namespace {

using nettest::SameBits;

// A linear output on two inputs (no hidden layer), three examples, by hand:
// y = b + x0 w0 + x1 w1, delta = t - y, f = 0.05 x rate (the linear rate
// factor), u_j = M u_j + (f delta) x_j, w_j += u_j, and the same for the
// bias with input 1.
struct HandStep {
  float x0, x1, t;
};
const HandStep kSteps[] = {{0.5f, -1.0f, 1.0f}, {2.0f, 0.25f, -0.5f}, {-1.5f, 0.75f, 0.25f}};
constexpr float kRate = 0.8f, kM = 0.9f;

struct HandState {
  float w0 = 0.3f, w1 = -0.2f, b = 0.1f, u0 = 0.0f, u1 = 0.0f, ub = 0.0f;
};

HandState ByHand(int steps) {
  HandState s;
  const float f = 0.05f * kRate;
  for (int i = 0; i < steps; ++i) {
    const HandStep& e = kSteps[i];
    float y = s.b;
    y = y + e.x0 * s.w0;
    y = y + e.x1 * s.w1;
    const float delta = e.t - y;
    s.u0 = kM * s.u0 + f * delta * e.x0;
    s.u1 = kM * s.u1 + f * delta * e.x1;
    s.ub = kM * s.ub + f * delta;
    s.w0 = s.w0 + s.u0;
    s.w1 = s.w1 + s.u1;
    s.b = s.b + s.ub;
  }
  return s;
}

enum class Engine { kWalk, kSteps, kBunch, kShared };
const char* NameOf(Engine e) {
  switch (e) {
    case Engine::kWalk: return "pointer walk";
    case Engine::kSteps: return "example steps";
    case Engine::kBunch: return "bunch of one row";
    case Engine::kShared: return "shared bunch step";
  }
  return "";
}

HandState ByEngine(Engine engine, int steps) {
  Network net;
  nettest::BuildLayered(net, {2, 1}, Linear, engine == Engine::kBunch || engine == Engine::kShared ? 1 : 0);
  HandState start;
  net.Weights[0] = start.w0;
  net.Weights[1] = start.w1;
  net.Neurons[0].Bias = start.b;
  OptimiserState momentum;
  EXPECT_TRUE(StartMomentum(momentum, net, kM));
  std::unique_ptr<ExampleSteps> held;
  if (engine == Engine::kSteps) held = std::make_unique<ExampleSteps>(net, nullptr, &momentum);
  for (int i = 0; i < steps; ++i) {
    const float input[] = {kSteps[i].x0, kSteps[i].x1};
    const float target[] = {kSteps[i].t};
    switch (engine) {
      case Engine::kWalk: TrainOne(net, input, target, kRate, &momentum); break;
      case Engine::kSteps: held->Train(input, target, kRate); break;
      case Engine::kBunch:
        ForwardBunch(input, 2, net, 1);
        bunchtest::FillErrors(net, target, 1);
        BackwardBunch(net, 1);
        UpdateBunch(net, kRate, 1, nullptr, &momentum);
        break;
      case Engine::kShared: {
        ForwardBunch(input, 2, net, 1);
        bunchtest::FillErrors(net, target, 1);
        BackwardBunch(net, 1);
        std::vector<float> step(static_cast<std::size_t>(BunchStepSize(net)));
        ComputeBunchStep(net, kRate, 1, step.data());
        ApplyBunchStep(net, step.data(), &momentum);
        break;
      }
    }
  }
  if (held != nullptr) held->Finish();
  return {net.Weights[0], net.Weights[1], net.Neurons[0].Bias, momentum.Weights[0], momentum.Weights[1],
          momentum.Biases[0]};
}

TEST(Momentum, EveryEngineTakesTheHandComputedSteps) {
  for (int steps = 1; steps <= 3; ++steps) {
    const HandState want = ByHand(steps);
    for (Engine engine : {Engine::kWalk, Engine::kSteps, Engine::kBunch, Engine::kShared}) {
      const HandState got = ByEngine(engine, steps);
      const std::string what = std::string(NameOf(engine)) + " after " + std::to_string(steps) + " steps";
      const float got_values[] = {got.w0, got.w1, got.b, got.u0, got.u1, got.ub};
      const float want_values[] = {want.w0, want.w1, want.b, want.u0, want.u1, want.ub};
      for (int k = 0; k < 6; ++k) {
        // The one-example engines take the very operations written above;
        // the BLAS product may round (f x delta) x x as f x (delta x x).
        if (engine == Engine::kWalk || engine == Engine::kSteps) {
          EXPECT_TRUE(SameBits(got_values[k], want_values[k])) << what << " value " << k;
        } else {
          EXPECT_NEAR(got_values[k], want_values[k], 1e-6f) << what << " value " << k;
        }
      }
    }
  }
}

}  // namespace
