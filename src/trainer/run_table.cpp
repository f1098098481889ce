#include "trainer/run_table.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/content_hash.h"
#include "console/conventions.h"
#include "kaldi/table_rows.h"
#include "trainer/run_data.h"
#include "trainer/run_notices.h"
#include "trainer/run_input.h"
#include "trainer/stream_plan.h"

namespace {

// --norms, read and held against the float range; false after a refusal
// (printed).
bool ReadTableNorms(const RunParameters& params, const RunHooks& hooks, TableRun& table) {
  if (params.NormsFile.empty()) return hooks.AllOk(true);
  Status read = ReadNorms(params.NormsFile, table.TableNorms);
  if (read.ok()) read = CheckNormsRange(params.NormsFile, table.TableNorms);
  if (!read.ok()) std::printf("%s\n", read.Reason.c_str());
  table.Normalised = read.ok();
  return hooks.AllOk(read.ok());
}

// The names the table was read by, as a checkpoint holds them (the
// alignments by their absolute name, as a data file is known); processes
// with copies of their own, kept where they like, compare the hash only.
std::string TableName(const RunParameters& params) {
  std::error_code error;
  const std::filesystem::path alignments = std::filesystem::absolute(params.AlignmentsFile, error);
  return "table " + params.KaldiFeats + " with alignments " +
         (error ? params.AlignmentsFile : alignments.lexically_normal().string());
}

// A refusal of the table or its alignments: the line "Reading Kaldi table
// X..." ends, and the reason follows in the converter's words (a table has
// no fixed message of its own to keep, as "Cannot find file!" is kept for a
// data file).
void PrintTableRefusal(const Status& status, bool reading) {
  if (reading) std::fputs("\n", stdout);
  std::printf("%s\n", status.Code == StatusCode::kNoMemory ? "Not enough memory!" : status.Reason.c_str());
}

// A process that holds a selection reads the table a second time, into the
// storage of its rows alone, once the processes agree on what the first
// reading found.
bool SelectRows(const RunParameters& params, const RunHooks& hooks, const TableRequest& request,
                const TableRows& rows, TrainingData& data, Progress* progress) {
  const TrainingData& whole = rows.Data;
  const DataShape shape{whole.NumFeatures, whole.NumRows, 0, rows.Hash};
  Status status = hooks.CompareCopies(params.KaldiFeats, shape);
  if (status.ok()) status = hooks.AllocateRows(params, shape, data);
  if (!status.ok()) PrintTableRefusal(status, false);
  if (!hooks.AllOk(status.ok())) return false;
  status = ReadSelectedTableRows(request, data, progress);
  if (!status.ok()) PrintTableRefusal(status, false);
  if (!hooks.AllOk(status.ok())) return false;
  data.NumClasses = whole.NumClasses;
  data.ClassCounts = whole.ClassCounts;
  data.FileHash = whole.FileHash;
  return true;
}

// The lines of a table read, as the held run prints them.
void PrintTableRead(const TableRows& rows) {
  std::fputs("done\n", stdout);
  std::printf("Number of features in trainfile: %d\n", rows.Data.NumFeatures);
  std::printf("Number of data lines in trainfile: %d\n", rows.Data.NumRows);
  std::printf("Utterances: %lld%s\n", static_cast<long long>(rows.Summary.Utterances),
              rows.IsHeld ? ", held compressed" : "");
  if (rows.Summary.LeftOut() > 0) std::printf("%s\n", LeftOutText(rows.Summary).c_str());
}

// The request for the table as the run reads it: normalised when --norms
// was read, held compressed when it is stored so and nothing selects.
TableRequest RequestOf(const RunParameters& params, const RunHooks& hooks, const TableRun& table) {
  TableRequest request{params.KaldiFeats, params.AlignmentsFile, params.Neighbors,
                       table.Normalised ? &table.TableNorms : nullptr, !hooks.SelectsRows, TableCommands::kRun};
  request.ShapeOnly = hooks.SelectsRows;
  return request;
}

std::function<void(const std::string&)> WarnerOf(const RunHooks& hooks) {
  return [&hooks](const std::string& text) {
    if (hooks.WritesFiles) PrintNotice(hooks.Program + ": warning: " + text + "\n");
  };
}

// The scale of the first T rows of the scratch file, a block at a time, in
// their order (as TrainingRowStats adds them).
// The table read with the trainer's messages, on every process: the line
// that names it, the refusal or the counts read, and what the run knows the
// table by. False after a refusal.
bool ReadTable(const RunParameters& params, const RunHooks& hooks, const TableRequest& request, TableRun& table,
               TableRows& rows, Progress* progress) {
  std::printf("Reading Kaldi table %s...", params.KaldiFeats.c_str());
  Status loaded = LoadTableRows(request, WarnerOf(hooks), rows, progress);
  if (!loaded.ok()) PrintTableRefusal(loaded, true);
  if (!hooks.AllOk(loaded.ok())) return false;
  PrintTableRead(rows);
  table.Hash = rows.Hash;
  table.Name = TableName(params);
  return true;
}

Status SpilledRowStats(const RowSpill& spill, std::int64_t features, std::int64_t training_rows,
                       FeatureStats& stats) {
  constexpr std::int64_t kBlockRows = 4096;
  stats = StartFeatureStats(static_cast<std::int32_t>(features));
  TrainingData block;
  block.NumFeatures = static_cast<std::int32_t>(features);
  const auto most = static_cast<std::size_t>(std::clamp<std::int64_t>(training_rows, 1, kBlockRows));
  block.FeatureMatrix = AlignedBuffer<float>::Allocate(most * static_cast<std::size_t>(features));
  block.RowLabels = AlignedBuffer<std::int32_t>::Allocate(most);
  if (!block.FeatureMatrix || !block.RowLabels) {
    return Refuse(StatusCode::kNoMemory, "Not enough memory for the data rows");
  }
  for (std::int64_t first = 0; first < training_rows; first += kBlockRows) {
    const std::int64_t count = std::min(kBlockRows, training_rows - first);
    block.Runs = {RowRun{first, count}};
    if (Status read = spill.Read(block); !read.ok()) return read;
    AddRowFeatures(stats, block.FeatureMatrix.data(), count, 0, static_cast<std::size_t>(features));
    stats.Rows += count;
  }
  return {};
}

// The rows this process holds, read from the scratch file into the storage
// the run's hooks make for them.
Status HoldSpilledRows(const RunParameters& params, const RunHooks& hooks, const DataShape& shape,
                       const TrainingData& whole, const RowSpill& spill, TrainingData& data) {
  Status status = hooks.AllocateRows(params, shape, data);
  if (status.ok()) status = spill.Read(data);
  if (!status.ok()) return status;
  data.NumClasses = whole.NumClasses;
  data.ClassCounts = whole.ClassCounts;
  data.FileHash = whole.FileHash;
  return {};
}

}  // namespace

