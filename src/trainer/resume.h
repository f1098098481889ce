#pragma once
// How a run of corvane (or of every process of corvane-mpi) takes up the
// checkpoint an interrupted run left, and leaves its own after every epoch.

#include <cstdint>
#include <string>

#include "trainer/checkpoint.h"
#include "trainer/run_hooks.h"
#include "trainer/row_order.h"
#include "trainer/sampling.h"
#include "trainer/schedules.h"
#include "engine/optimiser.h"
#include "net/network.h"

enum class ResumeOutcome { kFresh, kResume, kRefused };

// With --restart the checkpoint is discarded (by the process that writes the
// files). Otherwise every process looks for it; when all find it, read the
// same file and it belongs to the run, the run resumes from `checkpoint`.
// A checkpoint present on some processes only, unreadable, damaged or of
// another run is refused with one line naming the file, and left in place.
ResumeOutcome FindCheckpoint(const std::string& path, const RunParameters& params, const RunHooks& hooks,
                             const CheckpointIdentity& identity, const Network& net, const OptimiserState& optimiser,
                             Checkpoint& checkpoint);

// The run's state as the checkpoint left it: the network and the optimiser state,
// the sampling orders' generator, and the shuffled order drawn on as far as
// the epochs done had drawn it (each process's order is over its own rows,
// so it is drawn again rather than copied from the process that wrote).
// The checkpoint's copies of the network and optimiser state are released.
void ResumeRun(Checkpoint& checkpoint, Network& net, OptimiserState& optimiser, SamplingRandom& sampling,
               RowOrder* order);

// What the run does after every finite epoch: the process that writes the
// files commits the checkpoint (a failure to is reported on standard error
// and training goes on: the previous checkpoint stays whole). A test can
// make the run end there as a killed run would, after epoch `stop_after`.
struct EpochCommit {
  std::string Path;
  const CheckpointIdentity* Identity = nullptr;
  const RowOrder* Order = nullptr;
  const SamplingRandom* Sampling = nullptr;
  const Network* Net = nullptr;
  const OptimiserState* Optimiser = nullptr;
  bool Writes = true;
  // -1: never.
  std::int32_t StopAfter = -1;
};
EpochEndFn CommitEveryEpoch(const EpochCommit& commit);

// The epoch after which a test's run stops, from CORVANE_TEST_STOP_AFTER_EPOCH
// (-1 when it is not set).
std::int32_t TestStopEpoch();
