#include "common/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

InputStatus KindOf(mode_t mode) {
  if (S_ISREG(mode)) return InputStatus::kRegular;
  if (S_ISDIR(mode)) return InputStatus::kDirectory;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return InputStatus::kDevice;
  if (S_ISFIFO(mode)) return InputStatus::kFifo;
  return InputStatus::kOther;
}

}  // namespace

InputStatus CheckInputFile(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return InputStatus::kMissing;
  return KindOf(info.st_mode);
}

InputStatus OpenInputFile(const std::string& path, FileHandle& file) {
  file.reset();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return InputStatus::kMissing;
  struct stat info;
  const InputStatus status = ::fstat(fd, &info) == 0 ? KindOf(info.st_mode) : InputStatus::kMissing;
  // Reads of a regular file never wait; the flag is cleared all the same so
  // that the stream sees the ordinary blocking semantics.
  const int flags = ::fcntl(fd, F_GETFL);
  if (status != InputStatus::kRegular || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return status == InputStatus::kRegular ? InputStatus::kMissing : status;
  }
  FILE* stream = ::fdopen(fd, "rb");
  if (!stream) {
    ::close(fd);
    return InputStatus::kMissing;
  }
  file.reset(stream);
  return InputStatus::kRegular;
}

std::string NotRegularMessage(const std::string& path, InputStatus status) {
  const char* kind = "a special file";
  switch (status) {
    case InputStatus::kDirectory:
      kind = "a directory";
      break;
    case InputStatus::kDevice:
      kind = "a device";
      break;
    case InputStatus::kFifo:
      kind = "a FIFO";
      break;
    case InputStatus::kOther:
    case InputStatus::kRegular:
    case InputStatus::kMissing:
      break;
  }
  return "Cannot read " + path + ": it is " + kind + ", not a regular file!";
}
