#pragma once
// The streaming passes of corvane-norm over a data file. The file is read
// once by the loader's block reader, its rows parsed a block at a time on the
// run's thread team, so memory does not grow with the file; formatting is
// split over the team by rows and the statistics by features, each value's
// arithmetic the same as on one thread.

#include <cstdint>
#include <functional>
#include <string>

#include "common/output_file.h"
#include "common/progress.h"
#include "common/thread_team.h"
#include "datafile/row_stream.h"
#include "datafile/training_data.h"
#include "datafile/norms.h"

struct NormPass {
  std::string Data;
  DataLayout Layout = DataLayout::kLabelled;
  std::string Out;
  // Opened on Out by the pass and finished, not committed: the caller puts
  // it in place together with the run's other outputs.
  OutputFile* Output = nullptr;
  ThreadTeam* Team = nullptr;
  Progress* Reporter = nullptr;
  // When set, receives the feature fields of the data file that hold no
  // number and read as 0.
  NotNumberFields* NotNumbers = nullptr;
};

// Computes the norms of the first training rows of the data file and writes
// every row normalised with them to the pass's Output, finished for the
// caller's commit.
// `training_rows` gives the training rows of the file's L rows, or refuses;
// `norms_ready` gets the norms before the output is written (a refusal ends
// the pass with nothing written).
// The rows are parsed once: the reading pass keeps them as floats in an
// unnamed temporary file beside the output, which the writing pass reads
// back, and gathers the statistics as it goes. Refusals come in the order of
// the loading steps.
Status NormaliseWithNewNorms(const NormPass& pass,
                                 const std::function<Status(std::int64_t rows, std::int64_t& training)>& training_rows,
                                 const std::function<Status(const Norms& norms)>& norms_ready, Norms& norms);

// Writes every row of the data file normalised with the norms that
// `norms_for` gives for its F features (or refuses, before any row is
// parsed) to the pass's Output, finished for the caller's commit, in one
// pass.
Status NormaliseWithNorms(const NormPass& pass,
                              const std::function<Status(std::int64_t features, Norms& norms)>& norms_for);