bool LoadTrainingTable(const RunParameters& params, const RunHooks& hooks, TrainingData& data,
                       SentenceBounds& utterances, TableRun& table, Progress* progress) {
  if (!ReadTableNorms(params, hooks, table)) return false;
  // A process of several reads the shape first and its rows after.
  const TableRequest request = RequestOf(params, hooks, table);
  TableRows rows;
  if (!ReadTable(params, hooks, request, table, rows, progress)) return false;
  if (hooks.SelectsRows) {
    if (!SelectRows(params, hooks, request, rows, data, progress)) return false;
  } else {
    data = std::move(rows.Data);
  }
  utterances = std::move(rows.Utterances);
  table.FeaturesHeld = rows.IsHeld;
  if (table.FeaturesHeld) {
    table.Held = std::move(rows.Held);
    table.Held.Normalise = table.Normalised ? &table.TableNorms : nullptr;
    const HeldFeatures* held = &table.Held;
    table.HeldRows = [held](std::int64_t first, std::int64_t count, float* out) {
      CopyHeldRows(*held, first, count, out);
    };
  }
  PrintClassesAndNeighbors(data, params.Neighbors);
  return true;
}

bool LoadStreamedTable(const RunParameters& params, const RunHooks& hooks, TrainingData& data,
                       SentenceBounds& utterances, TableRun& table, StreamedRows& stream, FeatureStats& stats,
                       Progress* progress) {
  if (!ReadTableNorms(params, hooks, table)) return false;
  TableRequest request = RequestOf(params, hooks, table);
  request.HoldCompressed = false;
  request.ShapeOnly = false;
  const std::string folder = std::filesystem::path(params.TrainfileStem).parent_path().string();
  const TableRowSink sink{
      [&](std::int64_t features, std::int64_t most_rows) { return stream.Spill.Create(folder, most_rows, features); },
      [&](std::int64_t first, std::int64_t count, const float* values, const std::int32_t* labels) {
        return stream.Spill.Write(first, count, values, labels);
      }};
  request.Sink = &sink;
  TableRows rows;
  if (!ReadTable(params, hooks, request, table, rows, progress)) return false;
  utterances = std::move(rows.Utterances);
  stream.Spill.KeepRows(rows.Data.NumRows);
  const DataShape shape{rows.Data.NumFeatures, rows.Data.NumRows, 0, rows.Hash};
  Status status = hooks.CompareCopies(params.KaldiFeats, shape);
  if (!status.ok()) PrintTableRefusal(status, false);
  if (!hooks.AllOk(status.ok())) return false;
  const bool fits = HeldDataBytes(shape.NumRows, shape.NumFeatures, params.Neighbors) <= params.MemoryBudget;
  if (hooks.AllOk(fits)) {
    status = HoldSpilledRows(params, hooks, shape, rows.Data, stream.Spill, data);
    stream.Spill.Close();
    if (!status.ok()) PrintTableRefusal(status, false);
    if (!hooks.AllOk(status.ok())) return false;
    PrintClassesAndNeighbors(data, params.Neighbors);
    return true;
  }
  data = std::move(rows.Data);
  const std::int64_t training_rows = TrainingRowCount(params, data.NumRows);
  status = SpilledRowStats(stream.Spill, shape.NumFeatures, training_rows, stats);
  if (!status.ok()) PrintTableRefusal(status, false);
  if (!hooks.AllOk(status.ok())) return false;
  PrintClassesAndNeighbors(data, params.Neighbors);
  stream.Sharing = hooks.Stream;
  stream.Path = params.KaldiFeats;
  stream.Shape = shape;
  stream.Plan = {shape.NumRows, training_rows, shape.NumFeatures, params.Neighbors, params.BunchSize, 0, 0,
                 params.Seed, params.Shuffle};
  const std::string refused = PlanStream(params.MemoryBudget, stream.Plan);
  if (!refused.empty()) std::printf("%s\n", refused.c_str());
  return hooks.AllOk(refused.empty());
}

std::string TableOptionsText(const TableRun& table) {
  if (!table.Normalised) return {};
  ContentHash hash;
  const Norms& norms = table.TableNorms;
  hash.Add(reinterpret_cast<const char*>(norms.Means.data()), norms.Means.size() * sizeof(double));
  hash.Add(reinterpret_cast<const char*>(norms.Deviations.data()), norms.Deviations.size() * sizeof(double));
  return " --norms " + std::to_string(hash.Value());
}
