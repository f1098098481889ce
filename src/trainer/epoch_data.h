#pragma once
// What an epoch reads of the loaded data and of the run, in a header of its
// own: the epochs and the bunch row source both take it.

#include <cstdint>
#include <functional>

#include "common/progress.h"
#include "common/thread_team.h"
#include "datafile/sentences.h"
#include "engine/dropout.h"
#include "engine/optimiser.h"
#include "engine/windows.h"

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
  // The training row (and file row, as training rows start the file) of the
  // first row this process holds of the bunch that starts at training row
  // `first`: the position of its slice in the epoch's order, which its
  // dropout masks are drawn for, and with sentences where its windows are
  // clamped. Shuffled, the file row of each training row it holds, by which
  // the windows are clamped.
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
  // The run's optimiser state (momentum, decay, AdamW); null for plain steps.
  OptimiserState* Optimiser = nullptr;
  // The order of this epoch's training rows (a permutation of the rows this
  // process trains, by their index among them); null for file order.
  const std::int32_t* Order = nullptr;
  // The sentences whose first and last rows clamp every window; null when
  // only the file's ends do.
  const SentenceBounds* Sentences = nullptr;
  // The file row of the rows' index 0 (a process's share of the validation
  // rows starts further on).
  std::int64_t FirstFileRow = 0;
  // Set when the features are held compressed: every window is then copied
  // from these rows, and FeatureMatrix is null.
  const HeldRowCopier* HeldRows = nullptr;
  // The masks of this epoch's dropout (by default none) and the label
  // smoothing of its targets (0: plain one-hot targets).
  DropoutDraw Dropout = {};
  float LabelSmoothing = 0.0f;
};
