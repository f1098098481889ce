#pragma once
// The loaded rows of a data file as runs of rows, and the one reading pass
// into them. The whole file is the selection of one run (training_data.h);
// a process that trains on part of the file (corvane-mpi) holds the runs it
// owns with their windows' context. The shape comes from MeasureDataFile
// (training_data.h), so that the processes agree on it before allocating.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/aligned.h"
#include "common/progress.h"
#include "common/status.h"
#include "datafile/row_parser.h"
#include "datafile/text_file.h"

// What the first pass finds: F from the first line (its commas, plus one in
// the unlabelled layout) and L, the non-empty lines.
struct DataShape {
  std::int64_t NumFeatures = 0;
  std::int64_t NumRows = 0;
  // Set by MeasureDataFile and LoadDataFileOnce, which read every byte
  // anyway: the file's bytes and their hash (common/content_hash), by which
  // processes that each read their own copy make sure the copies agree.
  std::int64_t Bytes = 0;
  std::uint64_t Hash = 0;
};

// A run of consecutive data rows [First, First + Count) that a process
// owns: it holds their labels and, in the feature matrix, their rows together
// with the N rows on each side that their windows reach (clamped at the ends
// of the file as in the whole-file matrix).
struct RowRun {
  std::int64_t First = 0;
  std::int64_t Count = 0;
};

struct TrainingData {
  // (L + 2N) x F floats, row-major: N + 1 copies of data row 0, rows 1 to
  // L - 2, N + 1 copies of row L - 1. The input vector of example t is the
  // W = (2N + 1) x F floats from row t.
  // With a selection of runs: one such block per run, one after the other,
  // each of Count + 2N rows (from row First - N, clamped): the input vector
  // of the run's k-th row is the W floats from the block's row k.
  AlignedBuffer<float> FeatureMatrix;
  // Class index (class number - 1) of every data row, or of the selected
  // rows one run after the other; empty when unlabelled.
  AlignedBuffer<std::int32_t> RowLabels;
  // Rows per class index, training and validation rows alike; C entries.
  // Of the rows held (the whole file unless a selection was loaded).
  std::vector<std::int32_t> ClassCounts;
  // The rows held: one run of all L rows, or the selection asked for
  // (ascending, not overlapping, none empty).
  std::vector<RowRun> Runs;
  std::int32_t NumFeatures = 0;   // F
  std::int32_t NumRows = 0;       // L
  std::int32_t NumClasses = 0;    // C (0 when unlabelled)
  std::int32_t WindowSize = 0;    // W
  std::int32_t Neighbors = 0;     // N
  // Feature fields of the rows held that hold no number and read as 0
  // (with a selection: of its runs, not of their context).
  NotNumberFields NotNumbers;
  // The hash of every byte of the file (common/content_hash), taken as the
  // rows were read (with a selection: as they were counted), by which a
  // checkpoint knows the data it was trained on.
  std::uint64_t FileHash = 0;
};

// The bytes each read of a data file takes at a time: a block of 1 MiB
// stays in a core's cache between the counting of its lines and their
// parsing.
inline constexpr std::size_t kLoadBlockSize = kTextBlockSize;

// Storage for a selection of rows only, for a process that trains on part of
// the file: `runs` ascending, not overlapping, none empty (none at all holds
// nothing). The rows outside it are neither stored nor parsed.
Status AllocateSelectedRows(const DataShape& shape, std::int32_t neighbors, DataLayout layout, std::vector<RowRun> runs, TrainingData& data);

// The reading pass into storage from AllocateTrainingData or
// AllocateSelectedRows; fills the labels, the class counts and C (of the
// rows held) as well.
Status ReadDataRows(const std::string& path, DataLayout layout, TrainingData& data, Progress* progress = nullptr);

// Where the rows of storage from AllocateSelectedRows go, for a reader that
// hands them on in file order a few at a time (the utterances of a Kaldi
// table): PlaceRows copies each row to every place that holds it (its run,
// and the context of the runs beside), FinishPlacedRows then fills the
// copies of the first and last row beyond the file's ends.
struct RowStretch {
  std::int64_t First = 0;  // data rows [First, End)
  std::int64_t End = 0;
  float* Place = nullptr;
  std::int32_t* Labels = nullptr;  // only where the rows are a run's own
};
struct RunBlock {
  std::int64_t Low = 0;  // positions First - N to First + Count + N - 1
  std::int64_t High = 0;
  float* Rows = nullptr;
};
struct RowPlaces {
  std::vector<RowStretch> Stretches;  // by End, ascending
  std::int64_t Longest = 0;           // rows of the longest stretch
  std::vector<RunBlock> Blocks;
  std::int64_t Features = 0;
  std::int64_t Rows = 0;
};
RowPlaces PlacesOf(TrainingData& data);
// Data rows first to first + count - 1: `count` x F values and labels.
void PlaceRows(const RowPlaces& places, std::int64_t first, std::int64_t count, const float* rows,
               const std::int32_t* labels);
void FinishPlacedRows(const RowPlaces& places);
