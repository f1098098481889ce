#pragma once
// How K processes share the rows of a run. Every bunch of B consecutive
// training rows is cut into K contiguous slices whose sizes differ by at most
// one row (the first m mod K slices one row longer), so that the processes
// together compute the step of the whole bunch. The validation rows, in
// bunches of B from row T as one process classifies them, are dealt out as K
// contiguous groups of whole bunches in the same way, so that every row is
// classified in the same bunch as on one process.
//
// No MPI here: the plan is arithmetic on the sizes, the same on every process.

#include <cstdint>
#include <vector>

#include "datafile/training_data.h"

// ShareOf (datafile/selected_rows.h) cuts the bunches and the validation
// bunches.

struct SplitPlan {
  std::int64_t Rows = 0;            // L
  std::int64_t TrainingRows = 0;    // T (at most L)
  std::int64_t ValidationRows = 0;  // V: L - T in cross-validation, else 0
  std::int32_t BunchSize = 0;       // B > 0
  std::int32_t Processes = 1;       // K
  std::int32_t Rank = 0;
};

// This process's slice of the training bunch that starts at row `first`.
RowRun SliceOf(const SplitPlan& plan, std::int64_t first);
// This process's validation rows (file rows, from T on); Count may be 0.
RowRun ValidationShareOf(const SplitPlan& plan);
// The runs this process loads: its non-empty slices in file order, then its
// validation rows.
std::vector<RowRun> RunsOf(const SplitPlan& plan);
