#pragma once
// How many epochs a run trains, at which learning rates, and which weights
// it keeps: a fixed sequence of (epochs, rate) pairs (or a cosine over its
// epochs), or cross-validation on the tail of the data with rate decay,
// early stopping and restoring the weights of the best epoch. The rules that
// move the rate are in rate_rules.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/network.h"
#include "trainer/arguments.h"

// One epoch at the given learning rate; returns the epoch's average error.
using EpochFn = std::function<float(float learn_rate)>;

// Classification error on the validation rows.
using ValidateFn = std::function<float()>;

// How a schedule ended. Training stops at the first epoch whose average
// error, or any weight or bias after it, is NaN or infinite: every later step
// would only carry it into more weights, and the network is lost either way.
struct ScheduleOutcome {
  bool Finite = true;
  // The iteration, numbered as printed, of the epoch that was not finite.
  std::int32_t Iteration = 0;
  // The learning rate of that epoch.
  float LearnRate = 0.0f;
};

// What a schedule carries from one epoch to the next: enough to go on after
// the last epoch of an interrupted run as if it had never stopped.
struct ScheduleState {
  // Epochs trained and reported finite, over every (epochs, rate) pair.
  std::int32_t EpochsDone = 0;
  // Cross-validation only: the learning rate of the next epoch and the
  // epochs in a row without an improvement (-1 before the first epoch).
  // Every schedule that validates (cross-validation, --train-fraction): the
  // best validation error so far and the weights and biases it was reached
  // with (SaveSnapshot's layout; empty until an error was a number).
  float LearnRate = 0.0f;
  float Best = 0.0f;
  std::int32_t Counter = -1;
  std::vector<float> BestSnapshot;
  // The epoch, numbered as printed, whose weights BestSnapshot holds: the
  // one the run keeps (0 while there is none). Carried by the checkpoint,
  // since a resumed run may never beat the best it inherited.
  std::int32_t BestEpoch = 0;
  // The plateau rule only (--schedule plateau): the validation error of
  // the last epoch that gained, which the next gain is measured from (the
  // largest float before the first); 0 under every other rule.
  float Reference = 0.0f;
};

// Called after every epoch that ended finite, with the schedule's state
// after it (its validation and bookkeeping included).
using EpochEndFn = std::function<void(const ScheduleState&)>;

ScheduleOutcome RunFixedSchedule(Network& net, const std::vector<std::int32_t>& iterations,
                                 const std::vector<float>& learn_rates, const EpochFn& epoch);
// From `state` on (the epochs it counts are skipped, and the header of every
// pair they complete): a resumed run prints the lines of the epochs it trains.
ScheduleOutcome RunFixedSchedule(Network& net, const std::vector<std::int32_t>& iterations,
                                 const std::vector<float>& learn_rates, const EpochFn& epoch, ScheduleState& state,
                                 const EpochEndFn& ended);
// The fixed schedule under the rate rule of `rates` (the pairs' own rates,
// or the cosine over the one pair, whose every epoch says its rate). With
// `validate` (--train-fraction) each epoch is validated, and the weights of
// the one with the lowest error (the first of equal ones) are put back at
// the end; BestEpoch counts epochs over all pairs.
ScheduleOutcome RunFixedSchedule(Network& net, const FixedSchedule& fixed, const RateSchedule& rates,
                                 const EpochFn& epoch, const ValidateFn& validate, ScheduleState& state,
                                 const EpochEndFn& ended);
// The state before the first epoch; `validates` with --train-fraction.
ScheduleState StartFixedSchedule(bool validates);

// Why `state` is not one the fixed schedule of `iterations` leaves after an
// epoch (a checkpoint's, before a run goes on from it); empty when it is.
std::string FixedStateFault(const std::vector<std::int32_t>& iterations, bool validates, const ScheduleState& state);

// The schedule reads the start rate, the decay factor and the patience (an
// improvement counts when it exceeds 0.005); the training fraction was the
// run's to split the rows by. After a non-finite epoch nothing is validated
// or restored.
ScheduleOutcome RunCrossValidation(Network& net, const CrossValidation& validation, const EpochFn& epoch,
                                   const ValidateFn& validate);
// The state before the first epoch.
ScheduleState StartCrossValidation(const CrossValidation& validation, const RateSchedule& rates = {});
// From `state` on: a state whose last epoch already ended the schedule
// trains nothing more and only restores the best weights.
ScheduleOutcome RunCrossValidation(Network& net, const CrossValidation& validation, const EpochFn& epoch,
                                   const ValidateFn& validate, ScheduleState& state, const EpochEndFn& ended);
// The same under the rule of `rates`: the arguments' own, or the plateau.
ScheduleOutcome RunCrossValidation(Network& net, const CrossValidation& validation, const RateSchedule& rates,
                                   const EpochFn& epoch, const ValidateFn& validate, ScheduleState& state,
                                   const EpochEndFn& ended);

// Why `state` is not one cross-validation with `validation` under the rule
// of `rates` leaves after an epoch; empty when it is.
std::string CrossValidationStateFault(const CrossValidation& validation, const RateSchedule& rates,
                                      const ScheduleState& state);

// Weights and biases one training example updates (the MCUPS of the speed
// line count these).
double UpdatesPerRow(const Network& net);

// Whether every weight and bias of the network is a finite number.
bool NetworkIsFinite(const Network& net);

// All weights followed by every neuron's bias in neuron order.
void SaveSnapshot(const Network& net, std::vector<float>& snapshot);
void RestoreSnapshot(Network& net, const std::vector<float>& snapshot);
