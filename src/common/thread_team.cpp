#include "common/thread_team.h"

#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

inline void CpuRelax() {
#if defined(__SSE2__)
  _mm_pause();
#endif
}

// Spinning waits. A worker that spins holds a core; while a BLAS call runs
// it would take that core from the library's own threads, so after a job
// that a BLAS call follows it spins only long enough to catch a job that
// comes straight after (kRest). Between the steps of one example the next
// job comes within a few microseconds, so it waits longer before sleeping
// (kSpin); an epoch's end then costs that long of one core, once.
constexpr auto kSpinFor = std::chrono::microseconds(200);
constexpr auto kRestAfter = std::chrono::microseconds(2);
// After a job that a BLAS call follows, a worker then gives its core away
// at every look (sched_yield) for this long before it sleeps: a thread of
// the library's that wants the core gets it at once, and the worker is
// still awake for the passes between the products of one bunch, which
// come within a few milliseconds (waking a sleeping thread costs tens of
// microseconds each time).
constexpr auto kYieldFor = std::chrono::milliseconds(3);

// Waits for `done` giving the core away at every look, for up to `budget`.
template <typename Done>
bool YieldUntil(Done done, std::chrono::microseconds budget) {
  const auto until = std::chrono::steady_clock::now() + budget;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
}

template <typename Done>
bool SpinUntil(Done done, std::chrono::microseconds budget) {
  const auto until = std::chrono::steady_clock::now() + budget;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

}  // namespace

ThreadTeam::ThreadTeam(int threads, std::int64_t min_work)
    : size_(threads < 1 ? 1 : threads),
      min_work_(min_work),
      claims_(new std::atomic<std::uint32_t>[static_cast<std::size_t>(kPartsPerThread * size_)]) {
  for (int p = 0; p < kPartsPerThread * size_; ++p) claims_[p].store(0);
  workers_.reserve(size_ - 1);
  for (int self = 1; self < size_; ++self) {
    try {
      workers_.emplace_back([this, self] { Work(self); });
    } catch (const std::system_error&) {
      // No room for another thread's stack (an address-space limit) or no
      // thread left (a process limit): the team works with those it has,
      // which changes no value, only the time. The workers read the size
      // only once a job is published, after this store.
      size_ = self;
      break;
    }
  }
}

ThreadTeam::~ThreadTeam() {
  if (workers_.empty()) return;
  stop_.store(true);
  generation_.fetch_add(1);
  generation_.notify_all();
  for (auto& w : workers_) w.join();
}

bool ThreadTeam::Claim(int part, std::uint32_t generation) {
  std::uint32_t free = generation - 1;
  return claims_[part].load(std::memory_order_relaxed) == free &&
         claims_[part].compare_exchange_strong(free, generation, std::memory_order_acq_rel);
}

void ThreadTeam::RunClaimedParts(std::uint32_t generation, int self) {
  const int parts = parts_.load(std::memory_order_relaxed);
  const auto run = [&](int part) {
    if (!Claim(part, generation)) return;
    // A claim of this generation's part: the job's pointers were published
    // before the generation and stay until every part is done.
    fn_(job_, part);
    done_.fetch_add(1, std::memory_order_release);
    if (part % size_ != self) taken_over_.store(true, std::memory_order_relaxed);
  };
  for (int part = self; part < parts; part += size_) run(part);
  // Patience only while the owners keep coming: once a part had to be taken
  // over, its owner is away (its core given to another program for a
  // while), and waiting for it job after job would cost more than the
  // moving data; the first job whose parts all run on their owners again
  // brings the patience back.
  if (take_over_.load(std::memory_order_relaxed) == TakeOver::kPatient &&
      !owners_away_.load(std::memory_order_relaxed)) {
    const auto all_claimed = [&] {
      for (int part = 0; part < parts; ++part) {
        if (claims_[part].load(std::memory_order_relaxed) != generation) return false;
      }
      return true;
    };
    SpinUntil(all_claimed, kTakeOverAfter);
  }
  for (int part = 0; part < parts; ++part) {
    if (part % size_ != self) run(part);
  }
}

void ThreadTeam::RunParts(PartFn fn, void* job, Linger linger, int parts, TakeOver take_over) {
  fn_ = fn;
  job_ = job;
  parts_.store(parts, std::memory_order_relaxed);
  linger_.store(linger, std::memory_order_relaxed);
  take_over_.store(take_over, std::memory_order_relaxed);
  done_.store(0, std::memory_order_relaxed);
  taken_over_.store(false, std::memory_order_relaxed);
  const std::uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
  // The slots beyond this job's parts are marked taken. A worker still in an
  // earlier job may read this job's part count before it learns of the new
  // generation; a slot it tries must then never look free to it, or it
  // would run a part that does not exist (and count it done, so that the
  // count of this job's parts is passed over and the caller waits forever).
  // After a job every slot holds its generation, so a worker of that job,
  // which looks for the one before, finds none free.
  for (int p = 0; p < Parts(); ++p) {
    claims_[p].store(p < parts ? generation - 1 : generation, std::memory_order_relaxed);
  }
  // Sequentially consistent with the sleepers' count: a worker that counted
  // itself before this store is woken, one that counts itself after it sees
  // the new generation and does not sleep.
  generation_.store(generation);
  if (sleepers_.load() > 0) generation_.notify_all();
  RunClaimedParts(generation, 0);
  const auto all_done = [this, parts] { return done_.load(std::memory_order_acquire) == parts; };
  // Only parts that a worker has started are left; a worker descheduled in
  // the middle of one gets the core when this thread yields.
  while (!SpinUntil(all_done, kRestAfter)) std::this_thread::yield();
  owners_away_.store(taken_over_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void ThreadTeam::Work(int self) {
  std::uint32_t seen = 0;
  for (;;) {
    const auto changed = [&] { return generation_.load(std::memory_order_acquire) != seen; };
    const Linger linger = linger_.load(std::memory_order_relaxed);
    const bool came = linger == Linger::kSpin ? SpinUntil(changed, kSpinFor)
                                              : SpinUntil(changed, kRestAfter) || YieldUntil(changed, kYieldFor);
    if (!came) {
      sleepers_.fetch_add(1);
      generation_.wait(seen);
      sleepers_.fetch_sub(1);
      continue;
    }
    seen = generation_.load(std::memory_order_acquire);
    if (stop_.load()) return;
    RunClaimedParts(seen, self);
  }
}

PartRange PartOf(std::int64_t count, int part, int parts, std::int64_t align) {
  const auto boundary = [&](int p) {
    if (p >= parts) return count;
    const std::int64_t b = (count * p / parts + align - 1) / align * align;
    return b < count ? b : count;
  };
  return {boundary(part), boundary(part + 1)};
}

int AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}
