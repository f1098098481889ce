#pragma once
// The norms of a Kaldi table's rows, the rows corvane --kaldi-feats trains
// on: the frames of the utterances that pair with the alignments, in the
// table's order, of the training part when a fraction is given.

#include <functional>
#include <string>

#include "common/progress.h"
#include "common/status.h"
#include "datafile/norms.h"
#include "kaldi/paired_table.h"

struct TableNormsRequest {
  std::string Features;    // an rspecifier
  std::string Alignments;  // the text of ali-to-pdf
  bool HasFraction = false;
  float TrainFraction = 1.0f;
};

// The means and deviations of the training rows, as corvane-norm computes
// them from the data file corvane-kaldi-rows makes of the table (the same
// rows, and the same sums in the same order). With a fraction the table is
// read twice, first to count its rows (a command in the specifier runs
// twice). Refuses what the pairing refuses, and a fraction that leaves no
// training row (kNoRows).
Status ComputeTableNorms(const TableNormsRequest& request, const std::function<void(const std::string&)>& warn,
                         Norms& norms, PairingSummary& summary, Progress* progress = nullptr);
