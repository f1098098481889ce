#pragma once
// Text for a file in large blocks: a file of millions of numbers would spend
// its time in per-value stream calls otherwise.

#include <cstddef>
#include <cstdio>
#include <vector>

class BlockWriter {
 public:
  // Room() always leaves this many characters free.
  static constexpr std::size_t kRoom = std::size_t{1} << 16;

  explicit BlockWriter(FILE* file) : file_(file), buffer_(kBlock + kRoom) {}
  // Where the next characters go; kRoom of them fit.
  char* Room() {
    if (used_ >= kBlock) Flush();
    return buffer_.data() + used_;
  }
  // Takes the characters up to `end` (at most kRoom after Room()).
  void Commit(char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }
  // Hands the text to the file; false once any write fell short.
  bool Flush() {
    if (used_ > 0 && std::fwrite(buffer_.data(), 1, used_, file_) != used_) failed_ = true;
    used_ = 0;
    return !failed_;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  FILE* file_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};
