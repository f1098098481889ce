#pragma once
// The bytes of one table file (an archive, an scp file, or the file an scp
// entry names), read in large blocks through a buffer of our own, so that
// the small reads of keys and headers cost no system call while a matrix's
// data goes from the file straight into its place when it is larger than
// the buffer. Positions are byte offsets from where reading began (the
// start of the file; for standard input, of what was left of it).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/input_file.h"
#include "common/status.h"
#include "kaldi/shell_command.h"

// 1 MiB: one system call per block, while a whole block still sits in a
// core's cache when the matrices in it are copied out.
inline constexpr std::size_t kKaldiBlockSize = std::size_t{1} << 20;

class ByteSource {
 public:
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // A regular file (a device or FIFO would never end, or block).
  Status Open(const std::string& path);
  // Standard input, read from where it stands; its size is known only when
  // it is a regular file.
  Status OpenStandardInput();
  // The standard output of a shell command (Kaldi's "ark:COMMAND |"), read
  // as a pipe. Path() is "the output of \"COMMAND\"".
  Status OpenCommand(const std::string& command);
  // Closes the source. A command is waited for, and ok only when it exited
  // with status 0; kReadError otherwise, its reason what ended the command
  // ("exited with status 3"). Ok for every other source.
  Status Finish();
  // Closes without asking how a command ended (it is still waited for).
  void Close();
  bool IsCommand() const { return command_ != nullptr; }
  // Whether reading met the end of the bytes (not only of the buffer).
  bool AtEnd() const { return at_end_ && pos_ == end_; }
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  std::int64_t Offset() const { return base_ + static_cast<std::int64_t>(pos_); }
  // The bytes behind Offset(), or -1 when the stream does not tell (a pipe).
  std::int64_t Left() const { return size_ < 0 ? -1 : size_ - Offset(); }

  // The next byte, or -1 at the end (or after a read error: see failure()).
  int Peek() {
    if (pos_ == end_ && !Refill()) return -1;
    return static_cast<unsigned char>(buffer_[pos_]);
  }
  int Get() {
    const int c = Peek();
    if (c >= 0) ++pos_;
    return c;
  }
  // Reads `bytes` into `into`; the count read is less only at the end of
  // the file or after a read error.
  std::size_t Read(void* into, std::size_t bytes);
  // Moves to `offset` (of a seekable file). False when the system refuses.
  bool Seek(std::int64_t offset);

  // kReadError with the system's reason once a read failed; ok otherwise.
  const Status& failure() const { return failure_; }

 private:
  bool Refill();
  // A buffer for what can still come: a small file needs no full block.
  // Its bytes are left as they are (never written before a read fills
  // them), so a block costs no more than the part of it a file uses.
  void Allocate(std::int64_t size);
  // One read(2) of up to `bytes`, retried when interrupted; -1 on error.
  long long ReadSome(char* into, std::size_t bytes);

  std::unique_ptr<ShellCommand> command_;
  FileHandle file_;  // owns the descriptor of an opened file, not of standard input
  int fd_ = -1;
  std::string path_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::int64_t base_ = 0;  // the offset of buffer_[0]
  std::int64_t size_ = -1;
  bool seekable_ = false;
  bool at_end_ = false;
  Status failure_;
};
