#include "kaldi_rows/convert.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "common/output_file.h"
#include "common/block_writer.h"
#include "common/printed.h"
#include "datafile/row_text.h"
#include "kaldi/kaldi_table.h"
#include "kaldi_rows/alignments.h"

namespace {

// The staged outputs: nothing reaches a target before every row is written.
struct Outputs {
  OutputFile Data;
  OutputFile Sentences;  // with --sentences
};

Status OpenOutputs(const KaldiRowsRequest& request, Outputs& outputs) {
  if (Status opened = outputs.Data.Open(request.Output); !opened.ok()) return opened;
  if (request.Sentences.empty()) return {};
  return outputs.Sentences.Open(request.Sentences);
}

// Whether the utterance gives rows; when not, says why and counts it.
bool Pairs(const KaldiMatrix& matrix, Alignments& alignments, const std::function<void(const std::string&)>& warn,
           KaldiRowsSummary& summary, const AlignedUtterance*& aligned) {
  const auto found = alignments.ByKey.find(matrix.Key);
  if (found == alignments.ByKey.end()) {
    warn(Printed("utterance %s has no alignment; left out", matrix.Key.c_str()));
    ++summary.NoAlignment;
    return false;
  }
  AlignedUtterance& utterance = alignments.Utterances[found->second];
  if (utterance.Used) {
    warn(Printed("utterance %s comes a second time in the features; left out", matrix.Key.c_str()));
    ++summary.Repeated;
    return false;
  }
  utterance.Used = true;
  if (utterance.Frames != matrix.Rows) {
    warn(Printed("utterance %s has %lld frames of features and %lld of alignment; left out", matrix.Key.c_str(),
                 static_cast<long long>(matrix.Rows), static_cast<long long>(utterance.Frames)));
    ++summary.CountsDiffer;
    return false;
  }
  if (matrix.Rows == 0) {
    warn(Printed("utterance %s has no frames; left out", matrix.Key.c_str()));
    ++summary.NoFrames;
    return false;
  }
  aligned = &utterance;
  return true;
}

}  // namespace

Status ConvertKaldiRows(const KaldiRowsRequest& request, const std::function<void(const std::string&)>& warn,
                        KaldiRowsSummary& summary, Progress* progress) {
  Alignments alignments;
  if (Status read = ReadAlignments(request.Alignments, request.OneBased, alignments); !read.ok()) return read;
  KaldiMatrixReader features;
  // The user's own command line: a command in it runs, as Kaldi runs it.
  if (Status opened = features.Open(request.Features, TableCommands::kRun); !opened.ok()) return opened;
  Outputs outputs;
  if (Status opened = OpenOutputs(request, outputs); !opened.ok()) return opened;
  BlockWriter rows(outputs.Data.stream(), request.Output);
  std::optional<BlockWriter> sentences;
  if (!request.Sentences.empty()) sentences.emplace(outputs.Sentences.stream(), request.Sentences);

  ProgressTask task(progress, "Converting", static_cast<std::int64_t>(alignments.Classes.size()), ProgressUnit::kRows);
  std::int64_t features_per_row = 0;
  std::string first_key;
  KaldiMatrix matrix;
  Notes notes;
  for (bool done = false;;) {
    const Status next = features.Next(matrix, done, &notes);
    for (const std::string& text : notes.Texts) warn(text.substr(0, text.find('\n')));
    notes.Texts.clear();
    if (!next.ok()) return next;
    if (done) break;
    const AlignedUtterance* aligned = nullptr;
    if (!Pairs(matrix, alignments, warn, summary, aligned)) continue;
    if (features_per_row == 0) {
      features_per_row = matrix.Cols;
      first_key = matrix.Key;
    } else if (matrix.Cols != features_per_row) {
      // One data file holds rows of one length only.
      return Refuse(StatusCode::kFieldCount,
                    Printed("Utterance %s of %s has %lld features per frame, utterance %s had %lld",
                            matrix.Key.c_str(), request.Features.c_str(), static_cast<long long>(matrix.Cols),
                            first_key.c_str(), static_cast<long long>(features_per_row)));
    }
    const std::uint16_t* classes = alignments.Classes.data() + aligned->First;
    for (std::int64_t t = 0; t < matrix.Rows; ++t) {
      WriteLabelledRow(rows, matrix.Values.data() + t * matrix.Cols, matrix.Cols, classes[t]);
    }
    if (sentences) WriteRowEnd(*sentences, matrix.Rows);
    summary.Rows += matrix.Rows;
    ++summary.Utterances;
    task.Advance(summary.Rows);
  }
  task.End();
  for (const AlignedUtterance& utterance : alignments.Utterances) {
    if (utterance.Used) continue;
    warn(Printed("utterance %s has an alignment but no features; left out", utterance.Key.c_str()));
    ++summary.NoFeatures;
  }
  if (summary.Rows == 0) {
    return Refuse(StatusCode::kNoRows, Printed("No utterance of %s has features and an alignment of as many frames",
                                               request.Features.c_str()));
  }
  if (Status flushed = rows.Flush(); !flushed.ok()) return flushed;
  if (sentences) {
    if (Status flushed = sentences->Flush(); !flushed.ok()) return flushed;
  }
  // Both finished and checked before either is renamed; the rows last: a
  // sentence file beside rows it does not describe is the smaller harm, and
  // the rows are what the run is for.
  return CommitOutputs({&outputs.Sentences, &outputs.Data});
}
