#pragma once
// The rows of a run that trains on a Kaldi feature table (--kaldi-feats,
// --alignments) with the trainer's messages: the table's counts on standard
// output as a data file's are, the utterances left out warned of on
// standard error and counted, the norms of --norms applied as the rows are
// read. A compressed table stays compressed, and the epochs copy its rows
// through HeldRows; a process of several holds its selection as floats.

#include <cstdint>

#include "common/progress.h"
#include "datafile/norms.h"
#include "datafile/sentences.h"
#include "datafile/training_data.h"
#include "engine/windows.h"
#include "kaldi/held_features.h"
#include "trainer/arguments.h"
#include "trainer/run_hooks.h"
#include "trainer/stream_epoch.h"

// What a run on a table keeps beside its TrainingData. It stays where it
// was made: HeldRows and Held point into it.
struct TableRun {
  Norms TableNorms;
  bool Normalised = false;
  bool FeaturesHeld = false;
  HeldFeatures Held;
  HeldRowCopier HeldRows;
  // The hash of what was read (keys, values, classes) and the names it was
  // read by, by which a checkpoint knows the table.
  std::uint64_t Hash = 0;
  std::string Name;
};

// Loads the table into `data` (its utterances into `utterances`), or says
// why not and returns false. Every process reads the whole table; one that
// holds a selection (RunHooks::SelectsRows) keeps that as floats.
bool LoadTrainingTable(const RunParameters& params, const RunHooks& hooks, TrainingData& data,
                       SentenceBounds& utterances, TableRun& table, Progress* progress);

// LoadTrainingTable for a run with a memory budget (--memory): the table
// is read once, its rows (normalised as LoadTrainingTable normalises them)
// written to a scratch file in the stem's folder, where the run writes its
// own files (the table may be a pipe). When they fit the budget
// (HeldDataBytes) they are then held as floats, as read from the scratch
// file, and `stream` stays without a plan; otherwise `data` gets the shape,
// class counts and hash but no rows, `stats` the scale of the first T rows,
// and `stream` its plan, and the epochs stream the scratch file as they
// stream a data file's. False after a refusal (printed).
bool LoadStreamedTable(const RunParameters& params, const RunHooks& hooks, TrainingData& data,
                       SentenceBounds& utterances, TableRun& table, StreamedRows& stream, FeatureStats& stats,
                       Progress* progress);

// The norms' part of the run's identity: " --norms HASH", or empty.
std::string TableOptionsText(const TableRun& table);
