#include "common/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

AtomicFile::~AtomicFile() {
  if (stream_) std::fclose(stream_);
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

bool AtomicFile::Open(const std::string& path) {
  path_ = path;
  // O_EXCL: never write through a file (or link) someone else left at the
  // temporary name; try a few names before giving up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(attempt);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    stream_ = ::fdopen(fd, "w");
    if (!stream_) {
      ::close(fd);
      ::unlink(candidate.c_str());
      return false;
    }
    temp_path_ = candidate;
    return true;
  }
  return false;
}

bool AtomicFile::Commit() {
  if (!stream_) return false;
  bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
  ok = ok && ::fsync(::fileno(stream_)) == 0;
  ok = (std::fclose(stream_) == 0) && ok;
  stream_ = nullptr;
  if (!ok) return false;
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) return false;
  temp_path_.clear();
  return true;
}
