#include "datafile/row_stream.h"

#include <vector>

#include "datafile/row_blocks.h"

DataLoad StreamDataRows(const std::string& path, DataLayout layout, RowStream& stream, ThreadTeam* team,
                        Progress* progress, const char* label, std::size_t block_size) {
  DataLoad load;
  RowBlockReader reader;
  load.Measured = reader.Open(path, block_size);
  if (load.Measured.ok()) load.Measured = reader.failure();
  if (!load.Measured.ok()) return load;
  const std::int64_t f = reader.FirstLineFeatures(layout);
  if (f > 0 && stream.Start) {
    load.Prepared = stream.Start(f);
    if (!load.Prepared.ok()) return load;
  }
  const bool labelled = layout == DataLayout::kLabelled;
  reader.KeepMarks(stream.Marks);
  std::vector<float> values;
  std::vector<std::int32_t> labels;
  RowPlan plan{{path, f, layout}, {RowPiece{}}};
  BlockRead read = reader.Read(
      layout, f, team, progress, label, /*plan_needs_rows=*/true,
      [&](std::int64_t first_row, std::int64_t rows) {
        values.resize(static_cast<std::size_t>(rows * f));
        if (labelled) labels.resize(static_cast<std::size_t>(rows));
        plan.Pieces[0] = {first_row, first_row + rows, {values.data()}, labelled ? labels.data() : nullptr};
        return &plan;
      },
      [&](std::int64_t first_row, std::int64_t rows) {
        RowBlock block{first_row, rows, values.data(), labelled ? labels.data() : nullptr};
        return stream.Take(block);
      });
  if (!read.Failure.ok()) {
    load.Measured = std::move(read.Failure);
    return load;
  }
  load.Shape = {f, read.Rows};
  load.NotNumbers = read.NotNumbers;
  load.Prepared = CheckDataShape(path, load.Shape, 0);
  if (load.Prepared.ok()) load.Read = std::move(read.Refusal);
  return load;
}
