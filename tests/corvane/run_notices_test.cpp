// What a run of corvane tells on standard error beside its own lines: which
// epoch cross-validation kept, that an existing weights file is trained
// further although the arguments describe another network, and what an
// incompatible weights file differs in. Standard output keeps its lines.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/run_program.h"

namespace {

using testsupport::RunSplit;
using testsupport::TempDirTest;

const std::string kCorvane = CORVANE_PATH;

// 40 rows, 2 features, 3 classes, the classes overlapping so that the
// validation error moves from epoch to epoch.
std::string MakeData() {
  std::string text;
  std::uint32_t s = 99;
  for (int r = 0; r < 40; ++r) {
    const int c = r % 3 + 1;
    for (int f = 0; f < 2; ++f) {
      s = s * 1664525u + 1013904223u;
      text += std::to_string(c * (f + 1) % 3) + "." + std::to_string((s >> 16) % 1000) + ",";
    }
    text += std::to_string(c) + "\n";
  }
  return text;
}

// Lines of `text` that start with `start`, joined.
std::string LinesStartingWith(const std::string& text, const std::string& start) {
  std::string found;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    if (line.rfind(start, 0) == 0) found += line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return found;
}

class RunNoticesTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Write("t.data", MakeData());
  }
};

// The kept epoch is the first of the lowest validation errors printed; its
// error is printed as that line prints it. A fixed schedule keeps its last
// epoch and says nothing.
TEST_F(RunNoticesTest, CrossValidationNamesTheKeptEpoch) {
  const auto r = RunSplit(dir_, kCorvane + " t 4 3 0.75-0.5-0.5 0 1 1 8");
  ASSERT_EQ(r.status, 0) << r.out;
  static const std::regex validation("^Classification error on validation set: ([0-9.]+)$", std::regex::multiline);
  int epoch = 0, kept = 0;
  double best = 2;
  std::string kept_text;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), validation), end; it != end; ++it) {
    ++epoch;
    if (std::stod((*it)[1]) < best) {
      best = std::stod((*it)[1]);
      kept = epoch;
      kept_text = (*it)[1];
    }
  }
  ASSERT_GT(epoch, 1);
  EXPECT_EQ(LinesStartingWith(r.err, "Kept epoch"),
            "Kept epoch " + std::to_string(kept) + " of " + std::to_string(epoch) +
                ": classification error on validation set " + kept_text + " (in t.wts)\n");

  std::filesystem::remove(dir_ / "t.wts");
  const auto fixed = RunSplit(dir_, kCorvane + " t 4 3 0.1 0 1 1 8");
  ASSERT_EQ(fixed.status, 0) << fixed.out;
  EXPECT_EQ(LinesStartingWith(fixed.err, "Kept epoch"), "");
}

// NumHidden and OutType do not reshape a network read from STEM.wts; the
// run says which of them the file's network does not follow, and trains
// it further all the same.
TEST_F(RunNoticesTest, AContinuedNetworkThatDiffersFromTheArgumentsIsNamed) {
  const struct {
    const char* args;
    const char* warning;  // empty: none
  } cases[] = {
      {"t 4 1 0.1 0 1 1 8", ""},
      {"t 6 1 0.1 0 1 1 8", "hidden layers 4, not NumHidden 6. "},
      {"t 4 1 0.1 0 0 1 8", "OutType 1 (softmax), not 0 (sigmoid). "},
      {"t 7 1 0.1 0 3 1 8", "hidden layers 4, not NumHidden 7; OutType 1 (softmax), not 3 (tanh). "},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir_ / "t.wts");
    ASSERT_EQ(RunSplit(dir_, kCorvane + " t 4 1 0.1 0 1 1 8").status, 0);
    const auto r = RunSplit(dir_, kCorvane + " " + c.args);
    EXPECT_EQ(r.status, 0) << c.args;
    EXPECT_NE(r.out.find("Loading ANN from weightsfile with size of 6 4 3\nOutput layer: Softmax\n"),
              std::string::npos)
        << r.out;
    const std::string warning = LinesStartingWith(r.err, "warning:");
    if (*c.warning == '\0') {
      EXPECT_EQ(warning, "") << c.args;
    } else {
      EXPECT_EQ(warning, std::string("warning: t.wts exists, so its network is trained further, not a new one of the "
                                     "arguments: ") +
                             c.warning + "Remove t.wts (or give another stem) to train a new network\n")
          << c.args;
    }
  }
}

// The fixed message stays the last line of standard output; standard error
// says which size differs, in the data's terms.
TEST_F(RunNoticesTest, AnIncompatibleWeightsFileSaysWhatDiffers) {
  const struct {
    const char* made;  // the run that writes t.wts, on its own data
    const char* data;
    const char* args;
    const char* err;
  } cases[] = {
      {"t 4 1 0.1 0 1 2 8", nullptr, "t 4 1 0.1 0 1 1 8",
       "corvane: t.wts has 10 inputs, but the window of t.data needs 6 = (2 x Neighbors 1 + 1) x 2 features; Neighbors 2 "
       "would fit it\n"},
      {"t 4 1 0.1 0 1 1 8", "0.1,0.2,0.3,1\n0.3,0.2,0.1,2\n0.5,0.5,0.5,3\n", "t 4 1 0.1 0 1 0 8",
       "corvane: t.wts has 6 inputs, but the window of t.data needs 3 = (2 x Neighbors 0 + 1) x 3 features\n"},
      {"t 4 1 0.1 0 1 0 8", "0.1,0.2,1\n0.3,0.2,2\n0.5,0.5,3\n0.7,0.1,4\n", "t 4 1 0.1 0 1 0 8",
       "corvane: t.wts has 3 outputs, but t.data has 4 classes: every class needs an output\n"},
      {"t 4 1 0.1 0 1 1 8", "0.1,0.2,0.3,1\n0.3,0.2,0.1,2\n0.5,0.5,0.5,3\n0.7,0.1,0.2,4\n", "t 4 1 0.1 0 1 0 8",
       "corvane: t.wts has 6 inputs, but the window of t.data needs 3 = (2 x Neighbors 0 + 1) x 3 features\n"
       "corvane: t.wts has 3 outputs, but t.data has 4 classes: every class needs an output\n"},
  };
  for (const auto& c : cases) {
    Write("t.data", MakeData());
    std::filesystem::remove(dir_ / "t.wts");
    ASSERT_EQ(RunSplit(dir_, kCorvane + " " + c.made).status, 0);
    if (c.data) Write("t.data", c.data);
    const std::string wts = Read("t.wts");
    const auto r = RunSplit(dir_, kCorvane + " " + c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    const std::string fixed = "Incompatible datafile and weightsfile!!\n";
    ASSERT_GE(r.out.size(), fixed.size());
    EXPECT_EQ(r.out.substr(r.out.size() - fixed.size()), fixed);
    EXPECT_EQ(LinesStartingWith(r.err, "corvane:"), c.err) << c.args;
    EXPECT_EQ(Read("t.wts"), wts);
  }
}

}  // namespace
