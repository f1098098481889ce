#include "trainer/schedules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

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

EpochFn WithSpeedLine(EpochFn epoch, const Network& net, ProgressLine& progress) {
  return [epoch = std::move(epoch), &net, &progress](float learn_rate) {
    const float error = epoch(learn_rate);
    const ProgressTotals task = progress.LastTask();
    progress.PrintLine(SpeedLine(task.Done, task.Seconds, UpdatesPerRow(net)));
    return error;
  };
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
  // Epochs of the pairs before pair k.
  std::int32_t before = 0;
  for (std::size_t k = 0; k < iterations.size(); ++k) {
    const std::int32_t count = std::max(iterations[k], 0);
    // A pair that began before the resumed epoch and ended with it or
    // earlier was reported by the interrupted run; a pair resumed within
    // keeps its header, so its epochs are not left without a rate.
    const bool reported = before < state.EpochsDone && before + count <= state.EpochsDone;
    if (!reported) std::printf("Going %i iterations with learning rate %f\n", iterations[k], learn_rates[k]);
    for (std::int32_t i = std::max(state.EpochsDone - before, 0) + 1; i <= iterations[k]; ++i) {
      const bool finite = ReportEpoch(net, i, epoch(learn_rates[k]));
      std::fflush(stdout);
      if (!finite) return {false, i};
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
      return {false, iteration};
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
