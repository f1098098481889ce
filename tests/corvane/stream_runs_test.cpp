// Whole runs of corvane with a memory budget (--memory): a budget that holds
// every row gives the run without it, byte for byte; a smaller one streams
// the rows and gives the same files for one seed whatever the thread count;
// a budget whose buffers cannot hold a bunch is refused with one line.
// (Resuming a streamed run: checkpoint_runs_test.)

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/run_program.h"

namespace {

using testsupport::RunSplit;
using testsupport::TempDirTest;

const std::string kCorvane = CORVANE_PATH;

// 700 rows of 6 features in 3 classes, in sentences of 50 rows; held, they
// take (700 + 2 x 2) x 6 x 4 + 700 x 4 = 19696 bytes with two neighbours.
std::string MakeData() {
  std::string text;
  std::uint32_t s = 99;
  for (int r = 0; r < 700; ++r) {
    const int c = (r / 3 + r % 5) % 3 + 1;
    for (int f = 0; f < 6; ++f) {
      s = s * 1664525u + 1013904223u;
      text += std::to_string((static_cast<int>(s >> 24) - 128) / 64.0 + c * (f % 3)).substr(0, 7) + ",";
    }
    text += std::to_string(c) + "\n";
  }
  return text;
}

std::string MaskTimes(const std::string& out) {
  static const std::regex timing("^(Time|Seconds taken): [0-9.]+$", std::regex::multiline);
  return std::regex_replace(out, timing, "$1: <seconds>");
}

class StreamRunTest : public TempDirTest {
 protected:
  std::filesystem::path Folder(const std::string& name) {
    std::filesystem::create_directories(dir_ / name);
    Write(name + "/t.data", data_);
    std::string sentences;
    for (int k = 0; k < 14; ++k) sentences += "50\n";
    Write(name + "/t.sent", sentences);
    return dir_ / name;
  }
  testsupport::Outcome Corvane(const std::filesystem::path& folder, const std::string& args, int threads = 2) {
    return RunSplit(folder, "CORVANE_THREADS=" + std::to_string(threads) + " " + kCorvane + " " + args);
  }
  std::string ReadIn(const std::filesystem::path& folder, const std::string& name) {
    return Read((folder.lexically_relative(dir_) / name).string());
  }
  std::string data_ = MakeData();
};

const char* const kRuns[] = {
    "--hidden 12 --seed 4 --shuffle --momentum 0.5 t 0 3 0.8-0.1-0.5 0 1 2 16",
    "--sentences t.sent --seed 2 t 9 2 0.05 0 1 2 32",
    "--schedule cosine --train-fraction 0.8 --dropout 0.1 --seed 5 t 9 3 0.05 0 1 2 16",
};

TEST_F(StreamRunTest, ABudgetThatHoldsEveryRowGivesTheRunWithoutIt) {
  int n = 0;
  for (const char* args : kRuns) {
    SCOPED_TRACE(args);
    const auto held = Folder("held" + std::to_string(n));
    const auto budget = Folder("budget" + std::to_string(n++));
    const auto a = Corvane(held, args);
    const auto b = Corvane(budget, std::string("--memory 19696 ") + args);
    ASSERT_EQ(a.status, 0) << a.out << a.err;
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(MaskTimes(b.out), MaskTimes(a.out));
    for (const char* file : {"t.wts", "t.fre", "t.wts.input"}) {
      EXPECT_EQ(ReadIn(budget, file), ReadIn(held, file)) << file;
    }
  }
}

// A budget of a third of the rows streams them: the same files for one seed
// on one thread and on three, and other weights than the held run's (the
// blocks come in another order), but the same lines before the epochs.
TEST_F(StreamRunTest, ASmallBudgetStreamsTheSameRunOnAnyThreadCount) {
  int n = 0;
  for (const char* args : kRuns) {
    SCOPED_TRACE(args);
    const auto held = Folder("held" + std::to_string(n));
    const auto one = Folder("one" + std::to_string(n));
    const auto three = Folder("three" + std::to_string(n++));
    const std::string streamed = std::string("--memory 6K ") + args;
    const auto a = Corvane(held, args);
    const auto b = Corvane(one, streamed, 1);
    const auto c = Corvane(three, streamed, 3);
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_EQ(MaskTimes(c.out), MaskTimes(b.out));
    for (const char* file : {"t.wts", "t.fre", "t.wts.input"}) {
      EXPECT_EQ(ReadIn(three, file), ReadIn(one, file)) << file;
    }
    EXPECT_NE(ReadIn(one, "t.wts"), ReadIn(held, "t.wts"));
    // The counts, the classes and the scale are the whole file's.
    EXPECT_EQ(ReadIn(one, "t.fre"), ReadIn(held, "t.fre"));
    EXPECT_EQ(ReadIn(one, "t.wts.input"), ReadIn(held, "t.wts.input"));
    const auto before_epochs = [](const std::string& out) { return out.substr(0, out.find("Seconds taken")); };
    EXPECT_EQ(before_epochs(b.out), before_epochs(a.out));
  }
}

// Each buffer must hold one bunch of 16 rows with 2 x 2 rows of context:
// (16 + 4) x 6 x 4 + 16 x 32 = 992 bytes, so the budget takes 1984 at least.
TEST_F(StreamRunTest, ABudgetBelowABunchPerBufferIsRefusedWithOneLine) {
  const auto dir = Folder("small");
  const auto refused = Corvane(dir, "--memory 1983 t 0 3 0.05 0 1 2 16");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "corvane: --memory 1983 holds no bunch: each of its two buffers (half of it) must hold 16 rows with 4 "
            "rows of context, 992 bytes, so it takes at least 1984\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "t.wts"));
  EXPECT_EQ(Corvane(dir, "--memory 1984 t 5 1 0.05 0 1 2 16").status, 0);
  const auto online = Corvane(dir, "--memory 1G t 5 1 0.05 0 1 2 0");
  EXPECT_EQ(online.status, 2);
  EXPECT_NE(online.err.find("BunchSize must be above 0"), std::string::npos) << online.err;
}

}  // namespace
