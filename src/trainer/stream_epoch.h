#pragma once
// The epochs of a run whose rows do not fit its memory budget (--memory):
// each reads the training rows a buffer at a time (trainer/stream_plan.h),
// in its own thread while the buffer before trains, and runs the one bunch
// loop (TrainBunches) on each buffer in turn; the validation rows are read
// the same way, in file order, after every epoch. On several processes
// (corvane-mpi) each reads only its slices of every bunch, and the steps
// are added as the held epoch adds them. The buffers' contents and orders
// come from the plan alone, so the weights are those of any other thread
// count or disk.

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "datafile/row_blocks.h"
#include "datafile/row_spill.h"
#include "datafile/training_data.h"
#include "net/network.h"
#include "trainer/epoch_data.h"
#include "trainer/stream_plan.h"

// One of the two buffers: the rows read and what this process trains of
// them.
struct HeldBuffer {
  TrainingData Rows;
  BufferShare Share;
  // The buffer's rows in the order they train (BufferTrainingRows).
  std::vector<std::int64_t> TrainingRows;
};

// The data file of a streamed run as its first passes found it, and its two
// buffers, which the run owns.
struct StreamedRows {
  std::string Path;
  DataShape Shape;
  // Where the blocks of lines of the marking pass started: a buffer is read
  // from the last mark before its first row.
  std::vector<RowMark> Marks;
  // The rows as the marking pass parsed them, when a scratch file could be
  // made beside the data file: a buffer is then copied from it, not parsed
  // again.
  RowSpill Spill;
  StreamPlan Plan;
  StreamSharing Sharing;
  HeldBuffer Buffers[2];
  // The first read that failed (the file changed or could not be read);
  // the epoch it happened in is not finite.
  Status Failure;
};

// Whether the run streams (its plan has blocks).
inline bool Streams(const StreamedRows& stream) { return stream.Plan.BlockRows > 0; }

// Epoch `epoch` of the run (numbered over the run, a resumed run's too: its
// orders are drawn from it) over the training rows at `learn_rate`, as
// TrainEpochBunch over them with one "Seconds taken" line; NaN after a
// failed read (stream.Failure says why). `rows` gives the run's reporter,
// team, optimiser, sentences, dropout and label smoothing.
float TrainStreamedEpoch(StreamedRows& stream, Network& net, const EpochData& rows, std::int64_t epoch,
                         float learn_rate);

// The validation error of the rows from T on, as ValidationError over
// them; NaN after a failed read.
float StreamedValidationError(StreamedRows& stream, Network& net, const EpochData& rows);
