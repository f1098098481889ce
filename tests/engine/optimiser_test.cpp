// The optimisers on every engine: classical momentum (each weight and bias
// keeps a velocity u = M x u + step and moves by u), AdamW against numbers
// worked out by hand, weight decay, and AdamW's pass at every lane width.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/paths.h"
#include "engine/example_steps.h"
#include "engine/bunch_update.h"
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


// AdamW on the same network (the linear output's rate factor 0.05 makes
// the layer's rate 0.8 x 0.05 = 0.04), betas 0.9 and 0.999, weight decay
// 0.1, after each of three steps: w0, w1, b, their first moments, their
// second moments. Step 1 by hand: y = 0.1 + 0.5 x 0.3 + 1 x 0.2 = 0.45,
// d = 0.55, g = (0.275, -0.55, 0.55); m = 0.1 g, v = 0.001 g^2, so m_hat /
// sqrt(v_hat) = 1 or -1 and every value moves by 0.04 towards its gradient,
// the weights first shrunk by 0.04 x 0.1: w0 = 0.3 x 0.996 + 0.04 = 0.3388,
// w1 = -0.2 x 0.996 - 0.04 = -0.2392, b = 0.1 + 0.04 = 0.14 (no decay).
// Steps 2 and 3 were worked out the same way in double precision and
// again in single precision with every operation rounded; the two agree to
// 2e-5 of each value, the single precision figures are given. With two
// rows a step (and eps 0.5, so that the gradient's scale shows) the
// gradient is the MEAN of the rows'.
struct AdamCase {
  const char* name;
  std::int32_t rows;
  float eps;
  std::array<std::array<float, 9>, 3> after;
};
const HandStep kPairs[] = {{0.5f, -1.0f, 1.0f}, {2.0f, 0.25f, -0.5f},  {-1.5f, 0.75f, 0.25f},
                           {1.0f, 1.0f, 0.5f},  {-0.5f, 2.0f, -1.0f}, {0.25f, -0.75f, 0.75f}};
const AdamCase kAdamCases[] = {
    {"one row a step", 1, 1e-8f,
     {{{0.338800013f, -0.239200011f, 0.140000001f, 0.0275000073f, -0.0550000146f, 0.0550000146f, 7.56240261e-05f,
        0.000302496104f, 0.000302496104f},
       {0.310766608f, -0.276287496f, 0.123459324f, -0.226810053f, -0.080945015f, -0.0762800202f, 0.00640371023f,
        0.000401071127f, 0.00188423402f},
       {0.279939562f, -0.278949529f, 0.125283644f, -0.324114978f, -0.012857534f, 0.0113386214f, 0.00783695001f,
        0.000760580995f, 0.0025221915f}}}},
    {"two rows a step", 2, 0.5f,
     {{{0.272023141f, -0.217431307f, 0.0850000009f, -0.10125003f, -0.0418750122f, -0.0300000105f, 0.0010251432f,
        0.000175349312f, 8.99988663e-05f},
       {0.249539539f, -0.214780033f, 0.0912188888f, -0.128312737f, 0.00793696567f, 0.0278258231f, 0.00116240873f,
        0.000383330451f, 0.00039049203f},
       {0.235942721f, -0.222845763f, 0.0946375057f, -0.0966178328f, -0.0628698245f, 0.0199643448f, 0.00119682949f,
        0.000873123878f, 0.000392681017f}}}},
};

OptimiserSettings AdamSettings(float eps) {
  return {.Kind = OptimiserKind::kAdamW, .Eps = eps, .WeightDecay = 0.1f};
}

void StartHandNetwork(Network& net, std::int32_t bunch) {
  nettest::BuildLayered(net, {2, 1}, Linear, bunch);
  net.Weights[0] = 0.3f;
  net.Weights[1] = -0.2f;
  net.Neurons[0].Bias = 0.1f;
}

std::array<float, 9> AdamStateOf(const Network& net, const OptimiserState& adam) {
  return {net.Weights[0],    net.Weights[1],    net.Neurons[0].Bias,      adam.Weights[0],          adam.Weights[1],
          adam.Biases[0],    adam.SquaredWeights[0], adam.SquaredWeights[1], adam.SquaredBiases[0]};
}

// The inputs and targets of step s's rows.
void RowsOfStep(const AdamCase& c, int s, std::vector<float>& inputs, std::vector<float>& targets) {
  inputs.clear();
  targets.clear();
  for (std::int32_t r = 0; r < c.rows; ++r) {
    const HandStep& e = kPairs[s * c.rows + r];
    inputs.insert(inputs.end(), {e.x0, e.x1});
    targets.push_back(e.t);
  }
}

