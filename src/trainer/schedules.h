#pragma once
// How many epochs a run trains, at which learning rates, and which weights
// it keeps: a fixed sequence of (epochs, rate) pairs, or cross-validation on
// the tail of the data with rate decay, early stopping and restoring the
// weights of the best epoch.

#include <cstdint>
#include <functional>
#include <vector>

#include "net/network.h"

// One epoch at the given rate; returns the epoch's average error.
using EpochFn = std::function<float(float rate)>;
// Classification error on the validation rows.
using ValidateFn = std::function<float()>;

void RunFixedSchedule(const std::vector<std::int32_t>& iterations, const std::vector<float>& rates,
                      const EpochFn& epoch);

struct CrossValidationSettings {
  float StartValue = 0.0f;
  float DecayFactor = 0.0f;
  // Epochs in a row without an improvement of more than 0.005 before the
  // schedule stops.
  std::int32_t Patience = 0;
};

void RunCrossValidation(Network& net, const CrossValidationSettings& settings, const EpochFn& epoch,
                        const ValidateFn& validate);

// All weights followed by every neuron's bias in neuron order.
void SaveSnapshot(const Network& net, std::vector<float>& snapshot);
void RestoreSnapshot(Network& net, const std::vector<float>& snapshot);
