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

float TrainChosen(const RunEpoch& epoch, float learn_rate) {
  Network& net = *epoch.Net;
  switch (epoch.Kind) {
    case EpochKind::kClassUniform:
      return TrainEpochClassUniform(net, epoch.Sampling, epoch.Count, learn_rate, *epoch.Random);
    case EpochKind::kFrequencyBalanced:
      return TrainEpochFrequencyBalanced(net, epoch.Sampling, epoch.Count, learn_rate, *epoch.Distribution,
                                         *epoch.Random);
    case EpochKind::kBunch:
      if (epoch.Stream != nullptr) return TrainStreamedEpoch(*epoch.Stream, net, epoch.Rows, learn_rate);
      return (*epoch.Bunch)(net, epoch.Rows, epoch.Count, learn_rate);
    case EpochKind::kOnline:
      break;
  }
  return TrainEpochOnline(net, epoch.Rows, epoch.Count, learn_rate);
}

}  // namespace

float TrainEpoch(const RunEpoch& epoch, float learn_rate) {
  if (epoch.Shuffle != nullptr) ShuffleRows(*epoch.Shuffle);
  const float error = TrainChosen(epoch, learn_rate);
  // From the task the epoch reported to the line's counter (every epoch
  // operation reports its rows).
  if (epoch.SpeedLines != nullptr) {
    const ProgressTotals task = epoch.SpeedLines->LastTask();
    epoch.SpeedLines->PrintLine(SpeedLine(task.Done, task.Seconds, UpdatesPerRow(*epoch.Net)));
  }
  return error;
}
