// Every setting of CORVANE_THREADS and OPENBLAS_NUM_THREADS gives the same
// bits: the products are cut by their shapes and the library keeps to the
// calling thread, so neither count reaches a sum. The networks are wide
// enough that every product is cut into parts, ragged last ones included.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "tests/support/run_program.h"

namespace {

using testsupport::RunSplit;
using testsupport::TempDirTest;

const std::string kApply = APPLY_PATH;
const std::string kCorvane = CORVANE_PATH;

// 700 rows of 6 features in 5 classes, a little apart.
std::string Rows() {
  std::ostringstream s;
  std::uint32_t state = 777;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / (1 << 24) - 0.5;
  };
  for (int r = 0; r < 700; ++r) {
    const int c = r * 3 % 5;
    for (int f = 0; f < 6; ++f) s << (f == c ? 1.0 : 0.0) + next() << ",";
    s << c + 1 << "\n";
  }
  return s.str();
}

std::string Environment(int threads, int blas) {
  return "CORVANE_THREADS=" + std::to_string(threads) + " OPENBLAS_NUM_THREADS=" + std::to_string(blas) + " ";
}

class ThreadSettingsTest : public TempDirTest {};

// Shallow (300 hidden) and deep (300, 260, 270), each in plain bunches (the
// deep one under cross-validation, so its validation passes too), shuffled
// and with momentum; bunches of 300 rows cut the products along the rows too.
TEST_F(ThreadSettingsTest, TrainingGivesTheSameFilesForEveryThreadSetting) {
  Write("t.data", Rows());
  const char* runs[] = {
      "t 300 2 0.05 0 1 2 64",
      "--shuffle --seed 4 t 300 2 0.05 0 1 2 300",
      "--momentum 0.6 t 300 2 0.02 0 1 2 64",
      "--hidden 300,260,270 t 0 2 0.9-0.05-0.5 0 1 2 300",
      "--hidden 300,260,270 --shuffle --seed 4 t 0 2 0.05 0 1 2 64",
      "--hidden 300,260,270 --momentum 0.6 t 0 2 0.02 0 1 2 64",
  };
  for (const char* run : runs) {
    std::string first;
    for (int threads = 1; threads <= 4; ++threads) {
      for (int blas = 1; blas <= 4; ++blas) {
        std::filesystem::remove(dir_ / "t.wts");
        auto r = RunSplit(dir_, Environment(threads, blas) + kCorvane + " --restart " + run);
        ASSERT_EQ(r.status, 0) << run << "\n" << r.out << r.err;
        const std::string files = Read("t.wts") + Read("t.fre");
        if (first.empty()) first = files;
        EXPECT_EQ(files, first) << run << " with " << Environment(threads, blas);
      }
    }
  }
}

TEST_F(ThreadSettingsTest, ApplyGivesTheSameOutputsForEveryThreadSetting) {
  Write("t.data", Rows());
  ASSERT_EQ(RunSplit(dir_, kCorvane + " --hidden 300,260,270 t 0 1 0.05 0 1 2 64").status, 0);
  std::string first;
  for (int threads = 1; threads <= 4; ++threads) {
    for (int blas = 1; blas <= 4; ++blas) {
      auto r = RunSplit(dir_, Environment(threads, blas) + kApply + " --out o.csv --bunch-size 300 t.wts t.data");
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string outputs = r.out + Read("o.csv");
      if (first.empty()) first = outputs;
      EXPECT_EQ(outputs, first) << Environment(threads, blas);
    }
  }
}

}  // namespace
