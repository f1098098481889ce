#pragma once
// The data of a run with the trainer's messages on standard output: the data
// file (its counts, the classes without rows, or the refusal), the checks of
// the run's other input files, the row split and the sentences. Every check
// that several processes make goes through the hooks' AllOk or Agree.

#include <cstdint>
#include <string>

#include "common/progress.h"
#include "common/status.h"
#include "common/thread_team.h"
#include "datafile/sentences.h"
#include "datafile/training_data.h"
#include "trainer/arguments.h"
#include "trainer/run_hooks.h"

// Loads the data file with the trainer's messages on standard output (the
// counts, the classes without rows, or the refusal). False after a refusal.
bool LoadTrainingData(const std::string& path, const RunParameters& params, const RunHooks& hooks,
                      TrainingData& data, ThreadTeam* team = nullptr, Progress* progress = nullptr);
// The whole file on one process.
bool LoadTrainingData(const std::string& path, std::int32_t neighbors, TrainingData& data,
                      ThreadTeam* team = nullptr, Progress* progress = nullptr);

// The trainer's own words for the loader's refusals: the two fixed messages
// it has always printed, and the loader's reason for the rest. A refusal
// while reading follows "Reading trainfile..." and so starts a new line.
// "Cannot find file!" names no file and scripts match it as it is, so the
// loader's reason (the file and the system's word) goes to standard error
// beside it, from the process that speaks. `source` starts a message that
// another process met (see RunHooks).
void PrintDataRefusal(const Status& status, bool reading, const RunHooks& hooks, const std::string& source = "");

// The classes of the loaded rows (C, and those without rows) and N, as the
// trainer has always told them after loading.
void PrintClassesAndNeighbors(const TrainingData& data, std::int32_t neighbors);

// An input file that exists must be a regular file: a directory, device or
// FIFO is refused with one line naming it. A missing file passes (whether
// that is an error is the caller's business).
bool CheckExistingInput(const std::string& path);

// Every accepted TrainSizeRatio must leave at least one training row and one
// validation row; otherwise validation divides by zero or reads past the data.
bool CheckRowSplit(const RunParameters& params, std::int32_t rows, std::int32_t training_rows);

// The sentences of --sentences, held against the loaded rows. Processes
// that each read their own copy must hold the same counts, or their
// replicas would clamp different windows. False after a refusal (printed).
bool ReadSentences(const RunParameters& params, const RunHooks& hooks, std::int32_t rows, SentenceBounds& bounds);
