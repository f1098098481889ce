#pragma once
// The data file and the loaded data of a run: every row of the file as
// floats, widened at both ends by copies of the first and last row so that
// the neighbour window of every row is one contiguous run inside the matrix.
//
// The whole file is loaded in one read (LoadDataFileOnce); a process that
// holds only some of the rows loads them in steps (measure and check here,
// then allocate and read by selected_rows.h, which also holds the records of
// the loaded rows), so that the processes can agree between the steps; a pass whose memory must not grow with the file streams the rows
// (row_stream.h). All three read through the one reader of rows
// (row_blocks.h). Nothing here prints: every step returns a status whose
// reason names the file; a read error is kReadError, never a missing file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/aligned.h"
#include "common/progress.h"
#include "common/status.h"
#include "common/thread_team.h"
#include "datafile/row_parser.h"
#include "datafile/selected_rows.h"
#include "datafile/text_file.h"

// The counting pass: F and L, and the file's bytes and their hash. Reports the bytes read to `progress` when it
// is given.
Status MeasureDataFile(const std::string& path, DataLayout layout, DataShape& shape, Progress* progress = nullptr);
// Refuses a shape that cannot be loaded with `neighbors`: no rows, no
// features, or sizes beyond 32 bits.
Status CheckDataShape(const std::string& path, const DataShape& shape, std::int32_t neighbors);
Status AllocateTrainingData(const DataShape& shape, std::int32_t neighbors, DataLayout layout, TrainingData& data);

// What loading a data file found, in the order of the steps above: the
// shape (MeasureDataFile), whether it can be loaded (CheckDataShape,
// AllocateTrainingData), the rows (ReadDataRows). A failed step leaves the
// later statuses ok and means nothing after it was done.
struct DataLoad {
  DataShape Shape;
  Status Measured;
  Status Prepared;
  Status Read;
  // Feature fields that hold no number and read as 0, of a stream's rows
  // (StreamDataRows; LoadDataFileOnce keeps them in TrainingData).
  NotNumberFields NotNumbers;
  // The first failure, or ok.
  const Status& Outcome() const { return !Measured.ok() ? Measured : !Prepared.ok() ? Prepared : Read; }
};

// The steps in one sequential read of the file, in blocks of `block_size`
// bytes: the complete lines of each block are counted and then parsed by
// the parts of `team` (the caller alone without one), each row into its
// place in a matrix allocated for the most rows the file's size allows,
// which is shrunk to the rows found. Values, shape and refusals are those of
// measuring and then reading selected_rows.h's way. Falls back to them
// (reading the file twice) when the first line holds no field or that
// allocation fails.
DataLoad LoadDataFileOnce(const std::string& path, DataLayout layout, std::int32_t neighbors, TrainingData& data,
                          ThreadTeam* team = nullptr, std::size_t block_size = kLoadBlockSize,
                          Progress* progress = nullptr);

// F from the first line alone (as MeasureDataFile counts it; 0 when it holds
// no field), for a program that decides the window from F before loading.
Status FirstLineFeatures(const std::string& path, DataLayout layout, std::int64_t& features);

// All four steps, for a caller with nothing to say between them.
Status LoadDataFile(const std::string& path, DataLayout layout, std::int32_t neighbors, TrainingData& data,
                    Progress* progress = nullptr);

// Stores `copies` copies of the `features` floats that end at `end`, float
// by float from F floats back, and returns the new end: the widening at both
// ends of a feature matrix.
float* AppendRowCopies(float* end, std::int64_t features, std::int32_t copies);

