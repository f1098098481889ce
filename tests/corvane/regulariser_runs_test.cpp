// Whole runs of corvane with dropout and label smoothing: at 0 they are the
// run without them to the byte, their masks give the same weights for any
// thread count, and what they cannot apply to is refused in one line.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::RunSplit;
using testsupport::TempDirTest;

const std::string kCorvane = CORVANE_PATH;

// 240 rows of 2 features in 3 classes, by the sign of the features' product
// and their order (no linear model separates them), from a fixed sequence.
std::string MakeRows() {
  std::string rows;
  std::uint32_t s = 2027;
  const auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return static_cast<double>(s >> 8) / 16777216.0 * 2.0 - 1.0;
  };
  char line[80];
  for (int r = 0; r < 240; ++r) {
    const double a = next(), b = next();
    const int cls = a * b > 0 ? 1 : (a > b ? 2 : 3);
    std::snprintf(line, sizeof line, "%.4f,%.4f,%d\n", a, b, cls);
    rows += line;
  }
  return rows;
}

std::string MaskTimes(const std::string& out) {
  static const std::regex timing("^(Time|Seconds taken): [0-9.]+$", std::regex::multiline);
  return std::regex_replace(out, timing, "$1: <seconds>");
}

class RegulariserRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Write("t.data", MakeRows());
  }
  // A fresh run of `command` (from the folder) and the weights it wrote.
  testsupport::Outcome Fresh(const std::string& command, std::string& weights) {
    std::filesystem::remove(Path("t.wts"));
    const auto r = RunSplit(dir_, command);
    weights = Exists("t.wts") ? Read("t.wts") : "";
    return r;
  }
};

// Both options at 0 draw no mask and keep one-hot targets: every order and
// engine gives the bytes of the run without them.
TEST_F(RegulariserRunTest, ZeroIsTheRunWithoutThem) {
  for (const char* args : {
           "t 8 2 0.05 0 1 0 16",                                                // bunches, softmax
           "--hidden 6,5 --hidden-type relu --shuffle --seed 4 t 0 2 0.05 0 1 0 8",  // deep, shuffled
           "--hidden 6,5 t 0 2 0.05 0 0 0 0",                                    // on-line, sigmoid
           "--seed 3 t 6 2 0.05 1 3 0 0",                                        // class sampling, tanh
           "t 6 2 0.8-0.1-0.5 0 1 0 16",                                         // cross-validation
       }) {
    SCOPED_TRACE(args);
    std::string plain_wts, zero_wts;
    const auto plain = Fresh(kCorvane + " " + args, plain_wts);
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    const auto zero = Fresh(kCorvane + " --dropout 0 --label-smoothing 0 " + args, zero_wts);
    ASSERT_EQ(zero.status, 0) << zero.out << zero.err;
    EXPECT_EQ(MaskTimes(zero.out), MaskTimes(plain.out));
    EXPECT_EQ(zero_wts, plain_wts);
  }
}

// The masks are drawn from each example's place, so one and two threads
// give the same weights with every engine (layers wide enough for the team
// to split them); the run says once what its average errors are.
TEST_F(RegulariserRunTest, MasksGiveTheSameWeightsForAnyThreadCount) {
  for (const char* args : {
           "--dropout 0.3 --label-smoothing 0.1 --hidden 200,160 --hidden-type relu t 0 2 0.02 0 1 0 64",
           "--dropout 0.3 --hidden 200,160 --shuffle --seed 5 t 0 2 0.02 0 1 0 0",
           "--dropout 0.2 --hidden 200,160 --hidden-type tanh --seed 2 t 0 2 0.02 0.5 1 0 0",
       }) {
    SCOPED_TRACE(args);
    std::string one_wts, two_wts, plain_wts;
    const auto one = Fresh("CORVANE_THREADS=1 " + kCorvane + " " + args, one_wts);
    ASSERT_EQ(one.status, 0) << one.out << one.err;
    const auto two = Fresh("CORVANE_THREADS=2 " + kCorvane + " " + args, two_wts);
    ASSERT_EQ(two.status, 0) << two.out << two.err;
    EXPECT_EQ(MaskTimes(two.out), MaskTimes(one.out));
    EXPECT_EQ(two_wts, one_wts);
    EXPECT_NE(one.out.find("Dropout on the hidden layers while training: "), std::string::npos) << one.out;
    // Without the options the run trains another network.
    const std::string plain_args = std::regex_replace(args, std::regex("--(dropout|label-smoothing) [0-9.]+ "), "");
    ASSERT_EQ(Fresh(kCorvane + " " + plain_args, plain_wts).status, 0);
    EXPECT_NE(plain_wts, one_wts);
  }
  std::string wts;
  const auto smoothed = Fresh(kCorvane + " --label-smoothing 0.2 t 6 1 0.05 0 1 0 16", wts);
  EXPECT_NE(smoothed.out.find("Label smoothing: 0.200000 (targets 0.866667 at the class and 0.066667 elsewhere; the "
                              "average errors are half squared errors against them)\n"),
            std::string::npos)
      << smoothed.out;
}

// Label smoothing on outputs other than softmax is a usage error (status 2,
// one line, before the data); on a loaded network of other outputs, and
// dropout on a connection list, the driver's line (status 1). Nothing is
// written.
TEST_F(RegulariserRunTest, WhatTheyCannotApplyToIsRefusedInOneLine) {
  auto r = RunSplit(dir_, kCorvane + " --label-smoothing 0.1 t 6 1 0.05 0 0 0 16");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "corvane: --label-smoothing smooths softmax targets (OutType 1); OutType 0 has other targets\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(Exists("t.wts"));

  const struct {
    const char* weights;
    const char* args;
    const char* line;
  } cases[] = {
      // A connection list of 2 inputs, one hidden neuron and 3 outputs.
      {"2\n3\n4\n6\n0\n1\n1\n2 3 0 0 1 1 2 1 3 2 4 3 \n1 1 2 2 5 4 \n1 1 3 2 5 5 \n1 1 4 2 5 6 \n"
       "0.5 -0.25 0.75 0.125 -0.5 1 \n0.1 -0.2 0.3 0.1 ",
       "--dropout 0.2 t 0 1 0.1 0 1 0 0",
       "--dropout applies to the hidden layers of a layered network; t.wts holds a connection list!\n"},
      {nullptr, "--label-smoothing 0.1 t 2 1 0.05 0 1 0 16",
       "--label-smoothing smooths softmax targets; the outputs of t.wts are of type 0!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    if (c.weights != nullptr) {
      Write("t.wts", c.weights);
    } else {
      // A layered network of sigmoid outputs, trained by a run without options.
      std::filesystem::remove(Path("t.wts"));
      ASSERT_EQ(RunSplit(dir_, kCorvane + " t 2 1 0.05 0 0 0 16").status, 0);
    }
    const std::string wts = Read("t.wts");
    r = RunSplit(dir_, kCorvane + " " + c.args);
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.out.size(), std::string(c.line).size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - std::string(c.line).size()), c.line) << r.out;
    EXPECT_EQ(Read("t.wts"), wts);
  }
}

}  // namespace
