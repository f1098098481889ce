#include "trainer/schedules.h"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "net/network.h"
#include "trainer/rate_rules.h"
#include "tests/support/test_support.h"

namespace {

TEST(FixedSchedule, NumbersEpochsFromOneInEveryComponent) {
  Network net;
  CreateLayeredNetwork(net, 2, 1, 2, Sigmoid, 0);
  std::vector<float> rates_seen;
  std::string out = testsupport::CaptureOutput([&] {
    RunFixedSchedule(net, {2, 3, 0}, {0.5f, 0.25f, 0.125f}, [&](float rate) {
      rates_seen.push_back(rate);
      return 0.5f;
    });
  });
  EXPECT_EQ(out,
            "Going 2 iterations with learning rate 0.500000\n"
            "Average error after iteration 1: 0.500000\nAverage error after iteration 2: 0.500000\n"
            "Going 3 iterations with learning rate 0.250000\n"
            "Average error after iteration 1: 0.500000\nAverage error after iteration 2: 0.500000\n"
            "Average error after iteration 3: 0.500000\n"
            "Going 0 iterations with learning rate 0.125000\n");
  EXPECT_EQ(rates_seen, (std::vector<float>{0.5f, 0.5f, 0.25f, 0.25f, 0.25f}));
}

// An epoch whose error, or a weight or bias after it, is not a finite number
// ends the schedule: no further epoch runs and the iteration is reported.
TEST(FixedSchedule, StopsAtTheFirstEpochThatIsNotFinite) {
  const struct {
    const char* name;
    float error;
    float weight;
    float bias;
  } cases[] = {
      {"error NaN", NAN, 0.5f, 0.5f},
      {"error infinite", INFINITY, 0.5f, 0.5f},
      {"a weight NaN", 0.5f, NAN, 0.5f},
      {"a bias infinite", 0.5f, 0.5f, -INFINITY},
  };
  for (const auto& c : cases) {
    Network net;
    CreateLayeredNetwork(net, 2, 1, 2, Sigmoid, 0);
    int epochs = 0;
    ScheduleOutcome outcome;
    std::string out = testsupport::CaptureOutput([&] {
      outcome = RunFixedSchedule(net, {2, 3}, {0.5f, 0.25f}, [&](float) {
        if (++epochs < 4) return 0.5f;
        net.Weights[1] = c.weight;
        net.Neurons[2].Bias = c.bias;
        return c.error;
      });
    });
    EXPECT_FALSE(outcome.Finite) << c.name;
    EXPECT_EQ(outcome.Iteration, 2) << c.name;
    EXPECT_EQ(epochs, 4) << c.name;
    // The epoch's own line is printed, then nothing more.
    EXPECT_EQ(out.substr(out.rfind("Average")).rfind("Average error after iteration 2: ", 0), 0u) << c.name << out;
  }
}

// A network whose first weight records which epoch last trained it, so the
// restored snapshot shows which epoch was kept.
class CrossValidationTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateLayeredNetwork(net_, 2, 1, 2, Sigmoid, 0); }

  struct Result {
    std::vector<float> rates;
    float kept_epoch;
    float kept_bias;
    int epochs;
  };

  Result Run(const std::vector<float>& validation_errors, int patience, const RateSchedule& rule = {}) {
    Result r{};
    int epoch = 0;
    const CrossValidation settings{.LearnRate = 0.8f, .DecayFactor = 0.5f, .Patience = patience};
    ScheduleState state = StartCrossValidation(settings, rule);
    ::testing::internal::CaptureStdout();
    RunCrossValidation(
        net_, settings, rule,
        [&](float rate) {
          r.rates.push_back(rate);
          ++epoch;
          net_.Weights[0] = static_cast<float>(epoch);
          net_.Neurons[0].Bias = static_cast<float>(-epoch);
          return 0.25f;
        },
        [&] { return validation_errors.at(epoch - 1); }, state, nullptr);
    std::fflush(stdout);
    ::testing::internal::GetCapturedStdout();
    r.kept_epoch = net_.Weights[0];
    r.kept_bias = net_.Neurons[0].Bias;
    r.epochs = epoch;
    return r;
  }
  Network net_;
};

