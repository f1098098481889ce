#include "datafile/row_blocks.h"

#include <algorithm>
#include <cstring>

#include "common/printed.h"

namespace {

// Length of the line from `p` to `stop` (its '\n' or the end of the file)
// without a carriage return before the line end.
std::size_t LineLength(const char* p, const char* stop) {
  std::size_t length = static_cast<std::size_t>(stop - p);
  return length > 0 && stop[-1] == '\r' ? length - 1 : length;
}

// A run of complete lines of a block, taken by one part of the team.
struct LinePart {
  const char* Begin = nullptr;
  const char* End = nullptr;
  std::int64_t Lines = 0;      // all lines
  std::int64_t Rows = 0;       // non-empty lines
  std::int64_t FirstLine = 0;  // lines before the part, in the whole file
  std::int64_t FirstRow = 0;   // rows before the part
  Status Outcome;              // the part's first refusal
  std::vector<std::int32_t> Counts;
  std::int32_t Highest = 0;
  NotNumberFields NotNumbers;
};

template <typename Fn>
void ForEachLine(const LinePart& part, Fn fn) {
  for (const char* p = part.Begin; p < part.End;) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(part.End - p)));
    const char* stop = nl ? nl : part.End;
    fn(p, LineLength(p, stop));
    p = nl ? nl + 1 : part.End;
  }
}

void CountLines(LinePart& part) {
  ForEachLine(part, [&](const char*, std::size_t length) {
    ++part.Lines;
    if (length > 0) ++part.Rows;
  });
}

// Parses the part's rows that the plan places; stops parsing at its first
// refusal. With `count` it also counts the part's lines and rows, so that a
// part read by one thread is walked once.
void ParseLines(LinePart& part, const RowPlan& plan, bool count) {
  const std::int64_t f = plan.Parser.NumFeatures;
  const bool labelled = plan.Parser.Layout == DataLayout::kLabelled;
  if (labelled) part.Counts.assign(kMaxClasses, 0);
  auto piece = std::partition_point(plan.Pieces.begin(), plan.Pieces.end(),
                                    [&](const RowPiece& p) { return p.EndRow <= part.FirstRow; });
  long line = static_cast<long>(part.FirstLine);
  std::int64_t row = part.FirstRow;
  ForEachLine(part, [&](const char* p, std::size_t length) {
    ++line;
    if (length == 0) return;
    const std::int64_t r = row++;
    if (!part.Outcome.ok()) return;
    while (piece != plan.Pieces.end() && piece->EndRow <= r) ++piece;
    if (piece == plan.Pieces.end() || r < piece->FirstRow) return;
    const std::int64_t offset = r - piece->FirstRow;
    float* to = piece->Places[0] + offset * f;
    std::int32_t index = 0;
    part.Outcome = ParseDataRow(plan.Parser, p, length, line, to, index,
                                (piece->Labels || !labelled) ? &part.NotNumbers : nullptr);
    if (!part.Outcome.ok()) return;
    for (std::size_t k = 1; k < piece->Places.size(); ++k) std::memcpy(piece->Places[k] + offset * f, to, sizeof(float) * f);
    if (piece->Labels) {
      piece->Labels[offset] = index;
      ++part.Counts[index];
      part.Highest = std::max(part.Highest, index);
    }
  });
  if (count) {
    part.Lines = line - part.FirstLine;
    part.Rows = row - part.FirstRow;
  }
}

// Splits the complete lines [begin, end) into `parts` runs of about equal
// bytes, each ending after a line end.
std::vector<LinePart> SplitLines(const char* begin, const char* end, int parts) {
  std::vector<LinePart> split(static_cast<std::size_t>(parts));
  const char* from = begin;
  for (int p = 0; p < parts; ++p) {
    const char* to = end;
    if (p + 1 < parts) {
      const char* guess = begin + (end - begin) * (p + 1) / parts;
      if (guess < from) guess = from;
      const char* nl = guess > begin ? static_cast<const char*>(std::memchr(guess - 1, '\n', end - guess + 1)) : nullptr;
      to = guess == begin ? begin : nl ? nl + 1 : end;
    }
    split[p].Begin = from;
    split[p].End = to;
    from = to;
  }
  return split;
}

// Takes a part's counts into the read's: its first line and row, and the
// totals after it.
void PlaceParts(std::vector<LinePart>& work, BlockRead& read) {
  for (LinePart& part : work) {
    part.FirstLine = read.Lines;
    part.FirstRow = read.Rows;
    read.Lines += part.Lines;
    read.Rows += part.Rows;
  }
}

