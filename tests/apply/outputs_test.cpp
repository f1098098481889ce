#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "apply/frame_scores.h"
#include "apply/outputs.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDirTest;

class PriorsTest : public TempDirTest {};

TEST_F(PriorsTest, LogPriorsFromTheCountsWithAnUnseenClassCountedOnce) {
  Write("t.fre", "3\n6\n0\n2\n8\n");
  std::vector<float> priors;
  const Status read = ReadLogPriors(Path("t.fre"), 3, priors);
  ASSERT_TRUE(read.ok()) << read.Reason;
  EXPECT_EQ(priors, (std::vector<float>{std::log(0.75f), static_cast<float>(std::log(1.0 / 8)),
                                        static_cast<float>(std::log(2.0 / 8))}));
}

TEST_F(PriorsTest, RefusesMalformedFilesAndAnotherClassCount) {
  const struct {
    const char* text;
    StatusCode code;
    const char* reason;
  } cases[] = {
      {"2\n1\n1\n2\n", StatusCode::kIncompatible, "Priors file %s holds 2 classes, the network has 3 outputs"},
      {"3\n1\n1\n2\n", StatusCode::kBadFormat,
       "Wrong priors file %s: it announces 3 classes and holds 4 lines instead of 5"},
      {"9223372036854775807\n1\n", StatusCode::kBadFormat,
       "Wrong priors file %s: it announces 9223372036854775807 classes and holds 2 lines instead of "
       "9223372036854775809"},
      {"3\n1\n1\n1\n4\n", StatusCode::kBadValue, "Wrong priors file %s: its counts add up to 3, its last line says 4"},
      {"3\n1\nx\n1\n3\n", StatusCode::kBadFormat,
       "Wrong priors file %s at line 3: a class-frequency file holds one count per line"},
      {"3\n1\n-1\n1\n1\n", StatusCode::kBadFormat,
       "Wrong priors file %s at line 3: a class-frequency file holds one count per line"},
      {"", StatusCode::kNoRows, "Cannot read the priors file %s"},
  };
  for (const auto& c : cases) {
    Write("t.fre", c.text);
    std::vector<float> priors;
    const Status read = ReadLogPriors(Path("t.fre"), 3, priors);
    EXPECT_EQ(read.Code, c.code) << c.text;
    char expected[512];
    std::snprintf(expected, sizeof expected, c.reason, Path("t.fre").c_str());
    EXPECT_EQ(read.Reason, expected);
  }
}

TEST(TransformOutputs, LogarithmsFlooredAtTheSmallestNormalFloatAndScaledByPriors) {
  const std::vector<float> priors = {-1.0f, -2.0f};
  std::vector<float> v = {0.25f, 0.0f, NAN, 1.0f};
  TransformOutputs(v.data(), 2, 2, OutputKind::kLogPosteriors, {});
  EXPECT_EQ(v[0], std::log(0.25f));
  EXPECT_EQ(v[1], std::log(kPosteriorFloor));
  EXPECT_TRUE(std::isnan(v[2]));
  EXPECT_EQ(v[3], 0.0f);
  std::vector<float> s = {0.25f, 0.75f};
  TransformOutputs(s.data(), 1, 2, OutputKind::kScaledLikelihoods, priors);
  EXPECT_EQ(s, (std::vector<float>{std::log(0.25f) + 1.0f, std::log(0.75f) + 2.0f}));
  std::vector<float> p = {0.25f, 0.75f};
  TransformOutputs(p.data(), 1, 2, OutputKind::kPosteriors, priors);
  EXPECT_EQ(p, (std::vector<float>{0.25f, 0.75f}));
}

TEST_F(PriorsTest, OutputRowsReadBackToTheSameFloats) {
  const std::vector<float> values = {0.1f, 1e-30f, -3.4028235e38f, 1.0f / 3, 0.0f, 123456.7f};
  {
    FILE* f = std::fopen(Path("o").c_str(), "w");
    BlockWriter out(f, "rows");
    WriteOutputRows(out, values.data(), 2, 3);
    ASSERT_TRUE(out.Flush().ok());
    std::fclose(f);
  }
  const std::string text = Read("o");
  EXPECT_EQ(text, "0.1,1e-30,-3.4028235e+38\n0.33333334,0,123456.7\n");
}

TEST(FrameScores, CountsTheTrainersArgMaxPerClass) {
  // Row 0: a tie goes to the first output; row 2: a NaN never wins.
  const std::vector<float> outputs = {0.5f, 0.5f, 0.0f, 0.2f, 0.7f, 0.1f, 0.1f, NAN, 0.9f, 0.3f, 0.3f, 0.4f};
  const std::vector<std::int32_t> labels = {0, 1, 2, 0};
  FrameScores s = StartFrameScores(3);
  ScoreRows(s, outputs.data(), 4, 3, labels.data());
  EXPECT_EQ(s.Confusion, (std::vector<std::int64_t>{1, 0, 1, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(ScoredRows(s), 4);
  EXPECT_EQ(ClassErrors(s, 0), 1);
  EXPECT_EQ(ClassRows(s, 0), 2);
  EXPECT_EQ(ErrorRate(1, 4), 0.25f);
}

}  // namespace
