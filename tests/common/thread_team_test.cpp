// The team runs every part of every job exactly once, the split covers a
// range without gaps or overlaps, and the thread count comes from the
// environment or the process's cores.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/thread_team.h"

namespace {

TEST(ThreadTeam, RunsEveryPartOnceForEveryJob) {
  // More threads than the machine's cores: parts a slow worker has not
  // claimed are taken by the caller.
  for (int threads : {1, 2, 5}) {
    ThreadTeam team(threads);
    std::vector<std::atomic<int>> counts(threads);
    constexpr int kJobs = 2000;
    for (int job = 0; job < kJobs; ++job) {
      team.Run([&](int part) { counts[part].fetch_add(1); }, job % 2 == 0 ? Linger::kSpin : Linger::kRest);
    }
    for (int p = 0; p < threads; ++p) EXPECT_EQ(counts[p].load(), kJobs) << threads << " threads, part " << p;
  }
}

TEST(ThreadTeam, PartsCoverTheRangeOnAlignedBoundaries) {
  const struct {
    std::int64_t count;
    int parts;
    std::int64_t align;
  } cases[] = {{1024, 2, 16}, {61, 2, 16}, {45, 3, 16}, {7, 2, 16}, {0, 2, 8}, {256, 3, 8}, {5, 4, 1}};
  for (const auto& c : cases) {
    std::int64_t next = 0;
    for (int p = 0; p < c.parts; ++p) {
      const PartRange r = PartOf(c.count, p, c.parts, c.align);
      EXPECT_EQ(r.begin, next) << c.count << " / " << c.parts << " part " << p;
      EXPECT_LE(r.begin, r.end);
      if (r.end < c.count) {
        EXPECT_EQ(r.end % c.align, 0) << c.count << " / " << c.parts << " part " << p;
      }
      next = r.end;
    }
    EXPECT_EQ(next, c.count) << c.count << " / " << c.parts;
  }
}

TEST(ThreadTeam, ThreadCountFromTheEnvironment) {
  const struct {
    const char* value;
    int threads;  // 0: refused
  } cases[] = {{"1", 1}, {"2", 2}, {"256", 256}, {"0", 0}, {"-1", 0}, {"257", 0}, {"x", 0}, {"3 ", 0}, {"2.5", 0}};
  for (const auto& c : cases) {
    std::string bad;
    EXPECT_EQ(TeamThreadsFromEnvironment(c.value, bad), c.threads) << c.value;
    EXPECT_EQ(bad, c.threads == 0 ? c.value : "") << c.value;
  }
  std::string bad;
  EXPECT_EQ(TeamThreadsFromEnvironment(nullptr, bad), AvailableCores());
  EXPECT_EQ(TeamThreadsFromEnvironment("", bad), AvailableCores());
  EXPECT_GE(AvailableCores(), 1);
}

}  // namespace
