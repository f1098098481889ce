#pragma once
// The rows of a data file as floats in a scratch file, for a pass that
// reads them again and again (the epochs of a streamed run): the text is
// parsed once, by the one parser, and every later read is a copy of bytes,
// which costs the threads that train next to nothing. The file is unlinked
// as soon as it is made, so it never outlives the run, killed or not; it
// takes F x 4 + 4 bytes a row on the disk of the data file's folder, less
// than half of what the text takes.

#include <cstdint>
#include <string>

#include "common/status.h"
#include "datafile/selected_rows.h"

class RowSpill {
 public:
  RowSpill() = default;
  RowSpill(const RowSpill&) = delete;
  RowSpill& operator=(const RowSpill&) = delete;
  ~RowSpill() { Close(); }

  // An unnamed scratch file in `folder` for `rows` rows of `features`
  // floats and their labels. kCannotWrite with the system's reason when it
  // cannot be made.
  Status Create(const std::string& folder, std::int64_t rows, std::int64_t features);
  // The rows written, when fewer than it was made for (a table's count is
  // known only once it is read, and its alignments bound it): the reads
  // clamp the context at them.
  void KeepRows(std::int64_t rows) { rows_ = rows; }
  // Rows [first, first + count): their values and labels at their place.
  Status Write(std::int64_t first, std::int64_t count, const float* values, const std::int32_t* labels);
  // The rows of data.Runs with their context (clamped at the file's ends,
  // as the whole-file matrix holds them) and their labels, into storage from
  // AllocateSelectedRows. kReadError with the system's reason.
  Status Read(TrainingData& data) const;
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::int64_t rows_ = 0;
  // The rows it was made for: the labels follow their values.
  std::int64_t capacity_ = 0;
  std::int64_t features_ = 0;
  std::string folder_;
};
