#pragma once
// The whole run of corvane, as corvane and every process of corvane-mpi run
// it, and the loading of its data file with the trainer's messages.

#include <cstdint>
#include <string>

#include "common/progress.h"
#include "common/thread_team.h"
#include "datafile/training_data.h"
#include "trainer/arguments.h"
#include "trainer/run_hooks.h"
#include "trainer/sampling.h"

// Loads the data file with the trainer's messages on standard output (the
// counts, the classes without rows, or the refusal). False after a refusal.
bool LoadTrainingData(const std::string& path, const RunParameters& params, const RunHooks& hooks,
                      TrainingData& data, ThreadTeam* team = nullptr, Progress* progress = nullptr);
// The whole file on one process.
bool LoadTrainingData(const std::string& path, std::int32_t neighbors, TrainingData& data,
                      ThreadTeam* team = nullptr, Progress* progress = nullptr);

// The whole run of corvane, from the arguments to the files written back.

// Returns the program's exit status: 0 after a completed run, 1 after every
// failure (each failure prints its message and, with WaitsForKey, waits for a
// key first).
int RunCorvane(int argc, char** argv, const RunHooks& hooks = RunHooks());

// What a run owns besides its data and network: the sampling orders' clock
// and generator. Tests give a run a fixed clock.
struct CorvaneRun {
  SamplingRandom Sampling;
};
int RunCorvane(int argc, char** argv, CorvaneRun& run, const RunHooks& hooks = RunHooks());
