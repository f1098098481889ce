#pragma once
// The one read of a data file's rows: the file is read a block of complete
// lines at a time (TextFile); the lines of each block are counted and then
// parsed by the parts of the thread team (the caller alone without one),
// each row straight into its place. Loading the whole file, loading selected
// runs of rows and streaming the rows through a pass all read this way and
// differ only in where the rows go (RowPlan). Used inside datafile only, but
// for RowMark, which a pass that reads the file again keeps.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/content_hash.h"
#include "common/progress.h"
#include "common/status.h"
#include "common/thread_team.h"
#include "datafile/row_parser.h"
#include "datafile/text_file.h"

// Rows FirstRow to EndRow - 1 of the file (counted over its non-empty
// lines). Row r is parsed to Places[0] + (r - FirstRow) x F and copied to
// each further place at the same offset (a row that two blocks of a matrix
// hold); its class index goes to Labels[r - FirstRow] when Labels is set,
// and only then is it counted in the class counts.
struct RowPiece {
  std::int64_t FirstRow = 0;
  std::int64_t EndRow = 0;
  std::vector<float*> Places;
  std::int32_t* Labels = nullptr;
};

// Where the rows of a read go: pieces ascending and not overlapping. A row
// in no piece is counted but not parsed.
struct RowPlan {
  RowParser Parser;
  std::vector<RowPiece> Pieces;
};

// What one read of a data file found.
struct BlockRead {
  std::int64_t Lines = 0;
  std::int64_t Rows = 0;    // non-empty lines: all of the file's, also after a refusal
  Status Failure;           // kReadError when the file could not be read to its end
  Status Refusal;           // the first refused row, or what the block's user refused
  std::vector<std::int32_t> Counts;  // per class index, of the labelled rows parsed
  std::int32_t Highest = 0;          // the highest class index parsed
  std::int64_t BytesRead = 0;
  // Fields that hold no number, in the rows parsed that the class counts
  // count (all of them when unlabelled), so that rows parsed only as
  // another run's context are counted by the process that owns them.
  NotNumberFields NotNumbers;
};

// The start of a block of lines a read took: its byte offset, and the rows
// (non-empty lines) and lines before it. A later read can start there
// (RowBlockReader::StartAt) instead of at the top of the file.
struct RowMark {
  std::int64_t Offset = 0;
  std::int64_t Row = 0;
  std::int64_t Line = 0;
};

// kChanged: the file changed between the passes or while it was read.
Status ChangedWhileLoading(const std::string& path);

class RowBlockReader {
 public:
  // Opens the file and reads up to the end of its first line (F). A read
  // error on the way is reported by failure().
  Status Open(const std::string& path, std::size_t block_size);
  // F from the first line (FeaturesOfFirstLine).
  std::int64_t FirstLineFeatures(DataLayout layout) const;
  const Status& failure() const { return file_.failure(); }
  std::int64_t size() const { return file_.size(); }
  void Close() { file_.Close(); }
  // The next Read starts at `mark` (from KeepMarks of an earlier read of
  // the same file) and ends after the block of lines that reaches row
  // `end_row` (-1: the end of the file), so that a stretch of rows is read
  // without the file before and after it.
  Status StartAt(const RowMark& mark, std::int64_t end_row);
  // Read appends the start of every block of lines it takes to `marks`.
  void KeepMarks(std::vector<RowMark>* marks) { marks_ = marks; }

  // For each block, plan(first_row, rows) gives where its rows go (null:
  // count them only) and take(first_row, rows) is called once they are
  // parsed. A block read by one thread is counted while it is parsed, and
  // its plan then gets rows = 0, unless `plan_needs_rows`. Every byte of the
  // file is added to `hash` when it is given. After a refusal the lines are still counted but no longer
  // parsed, so Rows is every row of the file. With F = 0 nothing is parsed.
  using PlanFn = std::function<const RowPlan*(std::int64_t first_row, std::int64_t rows)>;
  using TakeFn = std::function<Status(std::int64_t first_row, std::int64_t rows)>;
  BlockRead Read(DataLayout layout, std::int64_t features, ThreadTeam* team, Progress* progress, const char* label,
                 bool plan_needs_rows, const PlanFn& plan, const TakeFn& take, ContentHash* hash = nullptr);

 private:
  TextFile file_;
  RowMark start_;
  std::int64_t end_row_ = -1;
  std::vector<RowMark>* marks_ = nullptr;
};
