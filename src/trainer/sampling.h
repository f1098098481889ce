#pragma once
// The two sampling orders: uniform over the classes, and frequency-balanced
// (classes drawn from a mix of the uniform distribution and the class
// frequencies). Both train one example at a time through the
// neuron-by-neuron step.

#include <cstdint>
#include <ctime>
#include <vector>

#include "common/generator.h"
#include "common/progress.h"
#include "common/thread_team.h"
#include "datafile/sentences.h"
#include "engine/dropout.h"
#include "engine/optimiser.h"
#include "engine/windows.h"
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
std::int32_t DrawClass(const ClassDistribution& distribution, Generator& random);

// One step of a class's row stream: the next position, 0 to size - 1, among
// the class's rows.
inline std::uint32_t NextStreamPosition(std::uint32_t& state, std::uint32_t size) {
  state = state * 196314165u + 907633515u;
  return state % size;
}

// Without --seed every sampling epoch reseeds the generator from a clock:
// calendar time in whole seconds for a run, a fixed time for reproducible
// tests.
using SeedClock = std::time_t (*)();
std::time_t CalendarSeconds();

// The randomness of the sampling orders, owned by the run and handed to
// each sampling epoch. A run given --seed seeds Random once and clears
// Reseeds: its epochs then draw on from where the last one stopped, so the
// run repeats, and resumes, exactly.
struct SamplingRandom {
  SeedClock Clock = CalendarSeconds;
  Generator Random;
  bool Reseeds = true;
};

struct SamplingData {
  const float* FeatureMatrix = nullptr;
  std::int32_t Stride = 0;
  const ClassIndex* Index = nullptr;
  // Where the epochs report the examples trained; none when null.
  Progress* Reporter = nullptr;
  // The run's threads for the one-example step; null runs it on the caller.
  ThreadTeam* Team = nullptr;
  // The run's optimiser state (momentum, decay, AdamW); null for plain steps.
  OptimiserState* Optimiser = nullptr;
  // The sentences whose ends clamp the windows (null: the file's ends only),
  // and N.
  const SentenceBounds* Sentences = nullptr;
  std::int32_t Neighbors = 0;
  // Set when the features are held compressed (FeatureMatrix then null).
  const HeldRowCopier* HeldRows = nullptr;
  // As in EpochData: this epoch's dropout masks and label smoothing; the
  // examples take the positions 0, 1, 2, ... in the order they are trained.
  DropoutDraw Dropout = {};
  float LabelSmoothing = 0.0f;
};

// `passes` passes over the classes, one drawn row of each class with rows.
// Returns the error sum over passes x C (classes without rows count).
float TrainEpochClassUniform(Network& net, const SamplingData& data, std::int32_t passes, float learn_rate,
                             SamplingRandom& random);
// `draws` draws of a class, then of a row of that class. Returns the error
// sum over draws (draws of a class without rows train nothing but count).
float TrainEpochFrequencyBalanced(Network& net, const SamplingData& data, std::int32_t draws, float learn_rate,
                                  const ClassDistribution& distribution, SamplingRandom& random);
