#pragma once
// A text file line by line (lists, norms, priors), through the one reader of
// text inputs (TextFile). Each line is handed out as a view into the
// reader's buffer, valid until the next call.

#include <cstddef>
#include <string>

#include "common/status.h"
#include "datafile/text_file.h"

class LineReader {
 public:
  // Whether a carriage return before the line feed is taken for part of the
  // line end (data, norms, priors) or kept for the caller (plessik's list,
  // whose lines have always been printed and named as read).
  enum class CarriageReturn { kDropped, kKept };
  // Refuses a file that cannot be opened (kCannotOpen) or is not a regular
  // file (kNotRegular), as TextFile does; status() says it again.
  Status Open(const std::string& path, CarriageReturn carriage_return = CarriageReturn::kDropped);
  // The next line without its line end ("\n", or "\r\n" unless the carriage
  // return is kept); a last line without a line end is returned too. False
  // at the end of the file or on a read error (see failed()).
  bool Next(const char*& line, std::size_t& length);
  bool failed() const { return !file_.failure().ok(); }
  // Why opening or reading failed; ok while neither did.
  const Status& status() const { return failed() ? file_.failure() : opened_; }
  // 1-based number of the line returned last.
  long line_number() const { return line_number_; }
  // The file's size when opened, and the bytes read from it so far (read
  // in blocks, so ahead of the lines handed out by up to one block).
  long long size() const { return file_.size(); }
  long long bytes_read() const { return file_.bytes_read(); }

 private:
  TextFile file_;
  Status opened_;
  CarriageReturn carriage_return_ = CarriageReturn::kDropped;
  // Where the next line starts in the buffer.
  std::size_t begin_ = 0;
  long line_number_ = 0;
};
