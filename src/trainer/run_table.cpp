#include "trainer/run_table.h"

#include <cstdio>
#include <filesystem>

#include "common/content_hash.h"
#include "console/conventions.h"
#include "kaldi/table_rows.h"
#include "trainer/run_data.h"
#include "trainer/run_notices.h"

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

}  // namespace

bool LoadTrainingTable(const RunParameters& params, const RunHooks& hooks, TrainingData& data,
                       SentenceBounds& utterances, TableRun& table, Progress* progress) {
  if (!ReadTableNorms(params, hooks, table)) return false;
  TableRequest request{params.KaldiFeats, params.AlignmentsFile, params.Neighbors,
                       table.Normalised ? &table.TableNorms : nullptr, !hooks.SelectsRows, TableCommands::kRun};
  // A process of several reads the shape first and its rows after.
  request.ShapeOnly = hooks.SelectsRows;
  const auto warn = [&hooks](const std::string& text) {
    if (hooks.WritesFiles) PrintNotice(hooks.Program + ": warning: " + text + "\n");
  };
  std::printf("Reading Kaldi table %s...", params.KaldiFeats.c_str());
  TableRows rows;
  Status loaded = LoadTableRows(request, warn, rows, progress);
  if (!loaded.ok()) PrintTableRefusal(loaded, true);
  if (!hooks.AllOk(loaded.ok())) return false;
  std::fputs("done\n", stdout);
  std::printf("Number of features in trainfile: %d\n", rows.Data.NumFeatures);
  std::printf("Number of data lines in trainfile: %d\n", rows.Data.NumRows);
  std::printf("Utterances: %lld%s\n", static_cast<long long>(rows.Summary.Utterances),
              rows.IsHeld ? ", held compressed" : "");
  if (rows.Summary.LeftOut() > 0) std::printf("%s\n", LeftOutText(rows.Summary).c_str());
  table.Hash = rows.Hash;
  table.Name = TableName(params);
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

std::string TableOptionsText(const TableRun& table) {
  if (!table.Normalised) return {};
  ContentHash hash;
  const Norms& norms = table.TableNorms;
  hash.Add(reinterpret_cast<const char*>(norms.Means.data()), norms.Means.size() * sizeof(double));
  hash.Add(reinterpret_cast<const char*>(norms.Deviations.data()), norms.Deviations.size() * sizeof(double));
  return " --norms " + std::to_string(hash.Value());
}
