#pragma once
// Text handed to a file by a thread of its own, one batch behind the thread
// that makes it: while the kernel copies one block's text into the file (a
// tenth of a normalising run), the team already formats the next block.
//
// Two batches take turns: the caller fills the free one and hands it over,
// which first waits until the batch handed before is written. A batch is
// pieces of text (or bytes) written in order, so that the parts of a team
// can each fill their own. The pages of a file that is to be kept are handed
// to the disk as they are written, so that the final flush to disk finds
// little left to do.

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/status.h"

struct TextBatch {
  std::vector<std::vector<char>> Pieces;
  // The characters of each piece to write.
  std::vector<std::size_t> Used;
};

class BackgroundWriter {
 public:
  // Whether the file's pages go to the disk as they are written (a file to
  // keep) or stay in memory as long as the system lets them (a temporary
  // file read back soon).
  enum class Writeback { kAsWritten, kLeftToSystem };
  // `name` is the file's name in the reason of a failed write.
  BackgroundWriter(FILE* file, std::string name, Writeback writeback = Writeback::kAsWritten);
  // Waits for the batch under way, then stops the thread (a write that
  // failed is left to the caller, who did not call Finish).
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // The batch to fill next; no write touches it until it is handed over.
  TextBatch& Free() { return batches_[free_]; }
  // Hands the free batch to the thread; the other batch becomes the free
  // one once it is written. Refuses (kCannotWrite, "Cannot write NAME:
  // <why>") once any write fell short, with that write's reason (errno is
  // the thread's own, so the reason is carried over from the writing
  // thread).
  Status Hand();
  // Waits until everything handed over is written. Refuses as Hand does.
  Status Finish();

 private:
  void Work();
  void WriteBatch(const TextBatch& batch);
  // Waits until the thread holds no batch; `lock` holds mutex_.
  void WaitIdle(std::unique_lock<std::mutex>& lock);
  // The failed write's reason; `lock` holds mutex_.
  Status Failure() const;

  FILE* file_;
  std::string name_;
  Writeback writeback_;
  TextBatch batches_[2];
  int free_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  const TextBatch* pending_ = nullptr;  // the batch being written
  bool stop_ = false;
  bool failed_ = false;
  // errno of the write that fell short, taken on the writing thread.
  int error_ = 0;
  // Bytes written, and those handed to the disk so far (thread's own).
  long long written_ = 0;
  long long flushed_ = 0;
  std::thread thread_;
};
