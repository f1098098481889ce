#include "kaldi/byte_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

Status ByteSource::Open(const std::string& path) {
  Close();
  if (Status status = OpenInputFile(path, file_); !status.ok()) return status;
  fd_ = ::fileno(file_.get());
  path_ = path;
  struct stat info;
  if (::fstat(fd_, &info) == 0) size_ = static_cast<std::int64_t>(info.st_size);
  seekable_ = true;
  Allocate(size_);
  return {};
}

Status ByteSource::OpenStandardInput() {
  Close();
  fd_ = STDIN_FILENO;
  path_ = "standard input";
  struct stat info;
  if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
    // A file given with "<": its size tells how much can still come, from
    // where the shell left it.
    const off_t start = ::lseek(fd_, 0, SEEK_CUR);
    if (start >= 0) size_ = static_cast<std::int64_t>(info.st_size) - start;
  }
  Allocate(size_);
  return {};
}

Status ByteSource::OpenCommand(const std::string& command) {
  Close();
  auto started = std::make_unique<ShellCommand>();
  if (Status status = started->Start(command); !status.ok()) return status;
  command_ = std::move(started);
  fd_ = command_->ReadEnd();
  path_ = "the output of \"" + command + "\"";
  Allocate(-1);
  return {};
}

Status ByteSource::Finish() {
  Status ended;
  if (command_) {
    std::string how;
    if (!command_->Finish(how)) ended = Refuse(StatusCode::kReadError, "the command " + how);
  }
  Close();
  return ended;
}

void ByteSource::Allocate(std::int64_t size) {
  std::size_t wanted = kKaldiBlockSize;
  if (size >= 0 && static_cast<std::uint64_t>(size) < kKaldiBlockSize) {
    // At least a little room, so that the end is found in one read.
    wanted = static_cast<std::size_t>(size) + 4096;
  }
  if (wanted > capacity_ || wanted < capacity_ / 4) {
    buffer_.reset(new char[wanted]);
    capacity_ = wanted;
  }
}

void ByteSource::Close() {
  command_.reset();
  file_.reset();
  fd_ = -1;
  path_.clear();
  pos_ = end_ = 0;
  base_ = 0;
  size_ = -1;
  seekable_ = false;
  at_end_ = false;
  failure_ = {};
}

long long ByteSource::ReadSome(char* into, std::size_t bytes) {
  for (;;) {
    const ssize_t got = ::read(fd_, into, bytes);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    failure_ = Refuse(StatusCode::kReadError, "Cannot read " + path_ + ": " + std::strerror(errno));
    return -1;
  }
}

bool ByteSource::Refill() {
  if (at_end_ || fd_ < 0) return false;
  base_ += static_cast<std::int64_t>(end_);
  pos_ = end_ = 0;
  const long long got = ReadSome(buffer_.get(), capacity_);
  if (got <= 0) {
    at_end_ = true;
    return false;
  }
  end_ = static_cast<std::size_t>(got);
  return true;
}

std::size_t ByteSource::Read(void* into, std::size_t bytes) {
  char* out = static_cast<char*>(into);
  std::size_t done = 0;
  while (done < bytes) {
    if (pos_ < end_) {
      const std::size_t n = std::min(bytes - done, end_ - pos_);
      std::memcpy(out + done, buffer_.get() + pos_, n);
      pos_ += n;
      done += n;
      continue;
    }
    if (at_end_ || fd_ < 0) break;
    if (bytes - done >= capacity_) {
      // Large data goes straight to its place; the buffer is empty and
      // stays so, now standing behind the bytes read.
      base_ += static_cast<std::int64_t>(end_);
      pos_ = end_ = 0;
      const long long got = ReadSome(out + done, bytes - done);
      if (got <= 0) {
        at_end_ = true;
        break;
      }
      base_ += got;
      done += static_cast<std::size_t>(got);
      continue;
    }
    if (!Refill()) break;
  }
  return done;
}

bool ByteSource::Seek(std::int64_t offset) {
  if (offset >= base_ && offset <= base_ + static_cast<std::int64_t>(end_)) {
    pos_ = static_cast<std::size_t>(offset - base_);
    return true;
  }
  if (!seekable_ || offset < 0 || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  base_ = offset;
  pos_ = end_ = 0;
  at_end_ = false;
  return true;
}