TEST_F(CrossValidationTest, DecaysOnlyAfterEpochsThatDoNotImproveEnough) {
  // Counter 0, 0, 1, 2, 0, 1, 2, 3: the rate halves after epochs 3, 4, 6, 7, 8.
  Result r = Run({0.30f, 0.20f, 0.199f, 0.25f, 0.18f, 0.18f, 0.181f, 0.179f}, 3);
  EXPECT_EQ(r.epochs, 8);
  EXPECT_EQ(r.rates, (std::vector<float>{0.8f, 0.8f, 0.8f, 0.4f, 0.2f, 0.2f, 0.1f, 0.05f}));
  // 0.179 beats 0.18 by too little to count, but it is the lowest: kept.
  EXPECT_EQ(r.kept_epoch, 8.0f);
  EXPECT_EQ(r.kept_bias, -8.0f);
}

TEST_F(CrossValidationTest, EqualErrorsKeepTheEarliestEpoch) {
  Result r = Run({0.30f, 0.10f, 0.10f, 0.10f}, 2);
  EXPECT_EQ(r.epochs, 4);
  EXPECT_EQ(r.kept_epoch, 2.0f);
  // The restored state is the snapshot, not the last epoch.
  EXPECT_EQ(r.kept_bias, -2.0f);
}

TEST_F(CrossValidationTest, PatienceZeroRunsOneEpochAndKeepsIt) {
  Result r = Run({0.5f}, 0);
  EXPECT_EQ(r.epochs, 1);
  EXPECT_EQ(r.kept_epoch, 1.0f);
}

TEST_F(CrossValidationTest, NoValidationErrorThatIsANumberKeepsTheLastWeights) {
  Result r = Run({NAN, NAN, NAN}, 2);
  EXPECT_EQ(r.epochs, 3);
  EXPECT_EQ(r.kept_epoch, 3.0f);
  EXPECT_EQ(r.kept_bias, -3.0f);
}

// A NaN after finite epochs: nothing is validated or restored, and the
// caller writes nothing, so the best epoch so far is not kept either.
TEST_F(CrossValidationTest, StopsBeforeValidatingAnEpochThatIsNotFinite) {
  int epochs = 0, validations = 0;
  ScheduleOutcome outcome;
  std::string out = testsupport::CaptureOutput([&] {
    outcome = RunCrossValidation(
        net_, {.LearnRate = 0.01f, .DecayFactor = 0.5f, .Patience = 5},
        [&](float) {
          ++epochs;
          net_.Weights[0] = static_cast<float>(epochs);
          return epochs == 3 ? NAN : 0.25f;
        },
        [&] {
          ++validations;
          return 0.5f - 0.1f * static_cast<float>(validations);
        });
  });
  EXPECT_FALSE(outcome.Finite);
  EXPECT_EQ(outcome.Iteration, 3);
  EXPECT_EQ(validations, 2);
  EXPECT_EQ(net_.Weights[0], 3.0f);
  EXPECT_EQ(out.find("Classification error", out.find("Average error after iteration 3")), std::string::npos) << out;
}

// Epochs at rate 0 change nothing, so a patience larger than the decays
// that take the rate to 0 would train forever: the run stops there, keeps
// its best epoch and says why.
TEST_F(CrossValidationTest, StopsWhenTheRateHasDecayedToZero) {
  const struct {
    float decay;
    int epochs;  // the first epoch, then one per decay until 0
  } cases[] = {{0.0f, 2}, {0.5f, 0}};
  for (const auto& c : cases) {
    int epochs = 0;
    float last_rate = -1.0f;
    ScheduleOutcome outcome;
    std::string out = testsupport::CaptureOutput([&] {
      outcome = RunCrossValidation(
          net_,
          {.LearnRate = 0.01f, .DecayFactor = c.decay, .Patience = std::numeric_limits<std::int32_t>::max()},
          [&](float rate) {
            last_rate = rate;
            net_.Weights[0] = static_cast<float>(++epochs);
            return 0.25f;
          },
          [&] { return epochs == 1 ? 0.25f : 0.5f; });
    });
    EXPECT_TRUE(outcome.Finite);
    if (c.epochs != 0) {
      EXPECT_EQ(epochs, c.epochs) << c.decay;
    }
    EXPECT_LT(epochs, 1000) << c.decay;
    EXPECT_GT(last_rate, 0.0f) << "no epoch runs at rate 0; decay " << c.decay;
    EXPECT_EQ(net_.Weights[0], 1.0f) << c.decay;
    const std::string tail = "LearnRate has decayed to 0 after iteration " + std::to_string(epochs) +
                             ": training stopped\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << c.decay;
  }
}

