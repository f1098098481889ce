#pragma once
// Reads a text file line by line in large blocks, without a limit on the
// line length and without holding the file in memory. Each line is handed
// out as a view into the reader's buffer, valid until the next call.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

class LineReader {
 public:
  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // False when `path` cannot be opened or is not a regular file (a device or
  // FIFO would never end or block; callers check the kind first to say which).
  bool Open(const std::string& path);
  // The next line without its line end ("\n", "\r\n"); a last line without a
  // line end is returned too. False at the end of the file or on a read error
  // (see failed()).
  bool Next(const char*& line, std::size_t& length);
  bool failed() const { return failed_; }
  // 1-based number of the line returned last.
  long line_number() const { return line_number_; }

 private:
  bool Refill();

  FILE* file_ = nullptr;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_eof_ = false;
  bool failed_ = false;
  long line_number_ = 0;
};
