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
#include <memory>
#include <string>
#include <vector>

#include "mpi/split.h"
#include "trainer/driver.h"

class Watchdog;
// Stops the watchdog's thread (defined where the watchdog is).
struct WatchdogStop {
  void operator()(Watchdog* watchdog) const;
};

struct ParallelRun {
  MPI_Comm Comm = MPI_COMM_WORLD;
  std::int32_t Rank = 0;
  std::int32_t Processes = 1;
  // The host of every process, by rank (MPI's processor names).
  std::vector<std::string> Hosts;
  // Ends the job when a collective operation waits too long (null: never).
  std::unique_ptr<Watchdog, WatchdogStop> Guard;
  // Where the lines a process other than 0 prints go (a memory file), so
  // that a failure only it met can be shown by process 0; -1 on process 0.
  int OwnOutput = -1;
  // "rank R on HOST: " of the process that met the failure the processes
  // last agreed on alone (see RunHooks::FailureSource); empty otherwise.
  std::string FailureSource;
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

// The rank, the number of processes and this process's host; no collective
// operation, so that the watchdog can start before the first.
ParallelRun JoinRun(MPI_Comm comm);

// "rank R on HOST", and with ": " the start of every message only one
// process can see.
std::string RankName(const ParallelRun& run, std::int32_t rank);
std::string RankPrefix(const ParallelRun& run, std::int32_t rank);

// After `seconds` (> 0) of waiting in one collective operation, the
// watchdog prints one line naming the wait and the process on standard
// error and ends the whole job (MPI_Abort), so that no process is left
// waiting for one that stopped or a network that was cut.
void StartWatchdog(ParallelRun& run, double seconds);

// Every process learns the others' hosts (for RankName), watched.
void ShareHosts(ParallelRun& run);

// The hooks of process `run.Rank`: only process 0 speaks and writes, nobody
// waits for a key, and with K > 1 the orders that train one example after
// another are refused. With K = 1 the run is corvane's own.
RunHooks ParallelHooks(ParallelRun& run);

// FNV-1a over the bytes of the weights and the biases.
std::uint64_t ReplicaChecksum(const Network& net);
