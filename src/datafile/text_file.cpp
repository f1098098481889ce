#include "datafile/text_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "common/printed.h"

std::string ReadErrorReason(const std::string& path, int error) {
  return Printed("Cannot read %s: %s", path.c_str(), std::strerror(error));
}

Status TextFile::Open(const std::string& path, std::size_t block_size) {
  path_ = path;
  if (Status opened = OpenInputFile(path, file_); !opened.ok()) return opened;
  struct stat info {};
  if (fstat(fileno(file_.get()), &info) == 0) size_ = info.st_size;
  block_size_ = block_size < 2 ? 2 : block_size;
  buffer_.resize(block_size_);
  return {};
}

void TextFile::ReadMore() {
  if (at_end_) return;
  if (buffer_.size() - filled_ < block_size_ / 2) buffer_.resize(buffer_.size() * 2);
  errno = 0;
  const std::size_t got = std::fread(buffer_.data() + filled_, 1, buffer_.size() - filled_, file_.get());
  filled_ += got;
  bytes_read_ += static_cast<std::int64_t>(got);
  if (got > 0) return;
  at_end_ = true;
  if (std::ferror(file_.get())) failure_ = Refuse(StatusCode::kReadError, ReadErrorReason(path_, errno != 0 ? errno : EIO));
  file_.reset();
}

Status TextFile::Seek(std::int64_t offset) {
  // A place the buffer still holds is taken from it: the file may have
  // been read to its end (and closed) already.
  const std::int64_t buffered_from = bytes_read_ - static_cast<std::int64_t>(filled_);
  if (offset >= buffered_from && offset <= bytes_read_) {
    Consume(static_cast<std::size_t>(offset - buffered_from));
    return {};
  }
  filled_ = 0;
  at_end_ = false;
  if (!file_ || fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
    return failure_ = Refuse(StatusCode::kReadError, ReadErrorReason(path_, file_ ? errno : EBADF));
  }
  bytes_read_ = offset;
  return {};
}

void TextFile::Close() {
  file_.reset();
  buffer_ = {};
  filled_ = 0;
}

void TextFile::Consume(std::size_t bytes) {
  std::memmove(buffer_.data(), buffer_.data() + bytes, filled_ - bytes);
  filled_ -= bytes;
}
