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
#include "kaldi/alignments.h"
#include "kaldi/paired_table.h"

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

}  // namespace

Status ConvertKaldiRows(const KaldiRowsRequest& request, const std::function<void(const std::string&)>& warn,
                        PairingSummary& summary, Progress* progress) {
  Alignments alignments;
  if (Status read = ReadAlignments(request.Alignments, request.OneBased, alignments); !read.ok()) return read;
  Outputs outputs;
  std::optional<BlockWriter> rows;
  std::optional<BlockWriter> sentences;
  // The outputs once the table is open: a table that cannot be read is
  // told before an output that cannot be written.
  const auto open_outputs = [&]() -> Status {
    if (Status opened = OpenOutputs(request, outputs); !opened.ok()) return opened;
    rows.emplace(outputs.Data.stream(), request.Output);
    if (!request.Sentences.empty()) sentences.emplace(outputs.Sentences.stream(), request.Sentences);
    return {};
  };

  const PairedTableRequest table{request.Features, TableCommands::kRun, false, "Converting"};
  const Status paired = ReadPairedTable(
      table, alignments, warn, summary,
      [&](const PairedUtterance& utterance, bool&) {
        const KaldiMatrix& matrix = utterance.Features;
        for (std::int64_t t = 0; t < matrix.Rows; ++t) {
          WriteLabelledRow(*rows, matrix.Values.data() + t * matrix.Cols, matrix.Cols, utterance.Classes[t]);
        }
        if (sentences) WriteRowEnd(*sentences, matrix.Rows);
        return Status{};
      },
      progress, open_outputs);
  if (!paired.ok()) return paired;
  if (Status flushed = rows->Flush(); !flushed.ok()) return flushed;
  if (sentences) {
    if (Status flushed = sentences->Flush(); !flushed.ok()) return flushed;
  }
  // Both finished and checked before either is renamed; the rows last: a
  // sentence file beside rows it does not describe is the smaller harm, and
  // the rows are what the run is for.
  return CommitOutputs({&outputs.Sentences, &outputs.Data});
}
