#include "datafile/row_spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/printed.h"

namespace {

// All of `bytes` at `offset`, across short transfers; false with errno set.
template <typename Transfer, typename Byte>
bool Whole(Transfer transfer, int fd, Byte* data, std::size_t bytes, std::int64_t offset) {
  while (bytes > 0) {
    const ssize_t done = transfer(fd, data, bytes, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return false;
    }
    data += done;
    bytes -= static_cast<std::size_t>(done);
    offset += done;
  }
  return true;
}

}  // namespace

Status RowSpill::Create(const std::string& folder, std::int64_t rows, std::int64_t features) {
  Close();
  folder_ = folder.empty() ? "." : folder;
  rows_ = rows;
  capacity_ = rows;
  features_ = features;
#ifdef O_TMPFILE
  fd_ = open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd_ < 0) {
    std::string name = folder_ + "/.corvane-rows-XXXXXX";
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) unlink(name.c_str());
  }
  if (fd_ < 0) {
    return Refuse(StatusCode::kCannotWrite,
                  Printed("Cannot make a scratch file in %s: %s", folder_.c_str(), std::strerror(errno)));
  }
  return {};
}

Status RowSpill::Write(std::int64_t first, std::int64_t count, const float* values, const std::int32_t* labels) {
  const std::int64_t row_bytes = features_ * static_cast<std::int64_t>(sizeof(float));
  const bool written =
      Whole(pwrite, fd_, reinterpret_cast<const char*>(values), static_cast<std::size_t>(count * row_bytes),
            first * row_bytes) &&
      Whole(pwrite, fd_, reinterpret_cast<const char*>(labels), static_cast<std::size_t>(count) * sizeof(std::int32_t),
            capacity_ * row_bytes + first * static_cast<std::int64_t>(sizeof(std::int32_t)));
  if (written) return {};
  return Refuse(StatusCode::kCannotWrite,
                Printed("Cannot write the scratch file in %s: %s", folder_.c_str(), std::strerror(errno)));
}

Status RowSpill::Read(TrainingData& data) const {
  const std::int64_t f = features_;
  const std::int64_t n = data.Neighbors;
  const std::int64_t row_bytes = f * static_cast<std::int64_t>(sizeof(float));
  float* block = data.FeatureMatrix.data();
  std::int32_t* labels = data.RowLabels.data();
  for (const RowRun& run : data.Runs) {
    const std::int64_t low = run.First - n;
    const std::int64_t from = std::max<std::int64_t>(low, 0);
    const std::int64_t to = std::min(run.First + run.Count + n, rows_);
    const bool read =
        Whole(pread, fd_, reinterpret_cast<char*>(block + (from - low) * f),
              static_cast<std::size_t>((to - from) * row_bytes), from * row_bytes) &&
        Whole(pread, fd_, reinterpret_cast<char*>(labels), static_cast<std::size_t>(run.Count) * sizeof(std::int32_t),
              capacity_ * row_bytes + run.First * static_cast<std::int64_t>(sizeof(std::int32_t)));
    if (!read) {
      return Refuse(StatusCode::kReadError,
                    Printed("Cannot read the scratch file in %s: %s", folder_.c_str(), std::strerror(errno)));
    }
    // The positions before row 0 and after row L - 1 hold copies of them.
    for (std::int64_t p = low; p < 0; ++p) std::memcpy(block + (p - low) * f, block + (0 - low) * f, row_bytes);
    const std::int64_t high = run.First + run.Count + n;
    for (std::int64_t p = rows_; p < high; ++p) {
      std::memcpy(block + (p - low) * f, block + (rows_ - 1 - low) * f, row_bytes);
    }
    block += (run.Count + 2 * n) * f;
    labels += run.Count;
  }
  return {};
}

void RowSpill::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}
