// corvane-apply holds its rows against the record of what the network was
// trained on, found beside the weights file: another feature count is
// refused whatever the input (data file, HTK files, Kaldi table) before
// anything is written; rows far from the training rows' scale, after the
// norms, are classified with one warning.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/htk/param_file_bytes.h"
#include "tests/support/kaldi_tables.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::RunSplit;
using testsupport::TempDirTest;

const std::string kApply = APPLY_PATH;
const std::string kCorvane = CORVANE_PATH;

// 60 labelled rows of `features` values spread about `scale` around `shift`.
std::vector<float> Values(int features, double scale, double shift) {
  std::vector<float> values;
  std::uint32_t s = 11;
  for (int i = 0; i < 60 * features; ++i) {
    s = s * 1664525u + 1013904223u;
    const double u = static_cast<double>((s >> 8) % 2000) / 1000.0 - 1.0;
    values.push_back(static_cast<float>(shift + scale * 1.7 * u));
  }
  return values;
}

std::string Rows(int features, double scale, double shift) {
  const std::vector<float> values = Values(features, scale, shift);
  std::string text;
  for (int r = 0; r < 60; ++r) {
    for (int f = 0; f < features; ++f) text += std::to_string(values[r * features + f]) + ",";
    text += std::to_string(r % 3 + 1) + "\n";
  }
  return text;
}

class InputRecordRunsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A network of 3 features and one neighbour each side: 9 inputs, which
    // rows of 9 features without neighbours would fit as well.
    Write("t.data", Rows(3, 1, 0));
    ASSERT_EQ(RunSplit(dir_, kCorvane + " t 4 2 0.05 0 1 1 8").status, 0);
    ASSERT_TRUE(Exists("t.wts.input"));
    Write("norms", "3\n50\n50\n50\n20\n20\n20\n");
  }
};

TEST_F(InputRecordRunsTest, RowsOfAnotherFeatureCountAreRefusedForEveryInput) {
  Write("nine.data", Rows(9, 1, 0));
  const std::vector<float> frames = Values(9, 1, 0);
  Write("nine.mfc", ParamFileBytes({60, 100000, 36, 9}, frames, false));
  Write("list", "nine.mfc\n");
  testsupport::WriteKaldiTable("ark:" + (dir_ / "nine.ark").string(), {testsupport::Matrix("u1", 60, frames)});
  std::filesystem::create_directories(dir_ / "out");
  const struct {
    const char* args;
    const char* rows;
  } cases[] = {
      {"--out o.txt t.wts nine.data", "nine.data"},
      {"--htk list --out-dir out --out o.txt t.wts", "nine.mfc"},
      {"--kaldi-in ark:nine.ark --kaldi-out ark:o.ark t.wts", "utterance u1 of ark:nine.ark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = RunSplit(dir_, kApply + " " + c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "corvane-apply: " + std::string(c.rows) +
                         " has 9 features per row; the network of t.wts was trained on 3\n");
    EXPECT_FALSE(Exists("o.txt") || Exists("o.ark"));
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "out"));
  }
  // Without the record the network is applied as it always was.
  std::filesystem::remove(dir_ / "t.wts.input");
  const auto unchecked = RunSplit(dir_, kApply + " t.wts nine.data");
  EXPECT_EQ(unchecked.status, 0) << unchecked.err;
  EXPECT_EQ(unchecked.err, "");
}

TEST_F(InputRecordRunsTest, RowsFarFromTheTrainingScaleAreWarnedOf) {
  Write("normalised.data", Rows(3, 1.1, 0.1));
  Write("raw.data", Rows(3, 20, 50));
  const struct {
    const char* name;
    const char* args;
    bool warned;
  } cases[] = {
      {"rows as trained", "t.wts normalised.data", false},
      {"raw rows with their norms", "--norms norms t.wts raw.data", false},
      {"raw rows without norms", "t.wts raw.data", true},
      {"normalised rows normalised again", "--norms norms t.wts normalised.data", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = RunSplit(dir_, kApply + " " + c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Frame error: "), std::string::npos) << r.out;
    if (!c.warned) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(r.err.rfind("corvane-apply: warning: feature ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // Utterances are warned of once, over all their frames.
  testsupport::WriteKaldiTable("ark:" + (dir_ / "raw.ark").string(), {testsupport::Matrix("u1", 60, Values(3, 20, 50)),
                                               testsupport::Matrix("u2", 60, Values(3, 21, 49))});
  const auto table = RunSplit(dir_, kApply + " --kaldi-in ark:raw.ark --kaldi-out ark:o.ark t.wts");
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.err.rfind("corvane-apply: warning: feature ", 0), 0u) << table.err;
  EXPECT_NE(table.err.find(" of the table ark:raw.ark has mean "), std::string::npos) << table.err;
  EXPECT_EQ(std::count(table.err.begin(), table.err.end(), '\n'), 1) << table.err;
}

}  // namespace
