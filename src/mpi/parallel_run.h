#pragma once
// corvane's run on K processes of an MPI communicator, data-parallel over the
// rows of every bunch: each process holds its slices of the bunches (and its
// share of the validation rows), computes their forward and backward passes,
// and the processes add their weight and bias steps with one all-reduce per
// bunch before each applies the same sums. The replicas of the network thus
// stay identical bit for bit, and the step is the one-process step up to the
// order of the float additions.

#include <mpi.h>

#include <cstdint>
#include <vector>

#include "mpi/split.h"
#include "corvane/driver.h"

struct ParallelRun {
  MPI_Comm Comm = MPI_COMM_WORLD;
  std::int32_t Rank = 0;
  std::int32_t Processes = 1;
  // Known once the data file is measured.
  SplitPlan Plan;
  std::int32_t Neighbors = 0;
  // Set when a check agreed on a failure: every process knows it and ends
  // with it. A process that fails on its own must instead end the others.
  bool AgreedFailure = false;
  // Test aid: print a checksum of this replica's weights and biases on
  // standard error after every epoch.
  bool ReportChecksums = false;
};

ParallelRun JoinRun(MPI_Comm comm);

// The hooks of process `run.Rank`: only process 0 speaks and writes, nobody
// waits for a key, and with K > 1 the orders that train one example after
// another are refused. With K = 1 the run is corvane's own.
RunHooks ParallelHooks(ParallelRun& run);

// FNV-1a over the bytes of the weights and the biases.
std::uint64_t ReplicaChecksum(const Network& net);
