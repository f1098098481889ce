#pragma once
// The two sampling orders: uniform over the classes, and frequency-balanced
// (classes drawn from a mix of the uniform distribution and the class
// frequencies). Both train one example at a time through the
// neuron-by-neuron step.

#include <cstdint>
#include <ctime>
#include <vector>

#include "common/thread_team.h"
#include "net/network.h"

// The training rows grouped by class.
struct ClassIndex {
  std::vector<std::int32_t> Rows;    // T row numbers: class 0's in order, then class 1's, ...
  std::vector<std::int32_t> Sizes;   // training rows per class
  std::vector<std::int32_t> Starts;  // position of each class's first row in Rows
};

ClassIndex BuildClassIndex(const std::int32_t* row_labels, std::int32_t rows, std::int32_t classes);

// weight[c] = s x (1/C) + (1 - s) x (counts[c] / R), single precision.
std::vector<float> ClassWeights(const std::int32_t* counts, std::int32_t classes, float s);

// Cumulative class probabilities; the last is exactly 1.0.
struct ClassDistribution {
  std::int32_t NumClasses = 0;
  std::vector<float> Cumulative;
};

ClassDistribution BuildClassDistribution(const std::vector<float>& weights);

// The smallest class whose cumulative value is at least x = rand / 32767;
// consumes one value of the generator.
std::int32_t DrawClass(const ClassDistribution& distribution);

// One step of a class's row stream: the next position, 0 to size - 1, among
// the class's rows.
inline std::uint32_t NextStreamPosition(std::uint32_t& state, std::uint32_t size) {
  state = state * 196314165u + 907633515u;
  return state % size;
}

// Every sampling epoch reseeds the generator from this clock (calendar time
// in whole seconds). Tests set their own to get reproducible epochs.
using SeedClock = std::time_t (*)();
void SetSeedClock(SeedClock clock);

struct SamplingData {
  const float* FeatureMatrix = nullptr;
  std::int32_t Stride = 0;
  const ClassIndex* Index = nullptr;
  // The run's threads for the one-example step; null runs it on the caller.
  ThreadTeam* Team = nullptr;
};

// `passes` passes over the classes, one drawn row of each class with rows.
// Returns the error sum over passes x C (classes without rows count).
float TrainEpochClassUniform(Network& net, const SamplingData& data, std::int32_t passes, float rate);
// `draws` draws of a class, then of a row of that class. Returns the error
// sum over draws (draws of a class without rows train nothing but count).
float TrainEpochFrequencyBalanced(Network& net, const SamplingData& data, std::int32_t draws, float rate,
                                  const ClassDistribution& distribution);