// Counts and parses the complete lines [begin, end) of one block. Parts of
// a team must be counted first (each needs the row it starts at); a block
// read by one thread is counted as it is parsed, unless the plan needs the
// block's row count before it.
void ReadLines(const char* begin, const char* end, std::int64_t features, ThreadTeam* team, bool plan_needs_rows,
               const RowBlockReader::PlanFn& plan_of, const RowBlockReader::TakeFn& take, BlockRead& read) {
  const bool split = WorthSplitting(team, end - begin);
  std::vector<LinePart> work = SplitLines(begin, end, split ? team->Parts() : 1);
  const auto run = [&](auto&& fn) {
    if (split) {
      team->Run([&](int p) { fn(work[p]); }, Linger::kSpin, team->Parts());
    } else {
      fn(work[0]);
    }
  };
  const std::int64_t first_row = read.Rows;
  const bool counted = split || plan_needs_rows;
  if (counted) {
    run([](LinePart& part) { CountLines(part); });
    PlaceParts(work, read);
  }
  const RowPlan* plan = read.Refusal.ok() && features > 0 ? plan_of(first_row, read.Rows - first_row) : nullptr;
  if (!plan) {
    if (!counted) {
      CountLines(work[0]);
      PlaceParts(work, read);
    }
    return;
  }
  if (!counted) {
    work[0].FirstLine = read.Lines;
    work[0].FirstRow = read.Rows;
  }
  run([&](LinePart& part) { ParseLines(part, *plan, !counted); });
  if (!counted) {
    read.Lines += work[0].Lines;
    read.Rows += work[0].Rows;
  }
  for (LinePart& part : work) {
    if (!part.Outcome.ok()) {
      read.Refusal = std::move(part.Outcome);
      return;
    }
    for (std::size_t c = 0; c < part.Counts.size(); ++c) read.Counts[c] += part.Counts[c];
    read.Highest = std::max(read.Highest, part.Highest);
    AddNotNumbers(read.NotNumbers, part.NotNumbers);
  }
  read.Refusal = take(first_row, read.Rows - first_row);
}

}  // namespace

Status ChangedWhileLoading(const std::string& path) {
  return Refuse(StatusCode::kChanged,
                Printed("Cannot read %s: it changed or could not be read while loading", path.c_str()));
}

namespace {

// A carriage return that no line feed follows, in the first `length` bytes
// of `text` (the last byte is left out while more may follow it).
bool HasLoneCarriageReturn(const char* text, std::size_t length) {
  const char* end = text + length;
  for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '\r', end - p))); ++p) {
    if (p + 1 < end && p[1] != '\n') return true;
  }
  return false;
}

}  // namespace

Status RowBlockReader::Open(const std::string& path, std::size_t block_size) {
  Status opened = file_.Open(path, block_size);
  if (!opened.ok()) return opened;
  // A file saved with carriage returns alone as line ends would read as one
  // row of every value, its class the last; no one writes rows that way on
  // purpose, so it is refused while its first line is looked for.
  for (;;) {
    const char* nl = static_cast<const char*>(std::memchr(file_.data(), '\n', file_.filled()));
    const std::size_t first_line = nl ? static_cast<std::size_t>(nl - file_.data()) + 1 : file_.filled();
    if (HasLoneCarriageReturn(file_.data(), first_line)) {
      return Refuse(StatusCode::kBadFormat,
                    Printed("%s ends its lines with a carriage return alone: only line feeds (or a carriage "
                            "return and a line feed) end the lines of a data file",
                            path.c_str()));
    }
    if (nl || file_.at_end()) return {};
    file_.ReadMore();
  }
}

std::int64_t RowBlockReader::FirstLineFeatures(DataLayout layout) const {
  const char* end = static_cast<const char*>(std::memchr(file_.data(), '\n', file_.filled()));
  return FeaturesOfFirstLine(file_.data(), LineLength(file_.data(), end ? end : file_.data() + file_.filled()),
                             layout);
}

Status RowBlockReader::StartAt(const RowMark& mark, std::int64_t end_row) {
  start_ = mark;
  end_row_ = end_row;
  return file_.Seek(mark.Offset);
}

BlockRead RowBlockReader::Read(DataLayout layout, std::int64_t features, ThreadTeam* team, Progress* progress,
                               const char* label, bool plan_needs_rows, const PlanFn& plan, const TakeFn& take,
                               ContentHash* hash) {
  BlockRead read;
  read.Lines = start_.Line;
  read.Rows = start_.Row;
  if (layout == DataLayout::kLabelled) read.Counts.assign(kMaxClasses, 0);
  ProgressTask task(progress, label, file_.size(), ProgressUnit::kBytes);
  for (;;) {
    file_.ReadMore();
    task.Advance(file_.bytes_read());
    if (!file_.failure().ok()) break;
    const char* begin = file_.data();
    const char* last_nl = static_cast<const char*>(memrchr(begin, '\n', file_.filled()));
    // Complete lines only; at the end of the file the last one may have no
    // line end.
    const char* end = file_.at_end() ? begin + file_.filled() : last_nl ? last_nl + 1 : begin;
    if (end > begin && marks_) marks_->push_back({file_.bytes_read() - static_cast<std::int64_t>(file_.filled()), read.Rows, read.Lines});
    if (end > begin) ReadLines(begin, end, features, team, plan_needs_rows, plan, take, read);
    if (hash) hash->Add(begin, static_cast<std::size_t>(end - begin));
    file_.Consume(static_cast<std::size_t>(end - begin));
    if (file_.at_end() || (end_row_ >= 0 && read.Rows >= end_row_)) break;
  }
  read.Failure = file_.failure();
  read.BytesRead = file_.bytes_read();
  return read;
}
