#pragma once
// How a run whose rows do not fit its memory budget (--memory) cuts them:
// the training rows in blocks of whole bunches, every block read with the N
// rows of context at each side that its windows reach, so that each window
// is the one the whole file would give (with or without sentences); a
// buffer of whole blocks in half the budget (two buffers: one trains while
// the next is read); each epoch's blocks in an order drawn from the seed and
// the epoch's number alone, and, with --shuffle, each buffer's rows shuffled
// from them too. Nothing here depends on the threads or on how fast the
// disk answers, so neither moves a weight. Plain arithmetic, no file.

#include <cstdint>
#include <string>
#include <vector>

#include "datafile/selected_rows.h"

struct StreamPlan {
  std::int64_t Rows = 0;          // L
  std::int64_t TrainingRows = 0;  // T: the validation rows follow them
  std::int64_t Features = 0;      // F
  std::int32_t Neighbors = 0;     // N
  std::int32_t BunchSize = 0;     // B
  std::int64_t BlockRows = 0;     // a multiple of B
  std::int64_t BufferBlocks = 0;  // at least 1
  std::uint64_t Seed = 0;
  bool Shuffle = false;
};

// The bytes every row of the data file takes held in memory the way the
// whole file is loaded: (L + 2N) x F floats and L labels.
std::uint64_t HeldDataBytes(std::int64_t rows, std::int64_t features, std::int32_t neighbors);

// The bytes a buffer takes for a block of `rows` rows: its rows and their
// context as floats, and per row its label and the order's entries (the
// row's place in the order, its matrix row and its file row).
std::uint64_t BlockBytes(std::int64_t rows, std::int64_t features, std::int32_t neighbors);

// The plan of the blocks and buffers for `budget` bytes, or the one-line
// refusal (empty when accepted) of a budget whose buffers, half of it each,
// cannot hold one bunch with its context. A buffer holds about 16 blocks,
// so that each epoch mixes the corpus from many places.
std::string PlanStream(std::uint64_t budget, StreamPlan& plan);

// The number of training blocks and a training block's rows.
std::int64_t TrainingBlocks(const StreamPlan& plan);
RowRun TrainingBlock(const StreamPlan& plan, std::int64_t block);

// Epoch `epoch`'s order of the training blocks, a permutation drawn from the
// seed and the epoch's number.
std::vector<std::int32_t> BlockOrder(const StreamPlan& plan, std::int64_t epoch);

// One buffer of an epoch: its blocks ascending in the file (the runs it
// reads), and in which order they train.
struct StreamBuffer {
  std::vector<RowRun> Runs;
  // For each of Runs, its place among the buffer's blocks in the epoch's
  // order.
  std::vector<std::int32_t> Places;
};

// The buffers of an epoch over the training rows, in the order they train.
std::vector<StreamBuffer> TrainingBuffers(const StreamPlan& plan, std::int64_t epoch);
// The buffers of the validation rows, in file order, each one run of whole
// bunches from T (as the validation of the whole file takes its passes).
std::vector<StreamBuffer> ValidationBuffers(const StreamPlan& plan);

// The rows a buffer trains, by their file rows, in the order they train:
// its blocks in the epoch's order, each in file order; with Shuffle, every
// row of the buffer in an order drawn from the seed, the epoch and the
// buffer's number.
// Into `rows`, whose storage is kept from one buffer to the next.
void BufferTrainingRows(const StreamPlan& plan, const StreamBuffer& buffer, std::int64_t epoch, std::int64_t number,
                        std::vector<std::int64_t>& rows);

// What one of `processes` holds of a buffer whose rows train in the order
// `rows`: every bunch cut into slices as corvane-mpi cuts a bunch (ShareOf),
// the process's slices read as runs of the file (rows fewer than 2N + 1
// apart joined into one run and the rows between read too: they take no
// more than the context two runs would), so that its memory is its share
// of the buffer's. One process holds every row, its runs the buffer's
// blocks with neighbours joined.
struct BufferShare {
  // The buffer's rows over every process, and this process's of each bunch.
  std::int64_t Rows = 0;
  std::vector<std::int32_t> Slices;
  std::vector<RowRun> Runs;
  // The rows it holds, slice after slice, by their index among the runs'
  // rows, and each index's window in the buffer's feature matrix and its
  // file row.
  std::vector<std::int32_t> Order;
  std::vector<std::int64_t> MatrixRows;
  std::vector<std::int64_t> FileRows;
  // The rows held in the order they train, and sorted (scratch).
  std::vector<std::int64_t> Held;
  std::vector<std::int64_t> Sorted;
};
// Into `share`, whose storage is kept from one buffer to the next: vectors
// of a buffer's size taken anew for every buffer pile up in the
// allocator's pools, beyond the budget.
void ShareOfBuffer(const StreamPlan& plan, const std::vector<std::int64_t>& rows, std::int32_t processes,
                   std::int32_t rank, BufferShare& share);
// This process's run of a validation buffer (one run of whole bunches):
// its share of the bunches, as corvane-mpi deals out the validation rows.
RowRun ValidationShare(const StreamPlan& plan, const RowRun& run, std::int32_t processes, std::int32_t rank);
