// Whole runs of the sampling orders with the clock fixed: the same run twice
// gives the same output and the same weights file, byte for byte; and every
// order gives the same weights file with one thread as with two.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "trainer/driver.h"
#include "trainer/sampling.h"

namespace {

using testsupport::TempDirTest;

std::time_t FixedClock() { return 1767225600; }

const std::string kSmallData =
    "0.10,0.90,1\n0.20,0.80,1\n0.90,0.10,2\n0.80,0.30,2\n0.50,0.50,3\n0.45,0.55,3\n"
    "0.15,0.85,1\n0.85,0.20,2\n0.55,0.45,3\n0.05,0.95,1\n0.95,0.05,2\n0.50,0.60,3\n";

// `rows` rows of 16 features and a class number from 1 to 6: with 4
// neighbours and 150 hidden neurons, big enough that two threads split the
// hidden layer of the one-example step and the rows of a bunch of 32.
std::string WideData(int rows) {
  std::string text;
  std::uint32_t s = 99;
  for (int r = 0; r < rows; ++r) {
    for (int f = 0; f < 16; ++f) {
      s = s * 1664525u + 1013904223u;
      text += std::to_string(static_cast<int>(s >> 22) - 512) + ".25,";
    }
    text += std::to_string(r * 5 % 6 + 1) + "\n";
  }
  return text;
}

// Runs `body` with CORVANE_THREADS set to `threads`, then unsets it.
template <typename Body>
void WithThreads(const char* threads, Body body) {
  ::setenv("CORVANE_THREADS", threads, 1);
  body();
  ::unsetenv("CORVANE_THREADS");
}

class SamplingRunTest : public TempDirTest {
 protected:
  // Runs corvane in-process on a fresh copy of the data in `sub`; returns
  // its standard output, and the weights file in `weights`.
  std::string Run(const std::string& sub, const std::vector<std::string>& args, std::string& weights,
                  const std::string& data = kSmallData, const std::vector<std::string>& options = {}) {
    std::filesystem::create_directories(dir_ / sub);
    Write(sub + "/t.data", data);
    std::vector<std::string> argv_text{"corvane"};
    argv_text.insert(argv_text.end(), options.begin(), options.end());
    argv_text.push_back(Path(sub + "/t"));
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    ::testing::internal::CaptureStdout();
    CorvaneRun run;
    run.Sampling.Clock = clock_;
    int status = RunCorvane(static_cast<int>(argv.size()), argv.data(), run);
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << out;
    weights = Read(sub + "/t.wts");
    return out;
  }

  SeedClock clock_ = FixedClock;
};

TEST_F(SamplingRunTest, SameClockSameRun) {
  const struct {
    const char* iterations;
    const char* rates;
  } schedules[] = {{"3", "0.3"}, {"2", "0.75-0.5-0.5"}};
  for (const char* order : {"1", "0.5", "-0.5"}) {
    for (const auto& schedule : schedules) {
      const std::vector<std::string> args{"4", schedule.iterations, schedule.rates, order, "1", "1", "4"};
      std::string weights_a, weights_b;
      std::string out_a = Run("a", args, weights_a);
      std::string out_b = Run("b", args, weights_b);
      EXPECT_EQ(out_a, out_b) << order << " " << schedule.rates;
      EXPECT_EQ(weights_a, weights_b) << order << " " << schedule.rates;
      EXPECT_NE(out_a.find("Average error after iteration 2: "), std::string::npos) << out_a;
      // The note follows a positive factor only: a negative one samples
      // frequency-balanced without it.
      EXPECT_EQ(out_a.find("THIS SAMPLING METHOD CANNOT USE BLAS SPEEDUP!\n") != std::string::npos, order[0] != '-')
          << out_a;
      std::filesystem::remove_all(dir_ / "a");
      std::filesystem::remove_all(dir_ / "b");
    }
  }
}

// The threads split the work but no value's arithmetic: every order and
// output type trains to the same weights file with one thread and with two.
TEST_F(SamplingRunTest, TwoThreadsTrainTheWeightsOfOne) {
  const std::string data = WideData(300);
  for (const char* order : {"0", "1", "0.5"}) {
    for (const char* bunch : {"0", "32"}) {
      if (std::string(order) != "0" && std::string(bunch) != "0") continue;  // the sampling orders ignore it
      for (const char* out_type : {"0", "1", "2", "3", "4"}) {
        const std::vector<std::string> args{"150", "2", "0.02", order, out_type, "4", bunch};
        std::string one, two;
        WithThreads("1", [&] { Run("one", args, one, data); });
        WithThreads("2", [&] { Run("two", args, two, data); });
        EXPECT_FALSE(one.empty());
        EXPECT_EQ(one, two) << "order " << order << " bunch " << bunch << " output type " << out_type;
        std::filesystem::remove_all(dir_ / "one");
        std::filesystem::remove_all(dir_ / "two");
      }
    }
  }
}

// With --seed the sampling orders draw from the seed instead of the clock:
// the same seed under another clock is the same run, another seed another.
TEST_F(SamplingRunTest, ASeedStandsInForTheClock) {
  for (const char* order : {"1", "0.5"}) {
    SCOPED_TRACE(order);
    const std::vector<std::string> args{"4", "3", "0.3", order, "1", "1", "4"};
    std::string weights[3];
    const char* const kFolders[] = {"a", "b", "c"};
    const struct {
      const char* seed;
      SeedClock clock;
    } runs[] = {{"5", FixedClock}, {"5", [] { return std::time_t{12345}; }}, {"6", FixedClock}};
    for (int i = 0; i < 3; ++i) {
      clock_ = runs[i].clock;
      Run(kFolders[i], args, weights[i], kSmallData, {"--seed", runs[i].seed});
    }
    EXPECT_EQ(weights[1], weights[0]);
    EXPECT_NE(weights[2], weights[0]);
    for (const char* folder : kFolders) std::filesystem::remove_all(dir_ / folder);
  }
}

}  // namespace
