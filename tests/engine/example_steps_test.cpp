#include "engine/example_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/paths.h"
#include "tests/net/net_test_support.h"
#include "net/network.h"
#include "engine/pointer_walk.h"

namespace {

using nettest::SameBits;
using nettest::Shape;
using nettest::StepState;

// Panels filled, ragged and empty; several layers, so that steps held back
// on the second copy of an inner layer are done in the right pass; no
// hidden layer at all.
const Shape kShapes[] = {
    {"ragged", {13, 45, 11}},
    {"whole_panels", {40, 64, 32}},
    {"four_layers", {6, 70, 33, 4}},
    {"empty_hidden", {5, 0, 3}},
    {"two_layers", {7, 3}},
};

void ExpectSameState(const Network& got, const Network& expected, const std::string& what) {
  const std::vector<float> a = StepState(got), b = StepState(expected);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(SameBits(a[i], b[i])) << what << " element " << i;
}

// A run of examples with their steps held back must leave the network
// exactly as the pointer walk leaves it example by example, with every
// error on the way the same, on one thread and split over teams of two and
// three (a team that splits even the smallest layer), with plain steps and
// with momentum (whose velocities must then match too). The examples include
// an input of -0 and a rate of 0.
TEST(ExampleSteps, ARunOfExamplesMatchesThePointerWalk) {
  ThreadTeam two(2, 0), three(3, 0);
  ThreadTeam* const teams[] = {nullptr, &two, &three};
  const float rates[] = {0.5f, 0.25f, 0.0f, 1.0f, 0.125f, 0.5f};
  for (const Shape& shape : kShapes) {
    for (std::int32_t type = 0; type < 5; ++type) {
      for (float factor : {0.0f, 0.9f}) {
        for (ThreadTeam* team : teams) {
          const std::string what = std::string(shape.name) + " type " + std::to_string(type) + " momentum " +
                                   std::to_string(factor) + " threads " + std::to_string(team ? team->Size() : 1);
          Network walk, steps_net;
          nettest::BuildLayered(walk, shape.sizes, type, 0);
          walk.RegularLayers = false;
          nettest::BuildLayered(steps_net, shape.sizes, type, 0);
          for (Network* n : {&walk, &steps_net}) {
            nettest::Values v(42);
            nettest::FillWeights(*n, v, 1.0f);
          }
          OptimiserState walk_momentum, steps_momentum;
          ASSERT_TRUE(StartMomentum(walk_momentum, walk, factor));
          ASSERT_TRUE(StartMomentum(steps_momentum, steps_net, factor));
          nettest::Values data(5);
          auto steps = std::make_unique<ExampleSteps>(steps_net, team, &steps_momentum);
          for (int i = 0; i < 6; ++i) {
            std::vector<float> input = data.Vector(shape.sizes.front(), 2.0f);
            if (i == 1) input[0] = -0.0f;
            const std::vector<float> target = nettest::Target(shape.sizes.back(), i, type == Tanh ? -1.0f : 0.0f);
            const float expected = TrainOne(walk, input.data(), target.data(), rates[i], &walk_momentum);
            ASSERT_TRUE(SameBits(steps->Train(input.data(), target.data(), rates[i]), expected))
                << what << " example " << i;
          }
          steps->Finish();
          ExpectSameState(steps_net, walk, what);
          for (std::size_t i = 0; i < walk_momentum.Weights.size(); ++i) {
            ASSERT_TRUE(SameBits(steps_momentum.Weights[i], walk_momentum.Weights[i])) << what << " velocity " << i;
          }
          for (std::size_t i = 0; i < walk_momentum.Biases.size(); ++i) {
            ASSERT_TRUE(SameBits(steps_momentum.Biases[i], walk_momentum.Biases[i])) << what << " bias velocity " << i;
          }
        }
      }
    }
  }
}

// Every lane width must give exactly the scalar operations, for no rows and
// for the zeros whose sign a careless broadcast would lose (-0 + 0 is +0).
TEST(PanelPasses, EveryWidthGivesTheScalarValues) {
  const std::int64_t kRows[] = {0, 1, 7, 351};
  for (std::int64_t rows : kRows) {
    nettest::Values v(9);
    std::vector<float> w = v.Vector(static_cast<std::size_t>(rows * kPanelNeurons + kPanelNeurons), 2.0f);
    std::vector<float> lane_steps = v.Vector(kPanelNeurons, 1.0f);
    std::vector<float> row_steps = v.Vector(static_cast<std::size_t>(rows) + 1, 1.0f);
    std::vector<float> row_inputs = v.Vector(static_cast<std::size_t>(rows) + 1, 1.0f);
    const std::vector<float> starts = v.Vector(kPanelNeurons, 1.0f);
    lane_steps[3] = 0.0f;
    w[3] = -0.0f;  // -0 + 0 x step stays -0 only if the step is +0 exactly
    row_steps[0] = -0.0f;
    row_inputs[0] = -0.0f;
    // The scalar reference: step then sum, lane by lane.
    std::vector<float> stepped = w, sums(kPanelNeurons);
    for (std::int64_t k = 0; k < kPanelNeurons; ++k) {
      float s = starts[k];
      for (std::int64_t r = 0; r < rows; ++r) {
        float& x = stepped[r * kPanelNeurons + k];
        x = x + lane_steps[k] * row_steps[r];
        s = s + x * row_inputs[r];
      }
      sums[k] = s;
    }
    // The same with momentum, from velocities of their own.
    constexpr float kFactor = 0.9f;
    const std::vector<float> velocities = v.Vector(w.size(), 1.0f);
    std::vector<float> moved = w, moved_velocities = velocities, moving_sums(kPanelNeurons);
    for (std::int64_t k = 0; k < kPanelNeurons; ++k) {
      float s = starts[k];
      for (std::int64_t r = 0; r < rows; ++r) {
        float& u = moved_velocities[r * kPanelNeurons + k];
        u = kFactor * u + lane_steps[k] * row_steps[r];
        float& x = moved[r * kPanelNeurons + k];
        x = x + u;
        s = s + x * row_inputs[r];
      }
      moving_sums[k] = s;
    }
    for (int lanes : {4, 8, 16}) {
      const PanelPasses passes = PanelPassesAt(lanes);
      if (passes.StepAndSum == nullptr) continue;  // not run by this processor
      const std::string what = std::to_string(lanes) + " lanes, " + std::to_string(rows) + " rows";
      std::vector<float> got_w = w, got_sums(kPanelNeurons);
      passes.StepAndSum(got_w.data(), rows, lane_steps.data(), row_steps.data(), starts.data(),
                        row_inputs.data(), got_sums.data());
      for (std::size_t i = 0; i < w.size(); ++i) ASSERT_TRUE(SameBits(got_w[i], stepped[i])) << what << " weight " << i;
      for (std::int64_t k = 0; k < kPanelNeurons; ++k) ASSERT_TRUE(SameBits(got_sums[k], sums[k])) << what << " sum " << k;
      std::vector<float> step_only = w;
      passes.Step(step_only.data(), rows, lane_steps.data(), row_steps.data(), nullptr, nullptr, nullptr);
      for (std::size_t i = 0; i < w.size(); ++i) ASSERT_TRUE(SameBits(step_only[i], stepped[i])) << what << " step " << i;
      std::vector<float> sum_only(kPanelNeurons);
      passes.Sum(stepped.data(), rows, nullptr, nullptr, starts.data(), row_inputs.data(), sum_only.data());
      for (std::int64_t k = 0; k < kPanelNeurons; ++k) ASSERT_TRUE(SameBits(sum_only[k], sums[k])) << what << " sum only " << k;
      // With momentum: u = M x u + step, then w += u, then the sum.
      std::vector<float> moved_w = w, moved_u = velocities, moved_sums(kPanelNeurons);
      passes.StepAndSumMomentum(moved_w.data(), moved_u.data(), kFactor, rows, lane_steps.data(), row_steps.data(),
                                starts.data(), row_inputs.data(), moved_sums.data());
      for (std::size_t i = 0; i < w.size(); ++i) {
        ASSERT_TRUE(SameBits(moved_w[i], moved[i])) << what << " moved weight " << i;
        ASSERT_TRUE(SameBits(moved_u[i], moved_velocities[i])) << what << " velocity " << i;
      }
      for (std::int64_t k = 0; k < kPanelNeurons; ++k) ASSERT_TRUE(SameBits(moved_sums[k], moving_sums[k])) << what << " moving sum " << k;
      std::vector<float> move_only = w, move_only_u = velocities;
      passes.StepMomentum(move_only.data(), move_only_u.data(), kFactor, rows, lane_steps.data(), row_steps.data(),
                          nullptr, nullptr, nullptr);
      for (std::size_t i = 0; i < w.size(); ++i) ASSERT_TRUE(SameBits(move_only[i], moved[i])) << what << " move only " << i;
    }
  }
}


// The other rules (decay, momentum with decay, AdamW with decay) on deep
// networks, one example at a time: the panels, whose steps are held back
// and done on each copy of the weights at its own time (the second layer's
// input panels one example later still), must take every example's step
// with that example's factors. The bunch step of one row computes the same
// steps in another order of sums, so the two agree closely, not to the bit;
// a step taken with another example's bias corrections or decay would
// differ by a good part of the rate.
TEST(ExampleSteps, EveryRuleFollowsTheBunchStepOfOneRow) {
  const OptimiserSettings rules[] = {{.WeightDecay = 0.5f},
                                     {.Momentum = 0.8f, .WeightDecay = 0.5f},
                                     {.Kind = OptimiserKind::kAdamW, .Eps = 1e-3f, .WeightDecay = 0.5f}};
  ThreadTeam two(2, 0);
  for (const Shape& shape : {kShapes[0], kShapes[2]}) {
    for (std::int32_t type : {Sigmoid, Tanh}) {
      for (const OptimiserSettings& rule : rules) {
        for (ThreadTeam* team : {static_cast<ThreadTeam*>(nullptr), &two}) {
          const std::string what = std::string(shape.name) + " type " + std::to_string(type) + " rule " +
                                   std::to_string(static_cast<int>(rule.Kind)) + " momentum " +
                                   std::to_string(rule.Momentum) + (team ? " two threads" : "");
          Network panels, bunch;
          nettest::BuildLayered(panels, shape.sizes, type, 0);
          nettest::BuildLayered(bunch, shape.sizes, type, 1);
          for (Network* n : {&panels, &bunch}) {
            nettest::Values v(42);
            nettest::FillWeights(*n, v, 0.5f);
          }
          OptimiserState panel_state, bunch_state;
          ASSERT_TRUE(StartOptimiser(panel_state, panels, rule));
          ASSERT_TRUE(StartOptimiser(bunch_state, bunch, rule));
          auto steps = std::make_unique<ExampleSteps>(panels, team, &panel_state);
          nettest::Values data(5);
          for (int i = 0; i < 6; ++i) {
            const std::vector<float> input = data.Vector(shape.sizes.front(), 2.0f);
            const std::vector<float> target = nettest::Target(shape.sizes.back(), i, type == Tanh ? -1.0f : 0.0f);
            const float rate = rule.Kind == OptimiserKind::kAdamW ? 0.02f : 0.2f;
            steps->Train(input.data(), target.data(), rate);
            ForwardBunch(input.data(), shape.sizes.front(), bunch, 1);
            bunchtest::FillErrors(bunch, target.data(), bunch.NumOutputs);
            BackwardBunch(bunch, 1);
            UpdateBunch(bunch, rate, 1, nullptr, &bunch_state);
          }
          steps->Finish();
          const std::vector<float> a = StepState(panels), b = StepState(bunch);
          ASSERT_EQ(a.size(), b.size());
          for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 2e-4) << what << " element " << i;
          EXPECT_EQ(panel_state.Steps, bunch_state.Steps) << what;
          for (std::size_t i = 0; i < bunch_state.Weights.size(); ++i) {
            ASSERT_NEAR(panel_state.Weights[i], bunch_state.Weights[i], 2e-4) << what << " moment " << i;
          }
        }
      }
    }
  }
}

