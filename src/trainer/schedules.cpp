#include "trainer/schedules.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/printed.h"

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

ScheduleOutcome RunFixedSchedule(const Network& net, const std::vector<std::int32_t>& iterations,
                                 const std::vector<float>& learn_rates, const EpochFn& epoch) {
  ScheduleState state;
  return RunFixedSchedule(net, iterations, learn_rates, epoch, state, nullptr);
}

ScheduleOutcome RunFixedSchedule(const Network& net, const std::vector<std::int32_t>& iterations,
                                 const std::vector<float>& learn_rates, const EpochFn& epoch, ScheduleState& state,
                                 const EpochEndFn& ended) {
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
      const bool finite = ReportEpoch(net, static_cast<std::int32_t>(i), epoch(learn_rates[k]));
      std::fflush(stdout);
      if (!finite) return {false, static_cast<std::int32_t>(i), learn_rates[k]};
      ++state.EpochsDone;
      if (ended) ended(state);
    }
    before += count;
  }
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

ScheduleState StartCrossValidation(const CrossValidation& validation) {
  ScheduleState state;
  state.LearnRate = validation.LearnRate;
  state.Best = std::numeric_limits<float>::max();
  state.Counter = -1;
  return state;
}

ScheduleOutcome RunCrossValidation(Network& net, const CrossValidation& validation, const EpochFn& epoch,
                                   const ValidateFn& validate, ScheduleState& state, const EpochEndFn& ended) {
  // The first epoch always runs (whatever the patience); every later one
  // only while the epochs without an improvement stay below the patience.
  for (bool first = state.EpochsDone == 0; first || state.Counter < validation.Patience; first = false) {
    const std::int32_t iteration = state.EpochsDone + 1;
    std::printf("Actual LearnRate: %f\n", state.LearnRate);
    if (!ReportEpoch(net, iteration, epoch(state.LearnRate))) {
      std::fflush(stdout);
      return {false, iteration, state.LearnRate};
    }
    float v = validate();
    std::printf("Classification error on validation set: %f\n", v);
    if (static_cast<double>(state.Best) - static_cast<double>(v) > 0.005) {
      state.Counter = 0;
    } else {
      ++state.Counter;
      state.LearnRate = validation.DecayFactor * state.LearnRate;
    }
    if (v < state.Best) {
      state.Best = v;
      state.BestEpoch = iteration;
      SaveSnapshot(net, state.BestSnapshot);
    }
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

std::string FixedStateFault(const std::vector<std::int32_t>& iterations, const ScheduleState& state) {
  std::int64_t epochs = 0;
  for (std::int32_t count : iterations) epochs += std::max(count, 0);
  // A checkpoint is written after an epoch, the last one's too (a run
  // stopped before its files were written goes on to write them).
  if (state.EpochsDone < 1 || state.EpochsDone > epochs) {
    return Printed("it says %d epochs are done, and this run's schedule has %lld", state.EpochsDone,
                   static_cast<long long>(epochs));
  }
  const ScheduleState unused;
  if (state.LearnRate != unused.LearnRate || state.Best != unused.Best || state.Counter != unused.Counter ||
      !state.BestSnapshot.empty() || state.BestEpoch != unused.BestEpoch) {
    return "it holds the state of cross-validation, and this run trains a fixed schedule";
  }
  return {};
}

namespace {

// Whether `learn_rate` is the start rate decayed by the factor at most `decays`
// times, one float product after another, as the schedule decays it.
bool IsDecayedRate(const CrossValidation& validation, float learn_rate, std::int32_t decays) {
  float value = validation.LearnRate;
  for (std::int32_t k = 0;; ++k) {
    if (value == learn_rate) return true;
    const float next = validation.DecayFactor * value;
    if (k == decays || next == value || !std::isfinite(next)) return false;
    value = next;
  }
}

}  // namespace

std::string CrossValidationStateFault(const CrossValidation& validation, const ScheduleState& state) {
  // Each epoch in a row without an improvement adds one to the counter, up
  // to the patience; an improvement lowers the best error, a share of the
  // validation rows, by more than 0.005, which [0, 1] allows at most 201
  // times (the first from no error at all). So no run trains more epochs
  // than 202 runs of patience + 1.
  const std::int64_t patience = std::max(validation.Patience, 0);
  const std::int64_t most_epochs = std::min<std::int64_t>(202 * (patience + 1), INT_MAX - 1);
  if (state.EpochsDone < 1 || state.EpochsDone > most_epochs) {
    return Printed("it says %d epochs are done, and cross-validation of patience %d stops within %lld",
                   state.EpochsDone, validation.Patience, static_cast<long long>(most_epochs));
  }
  if (state.Counter < 0 || state.Counter > patience || state.Counter >= state.EpochsDone) {
    return Printed("it counts %d epochs without an improvement after %d epochs, with a patience of %d", state.Counter,
                   state.EpochsDone, validation.Patience);
  }
  if (!IsDecayedRate(validation, state.LearnRate, state.EpochsDone)) {
    return Printed("its learning rate %g is not the start rate %g decayed by %g", static_cast<double>(state.LearnRate),
                   static_cast<double>(validation.LearnRate), static_cast<double>(validation.DecayFactor));
  }
  const bool none = state.BestSnapshot.empty();
  const bool best_fits = none ? state.Best == std::numeric_limits<float>::max() && state.BestEpoch == 0
                              : state.Best >= 0.0f && state.Best <= 1.0f && state.BestEpoch >= 1 &&
                                    state.BestEpoch <= state.EpochsDone;
  if (!best_fits) {
    return Printed("its best validation error %g at epoch %d does not fit its %d epochs", static_cast<double>(state.Best),
                   state.BestEpoch, state.EpochsDone);
  }
  return {};
}
