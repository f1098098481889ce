#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens and locks the temporary file at `temp`, emptied. -1 (errno set) on
// failure. A few attempts: the file opened may have been renamed onto its
// target by the run that held the lock, between our open and our lock.
int OpenLockedTemporary(const std::string& temp) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    // O_NOFOLLOW: never write through a link someone left at the name;
    // O_NONBLOCK: a FIFO at the name must not make the open wait.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat opened, named;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(fd);
      errno = EEXIST;
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      errno = EBUSY;
      return -1;
    }
    if (::lstat(temp.c_str(), &named) == 0 && SameFile(opened, named)) {
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && ::ftruncate(fd, 0) == 0) return fd;
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    ::close(fd);
  }
  errno = EBUSY;
  return -1;
}

}  // namespace

AtomicFile::~AtomicFile() {
  // Unlinked while the lock is still held, so no other run has taken it over.
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  Close();
}

void AtomicFile::Close() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
}

bool AtomicFile::Open(const std::string& path) {
  path_ = path;
  const std::string temp = TemporaryPathOf(path);
  const int fd = OpenLockedTemporary(temp);
  if (fd < 0) return false;
  stream_ = ::fdopen(fd, "w");
  if (!stream_) {
    const int error = errno;
    ::unlink(temp.c_str());
    ::close(fd);
    errno = error;
    return false;
  }
  temp_path_ = temp;
  finished_ = false;
  return true;
}

bool AtomicFile::Finish() {
  if (!stream_) return false;
  if (finished_) return true;
  finished_ = std::fflush(stream_) == 0 && !std::ferror(stream_) && ::fsync(::fileno(stream_)) == 0;
  return finished_;
}

bool AtomicFile::Commit() {
  if (!Finish()) return false;
  // The lock stays until the rename is done: the stream closes afterwards.
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) return false;
  temp_path_.clear();
  Close();
  return true;
}
