#pragma once
// The checkpoint of a run (STEM.ckpt): everything an interrupted run needs
// to go on after its last completed epoch as if it had never stopped (the
// network, the optimiser's state (momentum's velocities, AdamW's moments and
// step count), the schedule's state, the generators'
// states), and what it belongs to (the arguments, the options that shape the
// training, the number of processes, the data file), so that it is never
// taken up by another run.
//
// The file is binary, little-endian: a magic, a version, the content, and a
// 64-bit sum over the content. It is replaced after every epoch through
// OutputFile, so a run killed at any moment leaves the previous epoch's
// checkpoint or the new one, never a mix.

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "trainer/arguments.h"
#include "trainer/schedules.h"
#include "datafile/sentences.h"
#include "engine/optimiser.h"
#include "net/network.h"

// Version 2 added the epoch of the best weights to the schedule's state;
// version 3 knows the data file by its content and its name, no longer by
// its modification time, and the stem by the data file it names; version 4
// adds AdamW's second moments and step count, and after them the plateau
// rule's reference error. A version 3 checkpoint is still read (as one of a
// run without AdamW and without the plateau rule, which its options say).
inline constexpr std::uint32_t kCheckpointVersion = 4;
inline constexpr std::uint32_t kOldestCheckpointVersion = 3;

// The data file a run trains on: its bytes (their hash, taken while the
// loader read them), its shape, and the file itself by its absolute name
// with links resolved, so that a stem spelt another way names the same run.
struct DataIdentity {
  std::uint64_t Size = 0;
  std::uint64_t Hash = 0;
  std::int32_t Rows = 0;
  std::int32_t Features = 0;
  std::string File;
};

struct CheckpointIdentity {
  // The eight positional arguments as given, one per line. The stem is
  // not compared: the data file it names is (DataIdentity::File).
  std::string Arguments;
  // The options that shape the training, in one fixed form (RunOptionsText).
  std::string Options;
  std::int32_t Processes = 1;
  DataIdentity Data;
};

// What a checkpoint holds besides its identity.
struct Checkpoint {
  CheckpointIdentity Identity;
  ScheduleState Schedule;
  // The shuffled order's generator and the sampling orders' generator after
  // the last epoch (each 0 when the run has none).
  std::uint64_t RowOrderState = 0;
  std::uint32_t SamplingState = 0;
  // Weights then biases, SaveSnapshot's layout.
  std::vector<float> Network;
  // The velocities (SGD with momentum) or first moments (AdamW); empty for
  // a run without either.
  std::vector<float> VelocityWeights;
  std::vector<float> VelocityBiases;
  // AdamW's second moments (empty otherwise) and the steps it took.
  std::vector<float> SquaredWeights;
  std::vector<float> SquaredBiases;
  std::int64_t OptimiserSteps = 0;
  // The file's own sum, which tells processes apart that read differing
  // copies.
  std::uint64_t Sum = 0;
};

// The options as one line in a fixed form: the same training gives the same
// text however the options were spelt or ordered. --restart is left out: it
// says what to do with a checkpoint, not how to train. The sentences are
// known by their counts (their hash), not by the file's name.
std::string RunOptionsText(const RunParameters& params, const SentenceBounds* sentences = nullptr);
// The positional arguments argv[0..7], one per line.
std::string RunArgumentsText(char** arguments);

// The identity of the data file at `path` with the shape and hash it was
// loaded with. When the file cannot be looked at, those alone, its size 0
// and its name as given.
Status ReadDataIdentity(const std::string& path, std::int32_t rows, std::int32_t features, std::uint64_t hash,
                        DataIdentity& identity);

// The state after an epoch, written whole or not at all to `path`.
struct CheckpointParts {
  const CheckpointIdentity* Identity = nullptr;
  const ScheduleState* Schedule = nullptr;
  std::uint64_t RowOrderState = 0;
  std::uint32_t SamplingState = 0;
  const Network* Net = nullptr;
  // Null or without buffers for a run without momentum or AdamW.
  const OptimiserState* Optimiser = nullptr;
};
Status WriteCheckpoint(const std::string& path, const CheckpointParts& parts);

// Reads and verifies the file (magic, version, sum, sizes). Every refusal's
// reason names the file.
Status ReadCheckpoint(const std::string& path, Checkpoint& checkpoint);

// Whether the checkpoint belongs to this run: its identity (the data file's
// name only with `compare_file`: processes with copies of their own keep
// them where they like), the network's size and the optimiser state's.
// kIncompatible with the reason otherwise.
Status CheckCheckpoint(const std::string& path, const Checkpoint& checkpoint, const CheckpointIdentity& run,
                       bool compare_file, const Network& net, const OptimiserState& optimiser);

// Puts the checkpoint's weights, biases and optimiser state into the run's
// (already checked to fit).
void RestoreCheckpoint(const Checkpoint& checkpoint, Network& net, OptimiserState& optimiser);
