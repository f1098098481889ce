#pragma once
// The set-up of a run of the trainer, in its steps: the options and the
// arguments, the environment, the data (with the guesses, the row split and
// the sentences), the network, the optimiser and the shuffled order, and the
// checkpoint to resume from. What the steps make is one record, which the
// epochs, the schedule and the files then use (driver.cpp).

#include <cstdint>
#include <optional>

#include "common/aligned.h"
#include "common/thread_team.h"
#include "console/progress_line.h"
#include "datafile/sentences.h"
#include "datafile/training_data.h"
#include "engine/optimiser.h"
#include "net/network.h"
#include "datafile/norms.h"
#include "trainer/arguments.h"
#include "trainer/checkpoint.h"
#include "trainer/resume.h"
#include "trainer/row_order.h"
#include "trainer/run_hooks.h"
#include "trainer/run_table.h"
#include "trainer/sampling.h"

// What the set-up of a run made, in the order it made it (and so released
// in the reverse order, the threads last). The epochs hold references into
// it, so it stays where it was made until the run ends.
struct PreparedRun {
  RunParameters Params;
  // The eight arguments as argv[1..8] of a run without options.
  char** Arguments = nullptr;
  RunFiles Files;
  std::optional<ThreadTeam> Team;
  // Only the process that speaks draws the moving line and the speed lines.
  std::optional<ProgressLine> Progress;
  TrainingData Data;
  // A run on a Kaldi table: its norms and, held compressed, its features.
  TableRun Table;
  // Read and announced, never used (kept as corvane always had them).
  AlignedBuffer<std::int32_t> GuessedLabels;
  // T: the rows trained on; the validation rows follow them.
  std::int32_t TrainingRows = 0;
  SentenceBounds SentencesRead;
  // SentencesRead with --sentences, null without.
  const SentenceBounds* Sentences = nullptr;
  // The scale of the training rows held, for the record beside the weights.
  FeatureStats InputStats;
  // The training rows by class, for the sampling orders only.
  ClassIndex Classes;
  Network Net;
  ClassDistribution Distribution;
  // The optimiser's state (momentum's velocities, AdamW's moments) and the
  // shuffled order belong to the run, like the network: they carry over
  // from one epoch to the next.
  OptimiserState Optimiser;
  RowOrder Order;
  bool Shuffled = false;
  // Optimiser unless the run takes the plain step (SGD without momentum or
  // decay), then null.
  OptimiserState* OptimiserInUse = nullptr;
  CheckpointIdentity Identity;
  Checkpoint Resumed;
  ResumeOutcome Resume = ResumeOutcome::kFresh;
};

// The exit status of a run that a step ended early; empty when it goes on.
using RunEnd = std::optional<int>;

// Runs the steps of the set-up into `prepared` (which must be fresh). Ends
// the run with status 0 after --help or --version, 2 after a refused option
// and 1 after every other failure (its message printed and, with
// WaitsForKey, a key waited for); `sampling` is the run's generator, which
// --seed seeds and a checkpoint restores.
RunEnd SetUpRun(int argc, char** argv, const RunHooks& hooks, SamplingRandom& sampling, PreparedRun& prepared);

// Ends a failed run: waits for a key (corvane's console convention) or
// flushes standard output, and gives status 1.
int EndFailedRun(const RunHooks& hooks);

// Whether the run asks for the Extreme Learning Machine: zero iterations (or
// zero patience) with linear outputs. It is not implemented, and the run
// says so.
bool ElmRequested(const RunParameters& params, const Network& net);
