#pragma once
// Text for a file in large blocks: a file of millions of numbers would spend
// its time in per-value stream calls otherwise.

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/status.h"

class BlockWriter {
 public:
  // Room() always leaves this many characters free.
  static constexpr std::size_t kRoom = std::size_t{1} << 16;

  // Text goes to the file (called `name` in the reason of a failed write)
  // in blocks of `block` characters or a little more; a smaller block only
  // for tests of rows longer than a block.
  BlockWriter(FILE* file, std::string name, std::size_t block = kBlock)
      : file_(file), name_(std::move(name)), block_(block), buffer_(block + kRoom) {}
  // Where the next characters go; kRoom of them fit.
  char* Room() {
    if (used_ >= block_) Write();
    return buffer_.data() + used_;
  }
  // Takes the characters up to `end` (at most kRoom after Room()).
  void Commit(char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }
  // Hands the text to the file. Refuses (kCannotWrite, "Cannot write NAME:
  // <why>") once any write fell short, with the reason of the first such
  // write: a write from Room() may have failed long before the caller asks.
  Status Flush() {
    Write();
    if (!failed_) return {};
    return Refuse(StatusCode::kCannotWrite, "Cannot write " + name_ + ": " + std::strerror(error_));
  }
  // Whether some write fell short: the file lacks text handed to it.
  bool Failed() const { return failed_; }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  void Write() {
    errno = 0;
    if (used_ > 0 && std::fwrite(buffer_.data(), 1, used_, file_) != used_ && !failed_) {
      failed_ = true;
      error_ = errno != 0 ? errno : EIO;
    }
    used_ = 0;
  }

  FILE* file_;
  std::string name_;
  std::size_t block_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
  int error_ = 0;
};
