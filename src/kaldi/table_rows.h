#pragma once
// The rows of a Kaldi feature table paired with its alignments, loaded for
// training: the utterances that pair (kaldi/paired_table.h), one after the
// other in the table's order, their frames the rows and their classes the
// labels, each utterance a sentence whose ends clamp the windows. A table
// whose first utterance is compressed is held as stored (held_features.h);
// any other is loaded as floats into the widened matrix a data file is
// loaded into, so the epochs read it as they read a data file's rows. A
// reader of a block of utterances at a time reads the table through
// ReadPairedTable, stopping after its block, or loads a block of them
// (TableRequest::FirstUtterance).

#include <cstdint>
#include <functional>
#include <string>

#include "common/progress.h"
#include "common/status.h"
#include "datafile/norms.h"
#include "datafile/selected_rows.h"
#include "datafile/sentences.h"
#include "kaldi/held_features.h"
#include "kaldi/kaldi_table.h"
#include "kaldi/paired_table.h"

// Where a reader that keeps no row in memory sends them (a run that
// streams them from a scratch file): Start learns F and the most rows the
// alignments allow, before the first utterance; Take gets each utterance's
// rows, normalised when asked, with their 0-based classes, at their place.
struct TableRowSink {
  std::function<Status(std::int64_t features, std::int64_t most_rows)> Start;
  std::function<Status(std::int64_t first, std::int64_t count, const float* values, const std::int32_t* labels)>
      Take;
};

struct TableRequest {
  std::string Features;    // an rspecifier
  std::string Alignments;  // the text of ali-to-pdf: pdf ids, classes from 1
  std::int32_t Neighbors = 0;
  // Applied to every row (NormaliseRowAsStored) when given.
  const Norms* Normalise = nullptr;
  // Whether a compressed table stays compressed in memory.
  bool HoldCompressed = true;
  TableCommands Commands = TableCommands::kRun;
  // A block of the utterances that pair (by their place among them), for a
  // reader that holds part of the table at a time; -1: to the end.
  std::int64_t FirstUtterance = 0;
  std::int64_t Utterances = -1;
  // Only the shape, the class counts, the utterances and the hash: no row
  // is held (a process that then reads its selection, ReadSelectedTableRows).
  bool ShapeOnly = false;
  // The rows handed on instead of held, when given (HoldCompressed off).
  const TableRowSink* Sink = nullptr;
};

struct TableRows {
  // Its shape, labels and class counts, and its widened feature matrix
  // unless the features are held (the matrix then empty).
  TrainingData Data;
  bool IsHeld = false;
  HeldFeatures Held;
  // The utterances as sentences (their hash is that of their row counts,
  // as a sentence file's).
  SentenceBounds Utterances;
  PairingSummary Summary;
  // The hash (common/content_hash) of every key, value and class read, by
  // which a checkpoint knows the table.
  std::uint64_t Hash = 0;
};

// Reads the alignments and the table (of a block, up to the block's end).
// Refuses what ReadAlignments and ReadPairedTable refuse, a shape
// CheckDataShape refuses (named by the rspecifier; an empty block too), and
// memory that runs out (kNoMemory). The utterances left out go to `warn`,
// one line each (when the whole table is read). Summary counts what was
// read, the utterances before a block too; the rows held are Data.NumRows.
Status LoadTableRows(const TableRequest& request, const std::function<void(const std::string&)>& warn,
                     TableRows& rows, Progress* progress = nullptr);

// Reads the table again into storage from AllocateSelectedRows for the
// shape a LoadTableRows with ShapeOnly found: each selected row, with its
// context, from the utterance that holds it (normalised when asked), and
// the labels of the runs' own rows. A table that now gives other rows is
// refused (kIncompatible).
Status ReadSelectedTableRows(const TableRequest& request, TrainingData& data, Progress* progress = nullptr);
