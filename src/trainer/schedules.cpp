#include "trainer/schedules.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/printed.h"
#include "trainer/rate_rules.h"

bool NetworkIsFinite(const Network& net) {
  const float* weights = net.Weights.data();
  const bool weights_finite =
      std::all_of(weights, weights + net.NumWeights, [](float w) { return std::isfinite(w); });
  return weights_finite &&
         std::all_of(net.Neurons.begin(), net.Neurons.end(), [](const Neuron& n) { return std::isfinite(n.Bias); });
}

// Weights and biases one training example changes, whatever the order: every
// step updates all connections (the fixed last weight element excepted) and
// every neuron's bias.
double UpdatesPerRow(const Network& net) {
  return static_cast<double>(net.NumWeights - 1) + static_cast<double>(net.NumNeurons);
}

namespace {

// The epoch's average error line; false when the epoch left anything that
// is not a finite number.
bool ReportEpoch(const Network& net, std::int32_t iteration, float error) {
  std::printf("Average error after iteration %i: %f\n", iteration, error);
  return std::isfinite(error) && NetworkIsFinite(net);
}

}  // namespace

ScheduleOutcome RunFixedSchedule(Network& net, const std::vector<std::int32_t>& iterations,
                                 const std::vector<float>& learn_rates, const EpochFn& epoch) {
  ScheduleState state;
  return RunFixedSchedule(net, iterations, learn_rates, epoch, state, nullptr);
}

ScheduleOutcome RunFixedSchedule(Network& net, const std::vector<std::int32_t>& iterations,
                                 const std::vector<float>& learn_rates, const EpochFn& epoch, ScheduleState& state,
                                 const EpochEndFn& ended) {
  return RunFixedSchedule(net, FixedSchedule{iterations, learn_rates}, RateSchedule{}, epoch, nullptr, state, ended);
}

ScheduleState StartFixedSchedule(bool validates) {
  ScheduleState state;
  if (validates) state.Best = std::numeric_limits<float>::max();
  return state;
}

namespace {

// The validation line of an epoch, and its weights kept when its error is
// the lowest so far (the first of equal ones stays).
float ValidateEpoch(const ValidateFn& validate) {
  const float v = validate();
  std::printf("Classification error on validation set: %f\n", v);
  return v;
}

void KeepIfBest(const Network& net, std::int32_t epoch, float error, ScheduleState& state) {
  if (!(error < state.Best)) return;
  state.Best = error;
  state.BestEpoch = epoch;
  SaveSnapshot(net, state.BestSnapshot);
}

}  // namespace

ScheduleOutcome RunFixedSchedule(Network& net, const FixedSchedule& fixed, const RateSchedule& rates,
                                 const EpochFn& epoch, const ValidateFn& validate, ScheduleState& state,
                                 const EpochEndFn& ended) {
  const std::vector<std::int32_t>& iterations = fixed.Iterations;
  const std::vector<float>& learn_rates = fixed.LearnRates;
  const bool cosine = rates.Rule == RateRule::kCosine;
  // Epochs of the pairs before pair k: with pairs of many epochs more than
  // an int holds.
  std::int64_t before = 0;
  for (std::size_t k = 0; k < iterations.size(); ++k) {
    const std::int32_t count = std::max(iterations[k], 0);
    // A pair that began before the resumed epoch and ended with it or
    // earlier was reported by the interrupted run; a pair resumed within
    // keeps its header, so its epochs are not left without a rate.
    const bool reported = before < state.EpochsDone && before + count <= state.EpochsDone;
    if (!reported) std::printf("Going %i iterations with learning rate %f\n", iterations[k], learn_rates[k]);
    const std::int64_t skipped = std::clamp<std::int64_t>(state.EpochsDone - before, 0, count);
    for (std::int64_t i = skipped + 1; i <= iterations[k]; ++i) {
      // The cosine's rate is a function of the epochs done, so a resumed
      // run finds it again from the checkpoint's count.
      const float rate = cosine ? CosineRate(rates, learn_rates[k], count, state.EpochsDone) : learn_rates[k];
      if (cosine) std::printf("Actual LearnRate: %f\n", rate);
      const bool finite = ReportEpoch(net, static_cast<std::int32_t>(i), epoch(rate));
      if (finite && validate) KeepIfBest(net, state.EpochsDone + 1, ValidateEpoch(validate), state);
      std::fflush(stdout);
      if (!finite) return {false, static_cast<std::int32_t>(i), rate};
      ++state.EpochsDone;
      if (ended) ended(state);
    }
    before += count;
  }
  if (!state.BestSnapshot.empty()) RestoreSnapshot(net, state.BestSnapshot);
  return {};
}