// The passes of the other rules at every lane width give the scalar
// operations of each rule, in one formula per rule written out here.
TEST(PanelPasses, EveryRuleAtEveryWidthGivesTheScalarValues) {
  for (std::int64_t rows : {std::int64_t{1}, std::int64_t{7}}) {
    nettest::Values v(11);
    const std::size_t size = static_cast<std::size_t>(rows * kPanelNeurons);
    const std::vector<float> w = v.Vector(size, 2.0f), first = v.Vector(size, 0.1f);
    std::vector<float> second = v.Vector(size, 0.01f);
    for (float& x : second) x = std::fabs(x);
    const std::vector<float> lane_steps = v.Vector(kPanelNeurons, 1.0f), row_steps = v.Vector(size, 1.0f);
    const std::vector<float> starts = v.Vector(kPanelNeurons, 1.0f), row_inputs = v.Vector(size, 1.0f);
    LayerStepFactors f = StepFactorsOf({.Kind = OptimiserKind::kAdamW, .WeightDecay = 0.2f}, 0.01f, 3);
    constexpr float kM = 0.7f;
    for (int kind = 0; kind < 3; ++kind) {
      // 0: decay; 1: momentum and decay; 2: AdamW.
      std::vector<float> want_w = w, want_first = first, want_second = second, want_sums(kPanelNeurons);
      for (std::int64_t k = 0; k < kPanelNeurons; ++k) {
        float sum = starts[k];
        for (std::int64_t r = 0; r < rows; ++r) {
          const std::size_t at = static_cast<std::size_t>(r * kPanelNeurons + k);
          const float g = lane_steps[k] * row_steps[r];
          float& x = want_w[at];
          if (kind == 0) x = x * f.Keep + g;
          if (kind == 1) {
            want_first[at] = kM * want_first[at] + g;
            x = x * f.Keep + want_first[at];
          }
          if (kind == 2) {
            float& m = want_first[at];
            float& q = want_second[at];
            m = f.Beta1 * m + f.OneMinusBeta1 * g;
            q = f.Beta2 * q + f.OneMinusBeta2 * (g * g);
            x = x * f.Keep + f.StepSize * (m / (std::sqrt(q) / f.CorrectionRoot + f.Eps));
          }
          sum = sum + x * row_inputs[r];
        }
        want_sums[k] = sum;
      }
      for (int lanes : {4, 8, 16}) {
        const PanelPasses passes = PanelPassesAt(lanes);
        if (passes.StepByRule == nullptr) continue;  // not run by this processor
        for (bool summed : {false, true}) {
          std::vector<float> got_w = w, got_first = first, got_second = second, got_sums(kPanelNeurons);
          const PanelRule rule{kind >= 1 ? got_first.data() : nullptr, kind == 2 ? got_second.data() : nullptr, kM, &f};
          (summed ? passes.StepAndSumByRule : passes.StepByRule)(got_w.data(), rule, rows, lane_steps.data(),
                                                                 row_steps.data(), starts.data(), row_inputs.data(),
                                                                 summed ? got_sums.data() : nullptr);
          const std::string what = "rule " + std::to_string(kind) + ", " + std::to_string(lanes) + " lanes, " +
                                   std::to_string(rows) + " rows" + (summed ? ", summed" : "");
          for (std::size_t i = 0; i < size; ++i) {
            ASSERT_TRUE(SameBits(got_w[i], want_w[i])) << what << " weight " << i;
            if (kind >= 1) {
              ASSERT_TRUE(SameBits(got_first[i], want_first[i])) << what << " first " << i;
            }
            if (kind == 2) {
              ASSERT_TRUE(SameBits(got_second[i], want_second[i])) << what << " second " << i;
            }
          }
          for (std::int64_t k = 0; summed && k < kPanelNeurons; ++k) {
            ASSERT_TRUE(SameBits(got_sums[k], want_sums[k])) << what << " sum " << k;
          }
        }
      }
    }
  }
}
}  // namespace
