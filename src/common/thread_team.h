#pragma once
// A fixed team of threads that the run owns: the caller and Size() - 1
// workers started once, which take the parts of a job and then wait for the
// next. Made for work that is split into a few large parts many times a
// second (one example's layers, one bunch's elementwise passes): no thread is
// created per job, and a job costs a few exchanges of cache lines when the
// workers are still spinning.
//
// The team never changes a value's arithmetic: a job is split so that every
// value is computed by exactly one part, in the order it would be on one
// thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Work, in rough units of one multiply-add, below which waking the workers
// costs more than it saves.
inline constexpr std::int64_t kMinWorkToSplit = 16384;

// How long the workers keep spinning after a job before they sleep.
enum class Linger {
  // The next job follows within microseconds (the steps of one example):
  // spin for a while, then sleep.
  kSpin,
  // A BLAS call that wants every core comes next: spin only briefly, then
  // give the core away at every look for a few milliseconds (the library's
  // threads take it whenever they want it), then sleep.
  kRest,
};

// Whether a thread that has done its own parts takes over the parts of
// another thread that has not started them.
enum class TakeOver {
  // At once: the parts share no data with earlier jobs, and a thread late
  // to come (its core given to another program for a while) should hold up
  // nothing.
  kAtOnce,
  // Only after the owner has let kTakeOverAfter pass: the parts work on the
  // same data job after job (the weights of one example's passes), which
  // stays in the owner's core's cache. Taking a part over moves that data to
  // the other core and back, which costs more than a short wait for an
  // owner interrupted for a moment. After a job whose part had to be taken
  // over, the next job takes over at once: an owner away for longer is not
  // waited for job after job.
  kPatient,
};
inline constexpr std::chrono::microseconds kTakeOverAfter{20};

class ThreadTeam {
 public:
  // `threads` >= 1 counts the caller; 1 starts no worker. When the system
  // refuses a thread, the team is the caller and the workers started before
  // it (Size() says how many). Work below
  // `min_work` (see SplitRange) stays on the caller; tests set it to 0 so
  // that even small networks are split.
  explicit ThreadTeam(int threads, std::int64_t min_work = kMinWorkToSplit);
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  int Size() const { return size_; }
  std::int64_t MinWork() const { return min_work_; }

  // Calls job(part) once for every part = 0 .. parts - 1 (default Size()),
  // each on the calling thread or a worker, and returns when every part has
  // returned; more parts than Parts() all run on the caller. Not reentrant:
  // a job must not run the team again.
  template <typename Job>
  void Run(Job&& job, Linger linger = Linger::kSpin, int parts = 0, TakeOver take_over = TakeOver::kAtOnce) {
    if (parts <= 0) parts = size_;
    if (size_ == 1 || parts > Parts()) {
      for (int p = 0; p < parts; ++p) job(p);
      return;
    }
    RunParts(&CallJob<Job>, &job, linger, parts, take_over);
  }
  // Parts to cut a job into: a few per thread, so that a worker that loses
  // its core in the middle of a job (other programs on the machine) holds
  // up only the small part it started; the rest the others take over.
  int Parts() const { return size_ == 1 ? 1 : kPartsPerThread * size_; }
  static constexpr int kPartsPerThread = 4;

 private:
  using PartFn = void (*)(void* job, int part);
  template <typename Job>
  static void CallJob(void* job, int part) {
    (*static_cast<Job*>(job))(part);
  }
  void RunParts(PartFn fn, void* job, Linger linger, int parts, TakeOver take_over);
  // Runs the parts of job `generation` that thread `self` can claim: its own
  // (self, self + Size(), ...) first, then any left over.
  void RunClaimedParts(std::uint32_t generation, int self);
  bool Claim(int part, std::uint32_t generation);
  void Work(int self);

  int size_ = 1;
  std::int64_t min_work_ = 0;
  std::vector<std::thread> workers_;
  // Part p of job g is free while its entry holds g - 1 and taken once it
  // holds g. Parts are claimed, not assigned: a thread takes its own parts
  // first, so that from job to job each thread works on the same data (the
  // same weight rows stay in its core's cache), and then the parts of a
  // thread that is slow to come (more threads than free cores), so that a
  // busy machine costs a job a wait only for parts already started.
  std::unique_ptr<std::atomic<std::uint32_t>[]> claims_;
  // Parts of the current job that have returned.
  alignas(64) std::atomic<int> done_{0};
  // Raised by one for every job (and once more to stop); workers wait for it
  // to change.
  alignas(64) std::atomic<std::uint32_t> generation_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> stop_{false};
  PartFn fn_ = nullptr;
  void* job_ = nullptr;
  // Read by a worker before it knows the job is still the current one; a
  // stale value only leads to claims that fail.
  std::atomic<int> parts_{0};
  std::atomic<Linger> linger_{Linger::kSpin};
  std::atomic<TakeOver> take_over_{TakeOver::kAtOnce};
  // A part of the current job ran on another thread than its owner; and so
  // did one of the last job (read when a thread decides whether to wait).
  std::atomic<bool> taken_over_{false};
  std::atomic<bool> owners_away_{false};
};

// The most threads a team is given (console/environment reads CORVANE_THREADS
// against it).
inline constexpr int kMaxTeamThreads = 256;
// The cores the process may run on, at least 1.
int AvailableCores();

// The part of [0, count) that part `part` of `parts` takes: boundaries at
// multiples of `align` (the lanes a pass works in), so that only the last
// part has a ragged end. Parts past the end are empty.
struct PartRange {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};
PartRange PartOf(std::int64_t count, int part, int parts, std::int64_t align);

// True when work of this size is worth splitting over the team.
inline bool WorthSplitting(const ThreadTeam* team, std::int64_t work) {
  return team != nullptr && team->Size() > 1 && work >= team->MinWork();
}

// Runs fn(begin, end) over [0, count) on the team, split by PartOf; on the
// caller alone when there is no team or when `count` x `cost` (the work per
// item) is not WorthSplitting.
template <typename Fn>
void SplitRange(ThreadTeam* team, std::int64_t count, std::int64_t align, std::int64_t cost, Linger linger, Fn&& fn) {
  if (!WorthSplitting(team, count * cost) || count <= align) {
    fn(std::int64_t{0}, count);
    return;
  }
  const int parts = team->Parts();
  team->Run(
      [&](int part) {
        const PartRange r = PartOf(count, part, parts, align);
        if (r.begin < r.end) fn(r.begin, r.end);
      },
      linger, parts);
}