void SaveSnapshot(const Network& net, std::vector<float>& snapshot) {
  snapshot.resize(static_cast<std::size_t>(net.NumWeights) + net.NumNeurons);
  std::copy(net.Weights.data(), net.Weights.data() + net.NumWeights, snapshot.begin());
  for (std::int32_t i = 0; i < net.NumNeurons; ++i) snapshot[net.NumWeights + i] = net.Neurons[i].Bias;
}

void RestoreSnapshot(Network& net, const std::vector<float>& snapshot) {
  std::copy(snapshot.begin(), snapshot.begin() + net.NumWeights, net.Weights.data());
  for (std::int32_t i = 0; i < net.NumNeurons; ++i) net.Neurons[i].Bias = snapshot[net.NumWeights + i];
}

ScheduleOutcome RunCrossValidation(Network& net, const CrossValidation& validation, const EpochFn& epoch,
                                   const ValidateFn& validate) {
  ScheduleState state = StartCrossValidation(validation);
  return RunCrossValidation(net, validation, epoch, validate, state, nullptr);
}

ScheduleState StartCrossValidation(const CrossValidation& validation, const RateSchedule& rates) {
  ScheduleState state;
  state.LearnRate = validation.LearnRate;
  state.Best = std::numeric_limits<float>::max();
  state.Counter = -1;
  if (rates.Rule == RateRule::kPlateau) state.Reference = std::numeric_limits<float>::max();
  return state;
}

ScheduleOutcome RunCrossValidation(Network& net, const CrossValidation& validation, const EpochFn& epoch,
                                   const ValidateFn& validate, ScheduleState& state, const EpochEndFn& ended) {
  return RunCrossValidation(net, validation, RateSchedule{}, epoch, validate, state, ended);
}

ScheduleOutcome RunCrossValidation(Network& net, const CrossValidation& validation, const RateSchedule& rates,
                                   const EpochFn& epoch, const ValidateFn& validate, ScheduleState& state,
                                   const EpochEndFn& ended) {
  // The first epoch always runs (whatever the patience); every later one
  // only while the epochs without an improvement stay below the patience.
  for (bool first = state.EpochsDone == 0; first || state.Counter < validation.Patience; first = false) {
    const std::int32_t iteration = state.EpochsDone + 1;
    std::printf("Actual LearnRate: %f\n", state.LearnRate);
    if (!ReportEpoch(net, iteration, epoch(state.LearnRate))) {
      std::fflush(stdout);
      return {false, iteration, state.LearnRate};
    }
    const float v = ValidateEpoch(validate);
    JudgeValidation(validation, rates, v, state);
    KeepIfBest(net, iteration, v, state);
    std::fflush(stdout);
    state.EpochsDone = iteration;
    if (ended) ended(state);
    // Epochs at rate 0 change nothing: with a large patience the run would
    // go on without end. It stops as if patience ran out.
    if (state.LearnRate == 0.0f && state.Counter < validation.Patience) {
      std::printf("LearnRate has decayed to 0 after iteration %i: training stopped\n", iteration);
      std::fflush(stdout);
      break;
    }
  }
  // When no epoch ever gave a validation error that is a number there is no
  // best epoch: the weights stay as the last epoch left them.
  if (!state.BestSnapshot.empty()) RestoreSnapshot(net, state.BestSnapshot);
  return {};
}

namespace {

// Why the best error, its epoch and its snapshot do not fit each other and
// the epochs done; empty when they do.
std::string BestFault(const ScheduleState& state) {
  const bool none = state.BestSnapshot.empty();
  const bool best_fits = none ? state.Best == std::numeric_limits<float>::max() && state.BestEpoch == 0
                              : state.Best >= 0.0f && state.Best <= 1.0f && state.BestEpoch >= 1 &&
                                    state.BestEpoch <= state.EpochsDone;
  if (best_fits) return {};
  return Printed("its best validation error %g at epoch %d does not fit its %d epochs", static_cast<double>(state.Best),
                 state.BestEpoch, state.EpochsDone);
}

}  // namespace

