#include "trainer/resume.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "common/input_file.h"

namespace {

void PrintRefusal(const std::string& reason) {
  std::printf("%s; --restart discards it and trains from the start\n", reason.c_str());
}

bool AllFinite(const std::vector<float>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// A checkpoint's sum only shows that the file is as written. Its values are
// held against the run they would continue as well: a count beyond the
// schedule would train nothing or overflow, a shuffled order would replay
// it epoch by epoch, and a weight that is not a number would only spread.
Status CheckResumedValues(const std::string& path, const RunParameters& params, const Checkpoint& checkpoint) {
  std::string why;
  if (const CrossValidation* validation = CrossValidationOf(params)) {
    why = CrossValidationStateFault(*validation, params.Rates, checkpoint.Schedule);
  } else {
    why = FixedStateFault(std::get<FixedSchedule>(params.Schedule).Iterations, ValidatesEpochs(params),
                          checkpoint.Schedule);
  }
  const bool finite = AllFinite(checkpoint.Network) && AllFinite(checkpoint.Schedule.BestSnapshot) &&
                      AllFinite(checkpoint.VelocityWeights) && AllFinite(checkpoint.VelocityBiases) &&
                      AllFinite(checkpoint.SquaredWeights) && AllFinite(checkpoint.SquaredBiases);
  if (why.empty() && !finite) why = "it holds weights or velocities that are not finite numbers";
  if (why.empty()) return {};
  return Refuse(StatusCode::kBadFormat, path + " cannot be resumed: " + why);
}

}  // namespace

ResumeOutcome FindCheckpoint(const std::string& path, const RunParameters& params, const RunHooks& hooks,
                             const CheckpointIdentity& identity, const Network& net, const OptimiserState& optimiser,
                             Checkpoint& checkpoint) {
  if (params.Restart) {
    if (hooks.WritesFiles) std::remove(path.c_str());
    return ResumeOutcome::kFresh;
  }
  // Every process must see what process 0 sees, or the processes would
  // train from different states.
  const bool present = CheckInputFile(path) != FileKind::kMissing;
  const bool first_present = hooks.FirstProcessValue(present ? 1 : 0) != 0;
  if (!hooks.AllOk(present == first_present)) {
    PrintRefusal(path + " is found by some processes of the run only");
    return ResumeOutcome::kRefused;
  }
  if (!present) return ResumeOutcome::kFresh;
  Status mine = ReadCheckpoint(path, checkpoint);
  // The data file's time is that of the copy beside which the checkpoint
  // was written; processes with copies of their own compare its size and
  // shape.
  if (mine.ok()) mine = CheckCheckpoint(path, checkpoint, identity, hooks.WritesFiles, net, optimiser);
  if (mine.ok()) mine = CheckResumedValues(path, params, checkpoint);
  const Status agreed = hooks.Agree(mine);
  if (!agreed.ok()) {
    // A refusal that only another process met says which one.
    PrintRefusal((mine.ok() ? hooks.FailureSource() : std::string()) + agreed.Reason);
    return ResumeOutcome::kRefused;
  }
  if (!hooks.AllOk(hooks.FirstProcessValue(checkpoint.Sum) == checkpoint.Sum)) {
    PrintRefusal(path + " differs between the processes of the run");
    return ResumeOutcome::kRefused;
  }
  return ResumeOutcome::kResume;
}

void ResumeRun(Checkpoint& checkpoint, Network& net, OptimiserState& optimiser, SamplingRandom& sampling,
               RowOrder* order) {
  RestoreCheckpoint(checkpoint, net, optimiser);
  checkpoint.Network = {};
  checkpoint.VelocityWeights = {};
  checkpoint.VelocityBiases = {};
  checkpoint.SquaredWeights = {};
  checkpoint.SquaredBiases = {};
  SeedRandom(sampling.Random, checkpoint.SamplingState);
  if (order == nullptr) return;
  for (std::int32_t epoch = 0; epoch < checkpoint.Schedule.EpochsDone; ++epoch) ShuffleRows(*order);
}

EpochEndFn CommitEveryEpoch(const EpochCommit& commit) {
  return [commit](const ScheduleState& state) {
    if (!commit.Writes) return;
    const CheckpointParts parts{commit.Identity, &state, commit.Order->State, commit.Sampling->Random.State,
                                commit.Net, commit.Optimiser};
    const Status written = WriteCheckpoint(commit.Path, parts);
    if (!written.ok()) std::fprintf(stderr, "%s; training goes on\n", written.Reason.c_str());
    if (state.EpochsDone == commit.StopAfter) {
      // As a killed run: no cleaning up, the checkpoint stays.
      std::fflush(stdout);
      std::raise(SIGKILL);
    }
  };
}

std::int32_t TestStopEpoch() {
  const char* text = std::getenv("CORVANE_TEST_STOP_AFTER_EPOCH");
  return text != nullptr ? std::atoi(text) : -1;
}
