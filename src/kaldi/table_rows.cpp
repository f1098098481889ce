#include "kaldi/table_rows.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "common/content_hash.h"
#include "common/printed.h"
#include "datafile/training_data.h"

namespace {

// Where the rows go while the table is read.
struct Filling {
  Filling(const TableRequest& request, TableRows& rows) : Request(request), Rows(rows) {}
  const TableRequest& Request;
  TableRows& Rows;
  std::int64_t Capacity = 0;  // rows the matrix was allocated for
  std::int64_t Taken = 0;     // rows held so far
  std::vector<std::int32_t> Counts;
  std::vector<std::int64_t> Lengths;
  ContentHash Hash;
  bool Started = false;
};

// The bytes of `rows` rows in `utterances` matrices of `layout`'s kind:
// their values, and every matrix's own header of columns.
Status ReserveHeldBytes(HeldFeatures& held, const CompressedHeader& layout, std::int64_t rows,
                        std::int64_t utterances) {
  CompressedHeader sized = layout;
  sized.Rows = 0;
  const std::int64_t per_matrix = CompressedDataBytes(sized);
  sized.Rows = 1;
  const std::int64_t per_row = CompressedDataBytes(sized) - per_matrix;
  try {
    held.Bytes.reserve(static_cast<std::size_t>(rows * per_row + utterances * per_matrix));
  } catch (const std::bad_alloc&) {
    return Refuse(StatusCode::kNoMemory, "Not enough memory for the features held");
  }
  return {};
}

// The values of `m` as the rows hold them: `m`'s own, or normalised into
// `normalised`.
const float* RowValues(const KaldiMatrix& m, const Norms* norms, std::vector<float>& normalised) {
  if (norms == nullptr) return m.Values.data();
  normalised.assign(m.Values.begin(), m.Values.end());
  for (std::int64_t t = 0; t < m.Rows; ++t) NormaliseRowAsStored(normalised.data() + t * m.Cols, *norms);
  return normalised.data();
}

// The 0-based classes of an utterance's rows.
void RowLabelsOf(const PairedUtterance& utterance, std::vector<std::int32_t>& labels) {
  labels.resize(static_cast<std::size_t>(utterance.Features.Rows));
  for (std::size_t t = 0; t < labels.size(); ++t) labels[t] = utterance.Classes[t] - 1;
}

// Storage for the most rows the alignments allow, once the first utterance
// gives F and says whether it is compressed.
Status Start(Filling& fill, const KaldiMatrix& first, std::int64_t most_rows, std::int64_t most_utterances) {
  TableRows& rows = fill.Rows;
  TrainingData& data = rows.Data;
  fill.Started = true;
  rows.IsHeld = fill.Request.HoldCompressed && first.Compressed.Held;
  data.NumFeatures = static_cast<std::int32_t>(first.Cols);
  data.Neighbors = fill.Request.Neighbors;
  const Norms* norms = fill.Request.Normalise;
  if (norms != nullptr && norms->NumFeatures != first.Cols) {
    return Refuse(StatusCode::kIncompatible,
                  Printed("The norms are of %d features, the frames of %s of %lld", norms->NumFeatures,
                          fill.Request.Features.c_str(), static_cast<long long>(first.Cols)));
  }
  const DataShape shape{first.Cols, most_rows, 0, 0};
  if (Status fits = CheckDataShape(fill.Request.Features, shape, data.Neighbors); !fits.ok()) return fits;
  data.WindowSize = static_cast<std::int32_t>((2 * std::int64_t{data.Neighbors} + 1) * first.Cols);
  if (fill.Request.Sink != nullptr) return fill.Request.Sink->Start(first.Cols, most_rows);
  if (fill.Request.ShapeOnly) return {};
  data.RowLabels = AlignedBuffer<std::int32_t>::Allocate(static_cast<std::size_t>(most_rows));
  if (!data.RowLabels) return Refuse(StatusCode::kNoMemory, "Not enough memory for the row labels");
  if (rows.IsHeld) {
    rows.Held.NumFeatures = data.NumFeatures;
    rows.Held.Normalise = fill.Request.Normalise;
    // Room for every utterance the alignments hold in the first one's
    // layout, taken at once: grown step by step, the bytes would be copied
    // and, while they are, held twice.
    if (Status reserved = ReserveHeldBytes(rows.Held, first.Compressed.Header, most_rows, most_utterances);
        !reserved.ok()) {
      return reserved;
    }
    return {};
  }
  fill.Capacity = most_rows;
  const std::size_t floats = static_cast<std::size_t>((most_rows + 2 * std::int64_t{data.Neighbors}) * first.Cols);
  data.FeatureMatrix = AlignedBuffer<float>::Allocate(floats);
  if (!data.FeatureMatrix) return Refuse(StatusCode::kNoMemory, "Not enough memory for the data rows");
  return {};
}

Status Take(Filling& fill, const PairedUtterance& utterance) {
  const KaldiMatrix& m = utterance.Features;
  TableRows& rows = fill.Rows;
  TrainingData& data = rows.Data;
  const std::int64_t first = fill.Taken;
  fill.Taken += m.Rows;
  fill.Hash.Add(m.Key.data(), m.Key.size() + 1);
  fill.Hash.Add(reinterpret_cast<const char*>(m.Values.data()), m.Values.size() * sizeof(float));
  fill.Hash.Add(reinterpret_cast<const char*>(utterance.Classes), static_cast<std::size_t>(m.Rows) * 2);
  const bool holds = !fill.Request.ShapeOnly && fill.Request.Sink == nullptr;
  for (std::int64_t t = 0; t < m.Rows; ++t) {
    const std::int32_t c = utterance.Classes[t] - 1;
    if (holds) data.RowLabels.data()[first + t] = c;
    if (static_cast<std::size_t>(c) >= fill.Counts.size()) fill.Counts.resize(static_cast<std::size_t>(c) + 1, 0);
    ++fill.Counts[static_cast<std::size_t>(c)];
  }
  try {
    fill.Lengths.push_back(m.Rows);
  } catch (const std::bad_alloc&) {
    return Refuse(StatusCode::kNoMemory, "Not enough memory for the utterances");
  }
  if (fill.Request.Sink != nullptr) {
    std::vector<float> normalised;
    std::vector<std::int32_t> labels;
    const float* values = RowValues(m, fill.Request.Normalise, normalised);
    RowLabelsOf(utterance, labels);
    return fill.Request.Sink->Take(first, m.Rows, values, labels.data());
  }
  if (!holds) return {};
  if (rows.IsHeld) return HoldUtterance(rows.Held, m);
  float* to = data.FeatureMatrix.data() + (std::int64_t{data.Neighbors} + first) * m.Cols;
  std::memcpy(to, m.Values.data(), m.Values.size() * sizeof(float));
  if (fill.Request.Normalise != nullptr) {
    for (std::int64_t t = 0; t < m.Rows; ++t) NormaliseRowAsStored(to + t * m.Cols, *fill.Request.Normalise);
  }
  return {};
}

// The matrix widened at both ends and shrunk to the rows found; the class
// counts, the sentences and the hash.
Status Finish(Filling& fill) {
  TableRows& rows = fill.Rows;
  TrainingData& data = rows.Data;
  const std::int64_t l = fill.Taken;
  const std::int64_t f = data.NumFeatures;
  const std::int32_t n = data.Neighbors;
  const DataShape shape{f, l, 0, 0};
  if (Status fits = CheckDataShape(fill.Request.Features, shape, n); !fits.ok()) return fits;
  data.NumRows = static_cast<std::int32_t>(l);
  data.Runs = {RowRun{0, l}};
  data.NumClasses = static_cast<std::int32_t>(fill.Counts.size());
  data.ClassCounts = std::move(fill.Counts);
  data.RowLabels.ShrinkTo(static_cast<std::size_t>(l));
  if (!rows.IsHeld && !fill.Request.ShapeOnly && fill.Request.Sink == nullptr) {
    float* matrix = data.FeatureMatrix.data();
    for (std::int32_t k = 0; k < n; ++k) std::memcpy(matrix + k * f, matrix + n * f, sizeof(float) * f);
    AppendRowCopies(matrix + (n + l) * f, f, n);
    data.FeatureMatrix.ShrinkTo(static_cast<std::size_t>((l + 2 * std::int64_t{n}) * f));
  }
  rows.Hash = fill.Hash.Value();
  data.FileHash = rows.Hash;
  rows.Utterances = SentenceBoundsOf(fill.Lengths);
  return {};
}

Status ChangedTable(const TableRequest& request) {
  return Refuse(StatusCode::kIncompatible,
                Printed("%s gave other rows when it was read again", request.Features.c_str()));
}

}  // namespace