std::string FixedStateFault(const std::vector<std::int32_t>& iterations, bool validates, const ScheduleState& state) {
  std::int64_t epochs = 0;
  for (std::int32_t count : iterations) epochs += std::max(count, 0);
  // A checkpoint is written after an epoch, the last one's too (a run
  // stopped before its files were written goes on to write them).
  if (state.EpochsDone < 1 || state.EpochsDone > epochs) {
    return Printed("it says %d epochs are done, and this run's schedule has %lld", state.EpochsDone,
                   static_cast<long long>(epochs));
  }
  // With --train-fraction the best epoch is the schedule's own; without, it
  // is cross-validation's as much as the rate and the counter are.
  const ScheduleState unused = StartFixedSchedule(validates);
  const bool best_unused =
      validates || (state.Best == unused.Best && state.BestSnapshot.empty() && state.BestEpoch == unused.BestEpoch);
  if (state.LearnRate != unused.LearnRate || state.Counter != unused.Counter || state.Reference != unused.Reference ||
      !best_unused) {
    return "it holds the state of cross-validation, and this run trains a fixed schedule";
  }
  return validates ? BestFault(state) : std::string();
}

namespace {

// Whether `learn_rate` is the start rate decayed by the factor at most `decays`
// times, one float product after another (never below the plateau's
// floor), as the schedule decays it.
bool IsDecayedRate(const CrossValidation& validation, const RateSchedule& rates, float learn_rate,
                   std::int32_t decays) {
  const bool floored = rates.Rule == RateRule::kPlateau;
  float value = validation.LearnRate;
  for (std::int32_t k = 0;; ++k) {
    if (value == learn_rate) return true;
    const float product = validation.DecayFactor * value;
    const float next = floored ? std::max(product, rates.MinRate) : product;
    if (k == decays || next == value || !std::isfinite(next)) return false;
    value = next;
  }
}

// The longest run cross-validation can make. Under the arguments' rule each
// epoch in a row without an improvement adds one to the counter, up to the
// patience; an improvement lowers the best error, a share of the validation
// rows, by more than 0.005, which [0, 1] allows at most 201 times (the
// first from no error at all). So no run trains more epochs than 202 runs
// of patience + 1. A relative gain has no such bound.
std::int64_t MostEpochs(const CrossValidation& validation, const RateSchedule& rates) {
  if (rates.Rule == RateRule::kPlateau) return INT_MAX - 1;
  const std::int64_t patience = std::max(validation.Patience, 0);
  return std::min<std::int64_t>(202 * (patience + 1), INT_MAX - 1);
}

}  // namespace

std::string CrossValidationStateFault(const CrossValidation& validation, const RateSchedule& rates,
                                      const ScheduleState& state) {
  const std::int64_t patience = std::max(validation.Patience, 0);
  const std::int64_t most_epochs = MostEpochs(validation, rates);
  if (state.EpochsDone < 1 || state.EpochsDone > most_epochs) {
    return Printed("it says %d epochs are done, and cross-validation of patience %d stops within %lld",
                   state.EpochsDone, validation.Patience, static_cast<long long>(most_epochs));
  }
  if (state.Counter < 0 || state.Counter > patience || state.Counter >= state.EpochsDone) {
    return Printed("it counts %d epochs without an improvement after %d epochs, with a patience of %d", state.Counter,
                   state.EpochsDone, validation.Patience);
  }
  if (!IsDecayedRate(validation, rates, state.LearnRate, state.EpochsDone)) {
    return Printed("its learning rate %g is not the start rate %g decayed by %g", static_cast<double>(state.LearnRate),
                   static_cast<double>(validation.LearnRate), static_cast<double>(validation.DecayFactor));
  }
  const bool plateau = rates.Rule == RateRule::kPlateau;
  const bool reference_fits = plateau ? state.Reference == std::numeric_limits<float>::max() ||
                                            (state.Reference >= state.Best && state.Reference <= 1.0f)
                                      : state.Reference == 0.0f;
  if (!reference_fits) {
    return Printed("its reference error %g does not fit %s", static_cast<double>(state.Reference),
                   plateau ? "the plateau rule" : "the rule of the arguments");
  }
  return BestFault(state);
}