std::array<float, 9> AdamByEngine(Engine engine, const AdamCase& c, int steps) {
  Network net;
  StartHandNetwork(net, engine == Engine::kSteps ? 0 : c.rows);
  OptimiserState adam;
  EXPECT_TRUE(StartOptimiser(adam, net, AdamSettings(c.eps)));
  std::unique_ptr<ExampleSteps> held;
  if (engine == Engine::kSteps) held = std::make_unique<ExampleSteps>(net, nullptr, &adam);
  std::vector<float> inputs, targets;
  for (int s = 0; s < steps; ++s) {
    RowsOfStep(c, s, inputs, targets);
    if (engine == Engine::kSteps) {
      held->Train(inputs.data(), targets.data(), kRate);
      continue;
    }
    ForwardBunch(inputs.data(), 2, net, c.rows);
    bunchtest::FillErrors(net, targets.data(), c.rows);
    BackwardBunch(net, c.rows);
    if (engine == Engine::kBunch) {
      UpdateBunch(net, kRate, c.rows, nullptr, &adam);
    } else {
      std::vector<float> step(static_cast<std::size_t>(BunchStepSize(net)));
      ComputeBunchStep(net, kRate, c.rows, step.data(), nullptr, &adam);
      ApplyBunchStep(net, step.data(), &adam, kRate, c.rows);
    }
  }
  if (held != nullptr) held->Finish();
  EXPECT_EQ(adam.Steps, steps);
  return AdamStateOf(net, adam);
}

void ExpectAdamState(const std::array<float, 9>& got, const std::array<float, 9>& want, const std::string& what) {
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(got[k], want[k], 2e-5 * std::fabs(want[k])) << what << " value " << k;
}

TEST(AdamW, EveryEngineTakesTheHandComputedSteps) {
  for (const AdamCase& c : kAdamCases) {
    for (int steps = 1; steps <= 3; ++steps) {
      const std::array<float, 9>& want = c.after[static_cast<std::size_t>(steps - 1)];
      for (Engine engine : {Engine::kSteps, Engine::kBunch, Engine::kShared}) {
        if (engine == Engine::kSteps && c.rows > 1) continue;
        const std::string what = std::string(c.name) + ", " + NameOf(engine) + " after " + std::to_string(steps);
        ExpectAdamState(AdamByEngine(engine, c, steps), want, what);
      }
    }
  }
}

// Two processes each hold one row of every two-row bunch: the summed
// gradients they share give both replicas the same bits, and the steps of
// the bunch's mean.
TEST(AdamW, ProcessesSharingABunchTakeItsMean) {
  const AdamCase& c = kAdamCases[1];
  Network replica[2];
  OptimiserState adam[2];
  for (int p = 0; p < 2; ++p) {
    StartHandNetwork(replica[p], 1);
    ASSERT_TRUE(StartOptimiser(adam[p], replica[p], AdamSettings(c.eps)));
  }
  const std::size_t size = static_cast<std::size_t>(BunchStepSize(replica[0]));
  std::vector<float> inputs, targets;
  for (int s = 0; s < 3; ++s) {
    RowsOfStep(c, s, inputs, targets);
    std::vector<float> steps[2] = {std::vector<float>(size), std::vector<float>(size)};
    for (int p = 0; p < 2; ++p) {
      ForwardBunch(inputs.data() + 2 * p, 2, replica[p], 1);
      bunchtest::FillErrors(replica[p], targets.data() + p, 1);
      BackwardBunch(replica[p], 1);
      ComputeBunchStep(replica[p], kRate, 1, steps[p].data(), nullptr, &adam[p]);
    }
    std::vector<float> sum(size);
    for (std::size_t i = 0; i < size; ++i) sum[i] = steps[0][i] + steps[1][i];
    for (int p = 0; p < 2; ++p) ApplyBunchStep(replica[p], sum.data(), &adam[p], kRate, 2);
    const std::array<float, 9> a = AdamStateOf(replica[0], adam[0]), b = AdamStateOf(replica[1], adam[1]);
    for (int k = 0; k < 9; ++k) ASSERT_TRUE(SameBits(a[k], b[k])) << "step " << s + 1 << " value " << k;
    ExpectAdamState(a, c.after[static_cast<std::size_t>(s)], "step " + std::to_string(s + 1));
  }
}

