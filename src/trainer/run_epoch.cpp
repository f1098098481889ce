#include "trainer/run_epoch.h"

#include "engine/engine.h"
#include "trainer/schedules.h"

RunEpoch ChooseEpoch(const RunParameters& params, Network& net, std::int32_t training_rows, std::int32_t classes) {
  RunEpoch epoch;
  epoch.Net = &net;
  epoch.Count = training_rows;
  if (params.Order.Kind == OrderKind::kClassUniform) {
    epoch.Kind = EpochKind::kClassUniform;
    epoch.Count = training_rows / classes;
  } else if (params.Order.Kind == OrderKind::kFrequencyBalanced) {
    epoch.Kind = EpochKind::kFrequencyBalanced;
  } else if (params.BunchSize == 0 || EngineOf(net).Bunch == nullptr) {
    epoch.Kind = EpochKind::kOnline;
  } else {
    epoch.Kind = EpochKind::kBunch;
  }
  return epoch;
}

namespace {

// The epoch's rows with the masks of epoch `index`: drawn from the place of
// every example, they need nothing carried from the epoch before.
float TrainChosen(const RunEpoch& epoch, std::int32_t index, float learn_rate) {
  Network& net = *epoch.Net;
  EpochData rows = epoch.Rows;
  SamplingData sampling = epoch.Sampling;
  if (epoch.Dropout != 0.0f) {
    rows.Dropout = MakeDropoutDraw(epoch.Dropout, epoch.Seed, index);
    sampling.Dropout = rows.Dropout;
  }
  switch (epoch.Kind) {
    case EpochKind::kClassUniform:
      return TrainEpochClassUniform(net, sampling, epoch.Count, learn_rate, *epoch.Random);
    case EpochKind::kFrequencyBalanced:
      return TrainEpochFrequencyBalanced(net, sampling, epoch.Count, learn_rate, *epoch.Distribution, *epoch.Random);
    case EpochKind::kBunch:
      return (*epoch.Bunch)(net, rows, epoch.Count, learn_rate);
    case EpochKind::kOnline:
      break;
  }
  return TrainEpochOnline(net, rows, epoch.Count, learn_rate);
}

}  // namespace

float TrainEpoch(const RunEpoch& epoch, std::int32_t index, float learn_rate) {
  if (epoch.Shuffle != nullptr) ShuffleRows(*epoch.Shuffle);
  const float error = TrainChosen(epoch, index, learn_rate);
  // From the task the epoch reported to the line's counter (every epoch
  // operation reports its rows).
  if (epoch.SpeedLines != nullptr) {
    const ProgressTotals task = epoch.SpeedLines->LastTask();
    epoch.SpeedLines->PrintLine(SpeedLine(task.Done, task.Seconds, UpdatesPerRow(*epoch.Net)));
  }
  return error;
}
