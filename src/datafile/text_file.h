#pragma once
// The one reader of text input files: the file is read in large blocks into
// a buffer that keeps the unread tail of the last block, so a line may be
// as long as it likes and the file is never held whole. Every text input
// of the data layer goes through it: the data rows (a block of complete
// lines at a time, parsed by the thread team), the files read line by line
// (lists, norms, priors; see LineReader) and those read as tokens (label,
// recognition, phone and guesses files; see TokenReader).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "common/status.h"

// Blocks of 1 MiB: large enough that reading costs one call per block, small
// enough to stay in a core's cache between counting a block's lines and
// parsing them.
inline constexpr std::size_t kTextBlockSize = std::size_t{1} << 20;

class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens `path` when it is a regular file (a device or FIFO would never end
  // or block). A file that cannot be opened is kCannotOpen, its reason
  // "Cannot open PATH: <why>"; a file that is not regular is kNotRegular,
  // the reason saying what it is (OpenInputFile).
  Status Open(const std::string& path, std::size_t block_size);

  // Reads more behind the unread tail, into the free room of the buffer;
  // a tail that fills half of it (one long line) doubles the buffer first.
  // At the end of the file sets at_end(); a read error sets failure() too.
  void ReadMore();
  // Goes on reading from byte `offset` (the start of a line found before):
  // from the buffer when it still holds that place, otherwise from the file,
  // the buffered text dropped. kReadError with the system's reason when the
  // file cannot be positioned there.
  Status Seek(std::int64_t offset);
  // Closes the file and frees the buffer (before the file is read again).
  void Close();
  // Drops the first `bytes` of the buffered text (handed out and done with).
  void Consume(std::size_t bytes);

  const char* data() const { return buffer_.data(); }
  std::size_t filled() const { return filled_; }
  bool at_end() const { return at_end_; }
  // kReadError, naming the file and the system's reason, once a read failed;
  // ok otherwise. A failure in the middle of the file is a failure of the
  // disk or the file system, not a missing file, and is reported as such.
  const Status& failure() const { return failure_; }
  // The file's size when opened, and the bytes read from it so far.
  std::int64_t size() const { return size_; }
  std::int64_t bytes_read() const { return bytes_read_; }

 private:
  FileHandle file_;
  std::string path_;
  std::vector<char> buffer_;
  std::size_t block_size_ = 0;
  std::size_t filled_ = 0;
  std::int64_t size_ = 0;
  std::int64_t bytes_read_ = 0;
  bool at_end_ = false;
  Status failure_;
};

// The reason of a read error on `path` with the system's `error` number.
std::string ReadErrorReason(const std::string& path, int error);
