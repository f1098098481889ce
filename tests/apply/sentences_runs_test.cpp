// Windows clamped at each sentence's ends: plessik's sentence file, read by
// corvane-apply over the data file, gives every utterance's rows the
// outputs that corvane-apply --htk gives the utterance's own parameter file.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "tests/htk/param_file_bytes.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::RunSplit;
using testsupport::TempDirTest;

const std::string kApply = APPLY_PATH;
const std::string kPlessik = PLESSIK_PATH;

std::vector<std::vector<float>> ReadFloatRows(const std::string& text) {
  std::vector<std::vector<float>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<float> row;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) row.push_back(std::strtof(field.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

// The frames of an HTK file of outputs (little-endian, as its input).
std::vector<std::vector<float>> HtkFrames(const std::string& bytes, int outputs) {
  std::vector<std::vector<float>> frames;
  for (std::size_t at = 12; at + 4 * outputs <= bytes.size(); at += 4 * outputs) {
    std::vector<float> frame(outputs);
    std::memcpy(frame.data(), bytes.data() + at, 4 * outputs);
    frames.push_back(frame);
  }
  return frames;
}

struct Utterance {
  const char* Name;
  int Frames;
  // Its label file, in 100 ns units of a 10 ms frame period.
  const char* Labels;
  // Whether its labels cover every frame from frame 0, so that its rows are
  // the utterance's frames.
  bool Whole;
};

class ApplySentencesTest : public TempDirTest {};

TEST_F(ApplySentencesTest, RowsOfEachSentenceGetTheOutputsOfTheirUtterance) {
  // Two features, two rows on each side (10 inputs), softmax over 2.
  const Utterance utterances[] = {
      {"u1", 7, "0 300000 a\n300000 700000 b\n", true},
      {"u2", 5, "0 200000 b\n200000 500000 a\n", true},
      {"u3", 2, "0 200000 a\n", true},  // shorter than a window
      {"u4", 4, "0 400000 x\n", true},  // a phone not listed: no rows, a count of 0
      {"u5", 6, "100000 600000 b\n", false},
      {"u6", 3, "0 300000 b\n", true},
  };
  std::string list, htk_list;
  for (const Utterance& u : utterances) {
    std::vector<float> values;
    for (int f = 0; f < u.Frames; ++f) {
      values.push_back(static_cast<float>(f * f % 7) - 2.5f + static_cast<float>(u.Frames));
      values.push_back(0.25f * static_cast<float>(f) - static_cast<float>(u.Name[1] - '0'));
    }
    std::filesystem::create_directories(dir_ / "mfc");
    std::filesystem::create_directories(dir_ / "lab");
    Write(std::string("mfc/") + u.Name + ".mfc",
          ParamFileBytes({u.Frames, 100000, 8, 6}, values, false));
    Write(std::string("lab/") + u.Name + ".lab", u.Labels);
    list += std::string("lab/") + u.Name + "\n";
    htk_list += std::string("mfc/") + u.Name + ".mfc\n";
  }
  Write("list", list);
  Write("htk.list", htk_list);
  Write("phones", "a b\n");
  std::ostringstream net;
  net << "10\n2\n2\n21\n2\n1\n1\n";
  for (int k = 0; k < 20; ++k) net << (k % 3 - 1) * 0.3 + k * 0.01 << " ";
  net << "1\n0.1 -0.1\n";
  Write("n.wts", net.str());

  auto converted = RunSplit(dir_, kPlessik + " --sentences t.sent list mfc t.data phones c 0 0");
  ASSERT_EQ(converted.status, 0) << converted.out;
  EXPECT_EQ(Read("t.sent"), "7\n5\n2\n0\n5\n3\n");
  std::filesystem::create_directories(dir_ / "out");
  auto htk = RunSplit(dir_, kApply + " --htk htk.list --out-dir out n.wts");
  ASSERT_EQ(htk.status, 0) << htk.err;
  auto rows = RunSplit(dir_, kApply + " --sentences t.sent --out s.csv n.wts t.data");
  ASSERT_EQ(rows.status, 0) << rows.err;
  auto file_ends = RunSplit(dir_, kApply + " --out f.csv n.wts t.data");
  ASSERT_EQ(file_ends.status, 0) << file_ends.err;

  const auto clamped = ReadFloatRows(Read("s.csv"));
  const auto unclamped = ReadFloatRows(Read("f.csv"));
  ASSERT_EQ(clamped.size(), 22u);
  std::size_t row = 0;
  int differing = 0;
  for (const Utterance& u : utterances) {
    SCOPED_TRACE(u.Name);
    const auto frames = HtkFrames(Read(std::string("out/") + u.Name + ".mfc"), 2);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(u.Frames));
    const std::size_t count = std::string(u.Name) == "u4" ? 0 : std::string(u.Name) == "u5" ? 5 : frames.size();
    for (std::size_t f = 0; f < count; ++f, ++row) {
      if (u.Whole) EXPECT_EQ(clamped[row], frames[f]) << "frame " << f;
      differing += clamped[row] != unclamped[row];
    }
  }
  // The file's ends alone give other outputs near the sentences' ends.
  EXPECT_GT(differing, 0);
}

TEST_F(ApplySentencesTest, ASentenceFileThatDoesNotFitIsRefusedWithOneLine) {
  Write("n.wts", "2\n2\n2\n5\n2\n1\n1\n1 0 0 1 1\n0 0\n");
  Write("t.data", "1,2,1\n3,4,2\n5,6,1\n");
  const struct {
    const char* counts;
    const char* message;
  } cases[] = {
      {"2\n2\n", "The sentence file s counts 4 rows by line 2, more than the 3 of the data file"},
      {"1\n1\n", "The sentence file s counts 2 rows in 2 sentences, the data file holds 3"},
      {"", "The sentence file s counts 0 rows in 0 sentences, the data file holds 3"},
      {"1\n-2\n", "Line 2 of the sentence file s is not a row count: \"-2\""},
      {"1\ntwo\n", "Line 2 of the sentence file s is not a row count: \"two\""},
      {"3\n\n", "Line 2 of the sentence file s is not a row count: \"\""},
      {"1.5\n1.5\n", "Line 1 of the sentence file s is not a row count: \"1.5\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counts);
    Write("s", c.counts);
    auto r = RunSplit(dir_, kApply + " --sentences s --out o.csv n.wts t.data");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("corvane-apply: ") + c.message + "\n");
    EXPECT_FALSE(Exists("o.csv"));
  }
  auto missing = RunSplit(dir_, kApply + " --sentences none --out o.csv n.wts t.data");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "corvane-apply: Cannot open the sentence file none\n");
  Write("s", "3\n");
  EXPECT_EQ(RunSplit(dir_, kApply + " --sentences s --htk l --out-dir o n.wts").status, 2);
  EXPECT_EQ(RunSplit(dir_, kApply + " --sentences s --out s n.wts t.data").status, 2);
}

}  // namespace
