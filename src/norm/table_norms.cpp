#include "norm/table_norms.h"

#include <algorithm>

#include "datafile/row_split.h"
#include "kaldi/alignments.h"

namespace {

// The rows of the utterances that pair.
Status CountRows(const TableNormsRequest& request, Alignments& alignments,
                 const std::function<void(const std::string&)>& warn, PairingSummary& summary, Progress* progress) {
  const PairedTableRequest table{request.Features, TableCommands::kRun, false, "Counting"};
  return ReadPairedTable(
      table, alignments, warn, summary, [](const PairedUtterance&, bool&) { return Status(); }, progress);
}

}  // namespace

Status ComputeTableNorms(const TableNormsRequest& request, const std::function<void(const std::string&)>& warn,
                         Norms& norms, PairingSummary& summary, Progress* progress) {
  Alignments alignments;
  if (Status read = ReadAlignments(request.Alignments, false, alignments); !read.ok()) return read;
  std::int64_t training = -1;
  if (request.HasFraction) {
    if (Status counted = CountRows(request, alignments, warn, summary, progress); !counted.ok()) return counted;
    training = TrainingRowCount(request.TrainFraction, static_cast<std::int32_t>(summary.Rows));
    if (training < 1) {
      return Refuse(StatusCode::kNoRows, "--train-fraction leaves no training row of the " +
                                             std::to_string(summary.Rows) + " in " + request.Features);
    }
  }
  FeatureStats stats;
  // Told once: on the second reading the pairing is the first's.
  PairingSummary again;
  const PairedTableRequest table{request.Features, TableCommands::kRun, false, "Computing norms"};
  const Status read = ReadPairedTable(
      table, alignments, request.HasFraction ? nullptr : warn, request.HasFraction ? again : summary,
      [&](const PairedUtterance& utterance, bool& stop) {
        const KaldiMatrix& m = utterance.Features;
        if (stats.Means.empty()) stats = StartFeatureStats(static_cast<std::int32_t>(m.Cols));
        const std::int64_t rows = training < 0 ? m.Rows : std::min(m.Rows, training - stats.Rows);
        for (std::int64_t t = 0; t < rows; ++t) AddRow(stats, m.Values.data() + t * m.Cols);
        stop = training >= 0 && stats.Rows >= training;
        return Status();
      },
      progress);
  if (!read.ok()) return read;
  norms = FinishNorms(stats);
  return {};
}
