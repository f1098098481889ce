#include "trainer/arguments.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ParseDashSequence, CutsAtEveryDash) {
  EXPECT_EQ(ParseDashSequenceInts("10-5-5"), (std::vector<int>{10, 5, 5}));
  EXPECT_EQ(ParseDashSequenceInts("-5"), (std::vector<int>{0, 5}));
  EXPECT_EQ(ParseDashSequenceInts("5-"), (std::vector<int>{5, 0}));
  EXPECT_EQ(ParseDashSequenceInts("1--2"), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(ParseDashSequenceInts("abc"), (std::vector<int>{0}));
  EXPECT_EQ(ParseDashSequenceInts(""), (std::vector<int>{0}));
  EXPECT_EQ(ParseDashSequenceReals("0.9-0.01-0.5"), (std::vector<float>{0.9f, 0.01f, 0.5f}));
  EXPECT_EQ(ParseDashSequenceReals("1e-3"), (std::vector<float>{1.0f, 3.0f}));
}

struct ArgCase {
  std::vector<const char*> args;  // NumHidden IterationNum LearnRate ClassSampOn OutType Neighbors BunchSize
  bool ok;
  const char* message;
};

std::string Parse(const ArgCase& c, RunParameters& p, bool& ok) {
  std::vector<char*> argv{const_cast<char*>("corvane"), const_cast<char*>("stem")};
  for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
  ::testing::internal::CaptureStdout();
  ok = ParseRunParameters(argv.data(), p);
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

TEST(ParseRunParameters, AcceptsOrRefusesWithItsMessage) {
  const ArgCase cases[] = {
      {{"100", "10", "0.9-0.01-0.5", "0", "1", "4", "256"}, true, ""},
      {{"100", "10-5", "0.9-0.01-0.5", "0", "1", "4", "256"}, false, "Syntax error with ItNum or LearnRate!\n"},
      {{"100", "10", "1-0.1", "0", "1", "4", "256"}, false, "Syntax error with ItNum or LearnRate!\n"},
      {{"100", "100", "0.5", "0", "1", "4", "256"}, true, ""},
      {{"100", "10-5", "0.1-0.05", "0", "1", "4", "0"}, true, ""},
      {{"100", "10", "0.1-0.05", "0", "1", "4", "0"}, false,
       "ItNum and LearnRate must have the same number of components!\n"},
      {{"-1", "10", "0.1", "0", "1", "4", "0"}, false, "NumHidden must not be negative (got -1)!\n"},
      {{"10", "10", "0.1", "0", "1", "-4", "0"}, false, "Neighbors must not be negative (got -4)!\n"},
      {{"10", "10", "0.1", "0", "1", "4", "-2"}, false, "BunchSize must not be negative (got -2)!\n"},
      {{"10", "10", "0.1", "0", "5", "4", "0"}, false, "OutType must be 0, 1, 2, 3 or 4 (got 5)!\n"},
      {{"10", "10", "0.1", "0", "-1", "4", "0"}, false, "OutType must be 0, 1, 2, 3 or 4 (got -1)!\n"},
      {{"10", "1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1", "0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1", "0", "1", "4", "0"},
       false, "LearnRate has 21 components; at most 20 are allowed!\n"},
      // NaN and infinite rates, decay factors and sampling weights would train
      // every weight to NaN; a negative ClassSampOn keeps its meaning.
      {{"10", "10", "nan", "0", "1", "4", "0"}, false, "LearnRate must hold finite numbers (got nan)!\n"},
      {{"10", "10-5", "0.1-NAN", "0", "1", "4", "0"}, false, "LearnRate must hold finite numbers (got 0.1-NAN)!\n"},
      {{"10", "10", "0.9-inf-0.5", "0", "1", "4", "0"}, false,
       "LearnRate must hold finite numbers (got 0.9-inf-0.5)!\n"},
      {{"10", "10", "0.9-0.01-nan", "0", "1", "4", "0"}, false,
       "LearnRate must hold finite numbers (got 0.9-0.01-nan)!\n"},
      {{"10", "10", "0.9-0.01-1e39", "0", "1", "4", "0"}, false,
       "LearnRate must hold finite numbers (got 0.9-0.01-1e39)!\n"},
      {{"10", "10", "0.1", "nan", "1", "4", "0"}, false, "ClassSampOn must hold finite numbers (got nan)!\n"},
      {{"10", "10", "0.1", "infinity", "1", "4", "0"}, false,
       "ClassSampOn must hold finite numbers (got infinity)!\n"},
      {{"10", "10", "0.1", "-0.5", "1", "4", "0"}, true, ""},
      // inf alone selects cross-validation and is refused for its syntax, as before.
      {{"10", "10", "inf", "0", "1", "4", "0"}, false, "Syntax error with ItNum or LearnRate!\n"},
  };
  for (const auto& c : cases) {
    RunParameters p;
    bool ok = false;
    std::string out = Parse(c, p, ok);
    EXPECT_EQ(ok, c.ok) << c.args[1] << " " << c.args[2];
    EXPECT_EQ(out, c.message) << c.args[1] << " " << c.args[2];
  }
}

TEST(ParseRunParameters, ReadsCrossValidationAndTheSamplingFactorAsFloats) {
  RunParameters p;
  bool ok = false;
  Parse({{"100", "10", "0.9-0.01-0.5", "0.99999999", "1", "4", "256"}, true, ""}, p, ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(p.CrossValidation);
  EXPECT_EQ(p.ClassSampOn, 1.0f);  // rounds to exactly 1 as a float
  EXPECT_EQ(p.IterationNum, (std::vector<int>{10}));
  Parse({{"x", "100", "0.5", "abc", "1", "4", "256"}, true, ""}, p, ok);
  EXPECT_FALSE(p.CrossValidation);
  EXPECT_EQ(p.NumHidden, 0);
  EXPECT_EQ(p.ClassSampOn, 0.0f);
}

TEST(TrainingRowCount, TruncatesTheProductWithTheFloatRatio) {
  RunParameters p;
  p.CrossValidation = true;
  const struct {
    float ratio;
    int rows, expected;
  } cases[] = {{0.9f, 10, 8}, {0.9f, 100, 89}, {0.8f, 10, 8}, {1.0f, 10, 10}};
  for (const auto& c : cases) {
    p.LearnRate = {c.ratio, 0.01f, 0.5f};
    EXPECT_EQ(TrainingRowCount(p, c.rows), c.expected) << c.ratio << " x " << c.rows;
  }
  p.CrossValidation = false;
  EXPECT_EQ(TrainingRowCount(p, 10), 10);
}

TEST(MakeRunFiles, DerivesTheFourNames) {
  RunFiles f = MakeRunFiles("dir/train");
  EXPECT_EQ(f.Data, "dir/train.data");
  EXPECT_EQ(f.Weights, "dir/train.wts");
  EXPECT_EQ(f.Frequencies, "dir/train.fre");
  EXPECT_EQ(f.Guesses, "dir/train.data.guess");
}

}  // namespace
