#include "trainer/line_reader.h"

#include <cstring>

#include "common/input_file.h"

namespace {
constexpr std::size_t kBlockSize = 1 << 20;
}

LineReader::~LineReader() {
  if (file_) std::fclose(file_);
}

bool LineReader::Open(const std::string& path) {
  FileHandle file;
  if (OpenInputFile(path, file) != InputStatus::kRegular) return false;
  file_ = file.release();
  buffer_.resize(kBlockSize);
  return true;
}

// Moves the unread tail to the front and reads more behind it, growing the
// buffer when a single line fills it.
bool LineReader::Refill() {
  if (at_eof_) return false;
  std::size_t tail = end_ - begin_;
  if (begin_ > 0 && tail > 0) std::memmove(buffer_.data(), buffer_.data() + begin_, tail);
  begin_ = 0;
  end_ = tail;
  if (buffer_.size() - end_ < kBlockSize / 2) buffer_.resize(buffer_.size() * 2);
  std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
  end_ += got;
  if (got == 0) {
    at_eof_ = true;
    failed_ = std::ferror(file_) != 0;
    return false;
  }
  return true;
}

bool LineReader::Next(const char*& line, std::size_t& length) {
  std::size_t scanned = begin_;
  for (;;) {
    const char* start = buffer_.data() + scanned;
    const void* nl = std::memchr(start, '\n', end_ - scanned);
    if (nl) {
      std::size_t stop = static_cast<const char*>(nl) - buffer_.data();
      line = buffer_.data() + begin_;
      length = stop - begin_;
      begin_ = stop + 1;
      break;
    }
    std::size_t consumed = end_ - begin_;
    if (!Refill()) {
      if (consumed == 0 || failed_) return false;
      line = buffer_.data() + begin_;
      length = end_ - begin_;
      begin_ = end_;
      break;
    }
    scanned = begin_ + consumed;
  }
  if (length > 0 && line[length - 1] == '\r') --length;
  ++line_number_;
  return true;
}
