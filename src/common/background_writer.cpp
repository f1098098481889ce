#include "common/background_writer.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Written text is handed to the disk in steps of this many bytes.
constexpr long long kWritebackStep = 8LL << 20;

}  // namespace

BackgroundWriter::BackgroundWriter(FILE* file, std::string name, Writeback writeback)
    : file_(file), name_(std::move(name)), writeback_(writeback), thread_([this] { Work(); }) {}

BackgroundWriter::~BackgroundWriter() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitIdle(lock);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundWriter::WaitIdle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return pending_ == nullptr; });
}

Status BackgroundWriter::Failure() const {
  return Refuse(StatusCode::kCannotWrite, "Cannot write " + name_ + ": " + std::strerror(error_));
}

Status BackgroundWriter::Hand() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitIdle(lock);
    if (failed_) return Failure();
    pending_ = &batches_[free_];
  }
  changed_.notify_all();
  free_ ^= 1;
  return {};
}

Status BackgroundWriter::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitIdle(lock);
  if (failed_) return Failure();
  return {};
}

void BackgroundWriter::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ != nullptr || stop_; });
    if (pending_ == nullptr) return;
    const TextBatch* batch = pending_;
    lock.unlock();
    WriteBatch(*batch);
    lock.lock();
    pending_ = nullptr;
    changed_.notify_all();
  }
}

void BackgroundWriter::WriteBatch(const TextBatch& batch) {
  bool ok = true;
  errno = 0;
  for (std::size_t i = 0; i < batch.Pieces.size() && i < batch.Used.size() && ok; ++i) {
    const std::size_t used = batch.Used[i];
    ok = used == 0 || std::fwrite(batch.Pieces[i].data(), 1, used, file_) == used;
    written_ += static_cast<long long>(used);
  }
  if (!ok) {
    // A write that fell short without a reason (none is given for a short
    // count) is still a failure to write.
    const int error = errno != 0 ? errno : EIO;
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    error_ = error;
    return;
  }
  // Starts the disk writes of what the kernel holds so far without waiting
  // for them; a hint only, so its failure is no failure of the file.
  if (writeback_ == Writeback::kAsWritten && written_ - flushed_ >= kWritebackStep && std::fflush(file_) == 0) {
    sync_file_range(fileno(file_), flushed_, written_ - flushed_, SYNC_FILE_RANGE_WRITE);
    flushed_ = written_;
  }
}