// The plateau rule over scripted validation errors (start rate 0.8, decay
// factor 0.5): a gain is measured from the last epoch that gained, the rate
// decays after every K epochs in a row without one and never below the
// floor, and the patience of the arguments still ends the run.
TEST_F(CrossValidationTest, PlateauDecaysAfterItsPatienceFromTheLastGain) {
  const struct {
    const char* name;
    std::int32_t plateau_patience;
    float gain;
    float floor;
    int patience;
    std::vector<float> errors;
    std::vector<float> rates;
    float kept_epoch;
  } cases[] = {
      // Gains at epochs 1, 3 (0.44 is 12 % below 0.5, though only 4 % below
      // 0.46) and 6; decays after the 2nd and 4th epochs without one.
      {"every second epoch without a 10 % gain",
       2,
       0.1f,
       0.0f,
       4,
       {0.5f, 0.46f, 0.44f, 0.40f, 0.41f, 0.39f, 0.38f, 0.5f, 0.5f, 0.5f},
       {0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 0.4f, 0.4f, 0.4f, 0.2f, 0.2f},
       7.0f},
      {"every epoch without a gain, down to a floor of 0.3",
       1,
       0.0f,
       0.3f,
       3,
       {0.5f, 0.6f, 0.6f, 0.4f, 0.7f, 0.7f, 0.7f},
       {0.8f, 0.8f, 0.4f, 0.3f, 0.3f, 0.3f, 0.3f},
       4.0f},
      {"an equal error is no gain", 1, 0.0f, 0.0f, 2, {0.3f, 0.3f, 0.3f}, {0.8f, 0.8f, 0.4f}, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RateSchedule rule;
    rule.Rule = RateRule::kPlateau;
    rule.PlateauPatience = c.plateau_patience;
    rule.PlateauGain = c.gain;
    rule.MinRate = c.floor;
    const Result r = Run(c.errors, c.patience, rule);
    EXPECT_EQ(r.epochs, static_cast<int>(c.errors.size()));
    EXPECT_EQ(r.rates, c.rates);
    EXPECT_EQ(r.kept_epoch, c.kept_epoch);
  }
}

TEST_F(CrossValidationTest, PrintsRateEpochAndValidationLines) {
  int epoch = 0;
  std::string out = testsupport::CaptureOutput([&] {
    RunCrossValidation(
        net_, {.LearnRate = 0.01f, .DecayFactor = 0.5f, .Patience = 1}, [&](float) { return static_cast<float>(++epoch) / 4; },
        [&] { return 0.5f; });
  });
  EXPECT_EQ(out,
            "Actual LearnRate: 0.010000\nAverage error after iteration 1: 0.250000\n"
            "Classification error on validation set: 0.500000\n"
            "Actual LearnRate: 0.010000\nAverage error after iteration 2: 0.500000\n"
            "Classification error on validation set: 0.500000\n");
}

}  // namespace

