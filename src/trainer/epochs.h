#pragma once
// The epoch operations of the full database order (the training rows in file
// order) and the validation pass. Input vectors are never copied: each is
// read in place from the feature matrix, consecutive rows one stride apart.

#include <cstdint>
#include <functional>

#include "common/progress.h"
#include "common/thread_team.h"
#include "datafile/sentences.h"
#include "engine/engine.h"
#include "engine/momentum.h"
#include "net/network.h"
#include "engine/output_errors.h"

// How the rows of a bunch epoch are shared among processes that train one
// network together: each holds a slice of every bunch, and their steps are
// added before any of them applies one. Without it (corvane) one process
// holds every row and applies its own step in place.
struct BunchSharing {
  // The rows of the bunch that starts at training row `first` that this
  // process holds (0 when its slice is empty).
  std::function<std::int32_t(std::int64_t first)> RowsHeld;
  // Rows of context between one slice's rows and the next slice's in the
  // feature matrix.
  std::int32_t ContextRows = 0;
  // Replaces `count` values, this process's step of the bunch followed by its
  // error sum, by the sums over every process. Each process then applies the
  // same sums, so the replicas stay identical.
  std::function<void(float* values, std::int64_t count)> Combine;
  // For an epoch in a shuffled order: the feature-matrix row of each
  // training row this process holds, in the order they are held.
  const std::int64_t* HeldMatrixRows = nullptr;
  // With sentences: the file row of the first row this process holds of
  // the bunch that starts at training row `first`, and (shuffled) the file
  // row of each training row it holds, by which the windows are clamped.
  std::function<std::int64_t(std::int64_t first)> FirstHeld;
  const std::int64_t* HeldFileRows = nullptr;
};

// What every epoch operation reads of the loaded data.
struct EpochData {
  const float* FeatureMatrix = nullptr;
  const std::int32_t* RowLabels = nullptr;
  // Distance between the input vectors of consecutive rows, in floats: F, or
  // NumInputs when F is 0.
  std::int32_t Stride = 0;
  // Where the passes report the rows done (once per bunch or row); none
  // when null.
  Progress* Reporter = nullptr;
  // The run's threads for the passes' own work; null runs them on the
  // caller alone.
  ThreadTeam* Team = nullptr;
  // Set when the bunch epoch is shared among processes.
  const BunchSharing* Sharing = nullptr;
  // The run's velocities when it trains with momentum; null for plain steps.
  Momentum* Velocity = nullptr;
  // The order of this epoch's training rows (a permutation of the rows this
  // process trains, by their index among them); null for file order.
  const std::int32_t* Order = nullptr;
  // The sentences whose first and last rows clamp every window; null when
  // only the file's ends do.
  const SentenceBounds* Sentences = nullptr;
  // The file row of the rows' index 0 (a process's share of the validation
  // rows starts further on).
  std::int64_t FirstFileRow = 0;
};

// One example at a time through the network's one-example engine
// (OneExampleTrainer: for a layered network ExampleSteps, with each
// example's weight step held back into the next example's passes); prints
// "Time: ..." and returns the mean over the T rows of half the summed squared
// error.
float TrainEpochOnline(Network& net, const EpochData& data, std::int32_t rows, float learn_rate);
// BunchSize rows at a time through the network's bunch engine (a layered
// network's BLAS passes), the bunches handed on by BunchRows
// (trainer/bunch_rows.h); prints "Seconds taken: ...". With data.Sharing,
// each bunch's step is combined with the other processes' before it is
// applied.
float TrainEpochBunch(Network& net, const EpochData& data, std::int32_t rows, float learn_rate);
// The bunch epoch of a run: corvane's TrainEpochBunch, or corvane-mpi's over
// this process's slices.
using BunchEpochFn = std::function<float(Network&, const EpochData&, std::int32_t rows, float learn_rate)>;

// Fraction of the `rows` rows from `first_row` whose arg-max output differs
// from their class index, through the forward rows of the network's engine
// (engine/forward_rows.h, as corvane-apply classifies).
float ValidationError(Network& net, const EpochData& data, std::int32_t first_row, std::int32_t rows);
// The count behind it: processes that each classify part of the validation
// rows add their counts, which are exact, and divide once.
std::int64_t CountValidationErrors(Network& net, const EpochData& data, std::int32_t first_row, std::int32_t rows);
// errors / rows in single precision, as ValidationError gives it.
float ErrorFraction(std::int64_t errors, std::int64_t rows);

// Target row of the full database order: FillOneHot with -1 for the other
// outputs with tanh outputs, 0 otherwise. (The sampling orders use 0 whatever
// the output type.)
void FillTarget(float* target, std::int32_t outputs, std::int32_t out_type, std::int32_t class_index);