Status LoadTableRows(const TableRequest& request, const std::function<void(const std::string&)>& warn,
                     TableRows& rows, Progress* progress) {
  Alignments alignments;
  if (Status read = ReadAlignments(request.Alignments, false, alignments); !read.ok()) return read;
  const std::int64_t most_rows = std::max<std::int64_t>(static_cast<std::int64_t>(alignments.Classes.size()), 1);
  const auto most_utterances = static_cast<std::int64_t>(alignments.Utterances.size());
  Filling fill(request, rows);
  const PairedTableRequest table{request.Features, request.Commands, request.HoldCompressed, "Reading table"};
  const Status paired = ReadPairedTable(
      table, alignments, warn, rows.Summary,
      [&](const PairedUtterance& utterance, bool& stop) {
        if (utterance.Index < request.FirstUtterance) return Status();
        if (request.Utterances >= 0 && utterance.Index >= request.FirstUtterance + request.Utterances) {
          stop = true;
          return Status();
        }
        if (!fill.Started) {
          if (Status started = Start(fill, utterance.Features, most_rows, most_utterances); !started.ok()) {
            return started;
          }
        }
        return Take(fill, utterance);
      },
      progress);
  if (!paired.ok()) return paired;
  return Finish(fill);
}

Status ReadSelectedTableRows(const TableRequest& request, TrainingData& data, Progress* progress) {
  Alignments alignments;
  if (Status read = ReadAlignments(request.Alignments, false, alignments); !read.ok()) return read;
  const RowPlaces places = PlacesOf(data);
  std::vector<float> normalised;
  std::vector<std::int32_t> labels;
  std::int64_t first = 0;
  PairingSummary summary;
  const PairedTableRequest table{request.Features, request.Commands, false, "Reading table"};
  const Status read = ReadPairedTable(
      table, alignments, nullptr, summary,
      [&](const PairedUtterance& utterance, bool&) {
        const KaldiMatrix& m = utterance.Features;
        if (m.Cols != data.NumFeatures || first + m.Rows > data.NumRows) return ChangedTable(request);
        const float* values = RowValues(m, request.Normalise, normalised);
        RowLabelsOf(utterance, labels);
        PlaceRows(places, first, m.Rows, values, labels.data());
        first += m.Rows;
        return Status();
      },
      progress);
  if (!read.ok()) return read;
  if (first != data.NumRows) return ChangedTable(request);
  FinishPlacedRows(places);
  return {};
}
