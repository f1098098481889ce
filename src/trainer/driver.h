#pragma once
// The whole run of corvane, as corvane and every process of corvane-mpi run
// it.

#include "trainer/run_hooks.h"
#include "trainer/sampling.h"

// The whole run of corvane, from the arguments to the files written back.
// Returns the program's exit status: 0 after a completed run (or --help,
// --version), 2 after a refused option, 1 after every other failure (each
// failure prints its message and, with WaitsForKey, waits for a key first).
int RunCorvane(int argc, char** argv, const RunHooks& hooks = RunHooks());

// What a run owns besides its data and network: the sampling orders' clock
// and generator. Tests give a run a fixed clock.
struct CorvaneRun {
  SamplingRandom Sampling;
};
int RunCorvane(int argc, char** argv, CorvaneRun& run, const RunHooks& hooks = RunHooks());
