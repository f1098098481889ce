#include "common/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

Status CannotCreate(const std::string& path, int error) {
  return Refuse(StatusCode::kCannotWrite, "Cannot create " + path + ": " + std::strerror(error));
}

Status CannotWrite(const std::string& path, int error) {
  return Refuse(StatusCode::kCannotWrite, "Cannot write " + path + ": " + std::strerror(error != 0 ? error : EIO));
}

// How an output reaches its target.
enum class Placement {
  kStaged,          // a regular file or a name not yet there
  kInPlace,         // a device, FIFO or socket
  kStandardOutput,  // the file standard output is, under whatever name
};

// What the name leads to decides, links followed. A name that cannot be
// looked at is staged: opening its temporary file then says what is wrong.
// A folder is staged too, and refused before anything is renamed.
Placement PlacementOf(const std::string& path) {
  struct stat target;
  if (::stat(path.c_str(), &target) != 0) return Placement::kStaged;
  struct stat out;
  if (::fstat(STDOUT_FILENO, &out) == 0 && SameFile(out, target)) return Placement::kStandardOutput;
  if (S_ISREG(target.st_mode) || S_ISDIR(target.st_mode)) return Placement::kStaged;
  return Placement::kInPlace;
}

// The name a staged file replaces: the path itself, or for a link the file
// it leads to (or would make), so that the link stays a link.
std::string FinalName(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat named;
    if (::lstat(current.c_str(), &named) != 0 || !S_ISLNK(named.st_mode)) return current.string();
    std::error_code error;
    const fs::path target = fs::read_symlink(current, error);
    if (error) return current.string();
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  // A loop of links: renaming onto the name itself fails with the reason.
  return path;
}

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

// A stream on `fd`, or null with the descriptor closed and errno kept.
FILE* StreamOn(int fd) {
  FILE* stream = ::fdopen(fd, "w");
  if (!stream) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return stream;
}

}  // namespace

OutputFile::~OutputFile() {
  // Unlinked while the lock is still held, so no other run has taken it over.
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  Close();
}

void OutputFile::Close() {
  if (stream_ && owns_stream_) std::fclose(stream_);
  stream_ = nullptr;
  owns_stream_ = false;
}

void OutputFile::OpenStandardOutput(const std::string& name) {
  path_ = name;
  stream_ = stdout;
  owns_stream_ = false;
  finished_ = false;
}

Status OutputFile::Open(const std::string& path) {
  path_ = path;
  finished_ = false;
  // An empty name has no folder to stage in and names nothing to open.
  if (path.empty()) return CannotCreate(path, ENOENT);
  int fd = -1;
  switch (PlacementOf(path)) {
    case Placement::kStandardOutput:
      // A descriptor of its own on standard output's file: it shares the
      // offset (an appended file stays appended to) and is never truncated.
      fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
      break;
    case Placement::kInPlace:
      // Blocks on a FIFO until its reader opens it: the reader waits for it.
      fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      break;
    case Placement::kStaged: {
      target_ = FinalName(path);
      const std::string temp = TemporaryPathOf(target_);
      fd = OpenLockedTemporary(temp);
      if (fd < 0) break;
      stream_ = StreamOn(fd);
      if (!stream_) {
        const int error = errno;
        ::unlink(temp.c_str());
        return CannotCreate(path, error);
      }
      owns_stream_ = true;
      temp_path_ = temp;
      return {};
    }
  }
  if (fd < 0) return CannotCreate(path, errno);
  stream_ = StreamOn(fd);
  if (!stream_) return CannotCreate(path, errno);
  owns_stream_ = true;
  return {};
}

Status OutputFile::Finish() {
  if (!stream_) return CannotWrite(path_, EBADF);
  if (finished_) return {};
  errno = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) return CannotWrite(path_, errno);
  // Only a staged file is synced: a pipe or a terminal cannot be, and a
  // device's data is the device's business.
  if (staged() && ::fsync(::fileno(stream_)) != 0) return CannotWrite(path_, errno);
  finished_ = true;
  return {};
}

Status OutputFile::CheckPlaceable() const {
  if (!staged()) return {};
  struct stat target;
  if (::lstat(target_.c_str(), &target) != 0) return {};
  if (S_ISDIR(target.st_mode)) return CannotWrite(path_, EISDIR);
  // Put there since the run began: a rename would change the file's kind.
  if (!S_ISREG(target.st_mode)) {
    return Refuse(StatusCode::kCannotWrite, "Cannot write " + path_ + ": it is no longer a regular file");
  }
  return {};
}

Status OutputFile::Place() {
  if (!staged()) return {};
  // The lock stays until the rename is done: the stream closes afterwards.
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) return CannotWrite(path_, errno);
  temp_path_.clear();
  Close();
  return {};
}

Status OutputFile::Commit() {
  if (!stream_) return CannotWrite(path_, EBADF);
  return CommitOutputs({this});
}

Status CommitOutputs(const std::vector<OutputFile*>& outputs, std::size_t* failed) {
  const auto each = [&](auto step) -> Status {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (!outputs[i]) continue;
      if (Status status = step(*outputs[i]); !status.ok()) {
        if (failed) *failed = i;
        return status;
      }
    }
    return {};
  };
  if (Status finished = each([](OutputFile& o) { return o.stream() ? o.Finish() : Status{}; }); !finished.ok()) {
    return finished;
  }
  if (Status placeable = each([](OutputFile& o) { return o.CheckPlaceable(); }); !placeable.ok()) return placeable;
  return each([](OutputFile& o) { return o.Place(); });
}
