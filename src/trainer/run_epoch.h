#pragma once
// The epoch a run trains, chosen once as a value from its order, its bunch
// size and its network's engine, and trained by one plain call: a fresh
// shuffle before it, the epoch operation, the speed line after it.

#include <cstdint>

#include "console/progress_line.h"
#include "net/network.h"
#include "trainer/arguments.h"
#include "trainer/epochs.h"
#include "trainer/row_order.h"
#include "trainer/sampling.h"

enum class EpochKind { kOnline, kBunch, kClassUniform, kFrequencyBalanced };

struct RunEpoch {
  EpochKind Kind = EpochKind::kOnline;
  Network* Net = nullptr;
  // The rows of the full database order, and of the sampling orders.
  EpochData Rows;
  SamplingData Sampling;
  // The training rows of the full database order, the draws of
  // frequency-balanced sampling, the passes over the classes of class
  // sampling.
  std::int32_t Count = 0;
  const ClassDistribution* Distribution = nullptr;
  SamplingRandom* Random = nullptr;
  // The run's bunch epoch (RunHooks::TrainBunch).
  const BunchEpochFn* Bunch = nullptr;
  // Reshuffled before every epoch; null in file order.
  RowOrder* Shuffle = nullptr;
  // Where the speed line of every epoch goes; null for a process that does
  // not speak.
  ProgressLine* SpeedLines = nullptr;
  // --dropout and --seed, which every epoch's masks are drawn from.
  float Dropout = 0.0f;
  std::uint32_t Seed = 0;
};

// The kind and count of the run's epochs over `training_rows` rows of
// `classes` classes. A network whose engine has no bunch step (a connection
// list) trains in the full database order one row at a time whatever the
// bunch size.
RunEpoch ChooseEpoch(const RunParameters& params, Network& net, std::int32_t training_rows, std::int32_t classes);

// Epoch `index` of the run (counted from 0, a resumed run's first being the
// number its checkpoint had done) at `learn_rate`; returns its average
// error.
float TrainEpoch(const RunEpoch& epoch, std::int32_t index, float learn_rate);