namespace {

// The text after the k-th line of `out` that starts with `marker` (all of
// it for k 0).
std::string AfterNth(const std::string& out, const std::string& marker, int k) {
  std::size_t at = 0;
  for (int i = 0; i < k; ++i) at = out.find('\n', out.find(marker, at)) + 1;
  return out.substr(at);
}

std::string AfterEpoch(const std::string& out, int k) { return AfterNth(out, "Average error", k); }

// A schedule resumed after any epoch prints what the whole run prints after
// that epoch, trains the epochs left at their rates, and reports each epoch's
// state once; the header of a pair resumed within comes first.
TEST(FixedSchedule, ResumedAfterAnyEpochGoesOnAsTheWholeRun) {
  const std::vector<std::int32_t> iterations{2, 0, 3};
  const std::vector<float> rates{0.5f, 0.25f, 0.125f};
  Network net;
  CreateLayeredNetwork(net, 2, 1, 2, Sigmoid, 0);
  std::vector<float> whole_rates;
  const std::string whole = testsupport::CaptureOutput([&] {
    RunFixedSchedule(net, iterations, rates, [&](float rate) {
      whole_rates.push_back(rate);
      return 0.25f;
    });
  });
  for (int k = 0; k <= 5; ++k) {
    SCOPED_TRACE(k);
    ScheduleState state;
    state.EpochsDone = k;
    std::vector<float> seen;
    std::vector<std::int32_t> reported;
    const std::string out = testsupport::CaptureOutput([&] {
      RunFixedSchedule(
          net, iterations, rates,
          [&](float rate) {
            seen.push_back(rate);
            return 0.25f;
          },
          state, [&](const ScheduleState& s) { reported.push_back(s.EpochsDone); });
    });
    const std::string tail = AfterEpoch(whole, k);
    const std::string header = k == 1             ? "Going 2 iterations with learning rate 0.500000\n"
                               : k > 2 && k < 5 ? "Going 3 iterations with learning rate 0.125000\n"
                                                : "";
    EXPECT_EQ(out, header + tail);
    EXPECT_EQ(seen, std::vector<float>(whole_rates.begin() + k, whole_rates.end()));
    std::vector<std::int32_t> expected;
    for (int e = k + 1; e <= 5; ++e) expected.push_back(e);
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(state.EpochsDone, 5);
  }
}

// Cross-validation resumed from the state an epoch left goes on exactly as
// the uninterrupted schedule: the same rates, the same lines, the same best
// weights restored; a state whose last epoch ended the schedule trains no
// more and restores the best weights.
TEST(CrossValidation, ResumedFromAnEpochsStateGoesOnAsTheWholeRun) {
  const CrossValidation settings{.LearnRate = 0.5f, .DecayFactor = 0.5f, .Patience = 2};
  const std::vector<float> errors{0.5f, 0.3f, 0.31f, 0.2f, 0.25f, 0.24f, 0.9f};
  const auto run = [&](Network& net, ScheduleState& state, std::vector<ScheduleState>& states) {
    std::size_t epoch = state.EpochsDone;
    return testsupport::CaptureOutput([&] {
      RunCrossValidation(
          net, settings,
          [&](float) {
            net.Weights[0] = static_cast<float>(epoch);
            return 0.1f;
          },
          [&] { return errors[epoch++]; }, state, [&](const ScheduleState& s) { states.push_back(s); });
    });
  };
  Network whole_net;
  CreateLayeredNetwork(whole_net, 2, 1, 2, Sigmoid, 0);
  ScheduleState whole_state = StartCrossValidation(settings);
  std::vector<ScheduleState> states;
  const std::string whole = run(whole_net, whole_state, states);
  ASSERT_EQ(states.size(), 6u);  // the fifth and sixth epochs bring no improvement
  EXPECT_EQ(whole_net.Weights[0], 3.0f);
  for (std::size_t k = 1; k <= states.size(); ++k) {
    SCOPED_TRACE(k);
    Network net;
    CreateLayeredNetwork(net, 2, 1, 2, Sigmoid, 0);
    net.Weights[0] = static_cast<float>(k - 1);
    ScheduleState state = states[k - 1];
    std::vector<ScheduleState> later;
    const std::string out = run(net, state, later);
    const std::string tail = AfterNth(whole, "Classification error", static_cast<int>(k));
    EXPECT_EQ(out, tail);
    EXPECT_EQ(later.size(), states.size() - k);
    EXPECT_EQ(net.Weights[0], 3.0f);
  }
}

// A cosine over four epochs, the first of warm-up, validated after every
// epoch: each epoch says its rate, and the first of the equal lowest errors
// is the epoch kept. Rates by hand: 0.1 x (1 + cos(pi/3)) / 2 = 0.075 and
// 0.1 x (1 + cos(2 pi/3)) / 2 = 0.025.
TEST(FixedSchedule, CosineStepsEveryEpochAndAValidatedRunKeepsItsBestEpoch) {
  Network net;
  CreateLayeredNetwork(net, 2, 1, 2, Sigmoid, 0);
  RateSchedule rule;
  rule.Rule = RateRule::kCosine;
  rule.WarmupEpochs = 1;
  const std::vector<float> errors{0.4f, 0.3f, 0.3f, 0.35f};
  std::vector<float> rates_seen;
  ScheduleState state = StartFixedSchedule(true);
  const std::string out = testsupport::CaptureOutput([&] {
    RunFixedSchedule(
        net, FixedSchedule{{4}, {0.1f}}, rule,
        [&](float rate) {
          rates_seen.push_back(rate);
          net.Weights[0] = static_cast<float>(rates_seen.size());
          return 0.25f;
        },
        [&] { return errors.at(rates_seen.size() - 1); }, state, nullptr);
  });
  ASSERT_EQ(rates_seen.size(), 4u);
  EXPECT_EQ(rates_seen[0], 0.1f);
  EXPECT_EQ(rates_seen[1], 0.1f);
  EXPECT_NEAR(rates_seen[2], 0.075, 1e-8);
  EXPECT_NEAR(rates_seen[3], 0.025, 1e-8);
  EXPECT_EQ(out.substr(0, out.find("Actual LearnRate: 0.075000")),
            "Going 4 iterations with learning rate 0.100000\n"
            "Actual LearnRate: 0.100000\nAverage error after iteration 1: 0.250000\n"
            "Classification error on validation set: 0.400000\n"
            "Actual LearnRate: 0.100000\nAverage error after iteration 2: 0.250000\n"
            "Classification error on validation set: 0.300000\n");
  EXPECT_EQ(net.Weights[0], 2.0f);
  EXPECT_EQ(state.BestEpoch, 2);
  EXPECT_EQ(state.Best, 0.3f);
}

// A run that validates, resumed from the state any epoch left, goes on as
// the whole run: the same lines and rates, and the same epoch kept. The
// cosine's rate comes back from the epochs done, the plateau's gain from
// the reference error the state carries.
TEST(RateRules, ResumedFromAnEpochsStateGoesOnAsTheWholeRun) {
  const std::vector<float> errors{0.5f, 0.46f, 0.44f, 0.40f, 0.41f, 0.39f, 0.45f, 0.45f, 0.45f};
  const CrossValidation settings{.LearnRate = 0.5f, .DecayFactor = 0.5f, .Patience = 3};
  RateSchedule cosine, plateau;
  cosine.Rule = RateRule::kCosine;
  cosine.WarmupEpochs = 2;
  plateau.Rule = RateRule::kPlateau;
  plateau.PlateauGain = 0.1f;
  const struct {
    const char* name;
    std::function<void(Network&, ScheduleState&, const EpochFn&, const ValidateFn&, const EpochEndFn&)> run;
    ScheduleState start;
    // Whether a run resumed within the one pair of the fixed schedule
    // prints its header again.
    bool header;
  } cases[] = {
      {"cosine, validated",
       [&](Network& net, ScheduleState& state, const EpochFn& epoch, const ValidateFn& validate,
           const EpochEndFn& ended) {
         RunFixedSchedule(net, FixedSchedule{{9}, {0.25f}}, cosine, epoch, validate, state, ended);
       },
       StartFixedSchedule(true), true},
      {"plateau",
       [&](Network& net, ScheduleState& state, const EpochFn& epoch, const ValidateFn& validate,
           const EpochEndFn& ended) { RunCrossValidation(net, settings, plateau, epoch, validate, state, ended); },
       StartCrossValidation(settings, plateau), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Trains from `state` on; the first weight says which epoch trained last.
    const auto train = [&](Network& net, ScheduleState& state, std::vector<ScheduleState>& states,
                           std::vector<float>& rates) {
      std::size_t epoch = state.EpochsDone;
      return testsupport::CaptureOutput([&] {
        c.run(
            net, state,
            [&](float rate) {
              rates.push_back(rate);
              net.Weights[0] = static_cast<float>(++epoch);
              return 0.1f;
            },
            [&] { return errors.at(epoch - 1); }, [&](const ScheduleState& s) { states.push_back(s); });
      });
    };
    Network whole_net;
    CreateLayeredNetwork(whole_net, 2, 1, 2, Sigmoid, 0);
    ScheduleState whole_state = c.start;
    std::vector<ScheduleState> states;
    std::vector<float> whole_rates;
    const std::string whole = train(whole_net, whole_state, states, whole_rates);
    ASSERT_EQ(states.size(), errors.size());
    EXPECT_EQ(whole_net.Weights[0], 6.0f);
    for (std::size_t k = 1; k <= states.size(); ++k) {
      SCOPED_TRACE(k);
      Network net;
      CreateLayeredNetwork(net, 2, 1, 2, Sigmoid, 0);
      net.Weights[0] = static_cast<float>(k);
      ScheduleState state = states[k - 1];
      std::vector<ScheduleState> later;
      std::vector<float> rates;
      const std::string out = train(net, state, later, rates);
      const std::string header = c.header && k < states.size() ? whole.substr(0, whole.find('\n') + 1) : "";
      EXPECT_EQ(out, header + AfterNth(whole, "Classification error", static_cast<int>(k)));
      EXPECT_EQ(rates, std::vector<float>(whole_rates.begin() + static_cast<std::ptrdiff_t>(k), whole_rates.end()));
      EXPECT_EQ(net.Weights[0], 6.0f);
    }
  }
}

}  // namespace