// A row of zeros whose target is the output: every gradient is 0, so the
// step is the decay alone. Each weight shrinks to w x (1 - 0.04 x 0.5) on
// every rule and engine; the bias keeps its bits.
TEST(WeightDecay, ShrinksTheWeightsAndLeavesTheBiases) {
  const OptimiserSettings rules[] = {{.WeightDecay = 0.5f},
                                     {.Momentum = 0.9f, .WeightDecay = 0.5f},
                                     {.Kind = OptimiserKind::kAdamW, .WeightDecay = 0.5f}};
  const float keep = static_cast<float>(1.0 - static_cast<double>(0.05f * kRate) * 0.5);
  for (const OptimiserSettings& rule : rules) {
    for (Engine engine : {Engine::kSteps, Engine::kBunch, Engine::kShared}) {
      const std::string what = std::string(NameOf(engine)) + " rule " + std::to_string(static_cast<int>(rule.Kind)) +
                               " momentum " + std::to_string(rule.Momentum);
      Network net;
      StartHandNetwork(net, engine == Engine::kSteps ? 0 : 1);
      net.Neurons[0].Bias = 0.25f;
      OptimiserState state;
      ASSERT_TRUE(StartOptimiser(state, net, rule));
      const float input[] = {0.0f, 0.0f}, target[] = {0.25f};
      float w0 = 0.3f, w1 = -0.2f;
      std::unique_ptr<ExampleSteps> held;
      if (engine == Engine::kSteps) held = std::make_unique<ExampleSteps>(net, nullptr, &state);
      for (int s = 0; s < 3; ++s) {
        w0 = w0 * keep;
        w1 = w1 * keep;
        if (engine == Engine::kSteps) {
          held->Train(input, target, kRate);
          continue;
        }
        ForwardBunch(input, 2, net, 1);
        bunchtest::FillErrors(net, target, 1);
        BackwardBunch(net, 1);
        if (engine == Engine::kBunch) {
          UpdateBunch(net, kRate, 1, nullptr, &state);
        } else {
          std::vector<float> step(static_cast<std::size_t>(BunchStepSize(net)));
          ComputeBunchStep(net, kRate, 1, step.data(), nullptr, &state);
          ApplyBunchStep(net, step.data(), &state, kRate, 1);
        }
      }
      if (held != nullptr) held->Finish();
      EXPECT_NEAR(net.Weights[0], w0, 1e-7f) << what;
      EXPECT_NEAR(net.Weights[1], w1, 1e-7f) << what;
      EXPECT_TRUE(SameBits(net.Neurons[0].Bias, 0.25f)) << what;
    }
  }
}

// AdamW's pass over values gives the same bits at every lane width and
// from any start within the run (a split over the team), on runs with a
// ragged tail, zeros, a -0 and tiny gradients that make eps count.
TEST(AdamW, EveryWidthAndSplitGivesTheSameBits) {
  constexpr std::int64_t kCount = 77;
  nettest::Values v(9);
  const std::vector<float> values = v.Vector(kCount, 1.0f), sums0 = v.Vector(kCount, 1.0f);
  std::vector<float> first = v.Vector(kCount, 0.1f), second = v.Vector(kCount, 0.01f), sums = sums0;
  for (float& x : second) x = std::fabs(x);
  sums[3] = 0.0f;
  sums[4] = -0.0f;
  sums[5] = 1e-9f;
  first[6] = 0.0f;
  second[6] = 0.0f;
  OptimiserSettings settings{.Kind = OptimiserKind::kAdamW, .WeightDecay = 0.01f};
  const LayerStepFactors f = StepFactorsOf(settings, 0.001f, 7);
  struct Out {
    std::vector<float> w, m, s;
  };
  auto run = [&](AdamRunFn fn, std::int64_t cut) {
    Out o{values, first, second};
    fn(o.w.data(), o.m.data(), o.s.data(), sums.data(), cut, 3.0f, f);
    fn(o.w.data() + cut, o.m.data() + cut, o.s.data() + cut, sums.data() + cut, kCount - cut, 3.0f, f);
    return o;
  };
  const Out base = run(AdamRunAt(4), 0);
  for (int lanes : {4, 8, 16}) {
    const AdamRunFn fn = AdamRunAt(lanes);
    if (fn == nullptr) continue;  // not run by this processor
    for (std::int64_t cut : {0, 5, 16, 33}) {
      const Out o = run(fn, cut);
      for (std::int64_t i = 0; i < kCount; ++i) {
        const std::string what = std::to_string(lanes) + " lanes, cut " + std::to_string(cut) + ", value " + std::to_string(i);
        ASSERT_TRUE(SameBits(o.w[i], base.w[i])) << what;
        ASSERT_TRUE(SameBits(o.m[i], base.m[i])) << what;
        ASSERT_TRUE(SameBits(o.s[i], base.s[i])) << what;
      }
    }
  }
  // Zero moments and zero gradients (values 3, 4, 6) divide 0 by eps, not
  // by 0.
  for (std::int64_t i = 0; i < kCount; ++i) ASSERT_TRUE(std::isfinite(base.w[i])) << i;
}
}  // namespace
