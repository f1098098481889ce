#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "trainer/run_data.h"
#include "datafile/training_data.h"

namespace {

using testsupport::TempDirTest;

class LoadTrainingDataTest : public TempDirTest {
 protected:
  // Loads `text` with `neighbors` and returns the messages printed.
  std::string Load(const std::string& text, int neighbors, bool expect_ok = true) {
    Write("t.data", text);
    ::testing::internal::CaptureStdout();
    bool ok = LoadTrainingData(Path("t.data"), neighbors, data_);
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, expect_ok) << out;
    return out;
  }
  std::vector<float> MatrixRow(int m) const {
    const float* p = data_.FeatureMatrix.data() + static_cast<std::size_t>(m) * data_.NumFeatures;
    return {p, p + data_.NumFeatures};
  }
  TrainingData data_;
};

TEST_F(LoadTrainingDataTest, WidensBothEndsWithCopiesOfTheFirstAndLastRow) {
  Load("1,10,1\n2,20,1\n3,30,2\n", 2);
  ASSERT_EQ(data_.NumRows, 3);
  ASSERT_EQ(data_.NumFeatures, 2);
  EXPECT_EQ(data_.WindowSize, 10);
  // Matrix rows hold data rows 0 0 0 1 2 2 2.
  const int expected_rows[] = {0, 0, 0, 1, 2, 2, 2};
  for (int m = 0; m < 7; ++m) {
    float first = static_cast<float>(expected_rows[m] + 1);
    EXPECT_EQ(MatrixRow(m), (std::vector<float>{first, first * 10})) << "matrix row " << m;
  }
  // Window of example 1 (the W floats from matrix row 1): data rows 0 0 1 2 2.
  const float* window = data_.FeatureMatrix.data() + 1 * data_.NumFeatures;
  EXPECT_EQ(std::vector<float>(window, window + 10), (std::vector<float>{1, 10, 1, 10, 2, 20, 3, 30, 3, 30}));
  EXPECT_EQ(std::vector<int>(data_.RowLabels.data(), data_.RowLabels.data() + 3), (std::vector<int>{0, 0, 1}));
}

TEST_F(LoadTrainingDataTest, SingleRowFillsTheWholeWindow) {
  Load("4,5,1", 1);
  ASSERT_EQ(data_.NumRows, 1);
  for (int m = 0; m < 3; ++m) EXPECT_EQ(MatrixRow(m), (std::vector<float>{4, 5}));
}

TEST_F(LoadTrainingDataTest, NoNeighboursMeansNoCopies) {
  Load("1,1\n2,1\n", 0);
  EXPECT_EQ(data_.WindowSize, 1);
  EXPECT_EQ(data_.FeatureMatrix.size(), 2u);
}

// Messages in their order, for the shapes of data file that matter.
TEST_F(LoadTrainingDataTest, PrintsTheLoadingMessagesExactly) {
  struct Case {
    const char* name;
    const char* text;
    int neighbors;
    bool ok;
    const char* out;
  } cases[] = {
      {"classes 1 2 4", "0,1\n0,2\n0,4\n", 3, true,
       "Number of features in trainfile: 1\nNumber of data lines in trainfile: 3\nReading trainfile...done\n"
       "Number of classes in datafile: 4\nClass 2 has no examples!\n"
       "Number of neighboring raws used during training: 3\n"},
      {"only class 3", "0.5,3\n", 0, true,
       "Number of features in trainfile: 1\nNumber of data lines in trainfile: 1\nReading trainfile...done\n"
       "Number of classes in datafile: 3\nClass 0 has no examples!\nClass 1 has no examples!\n"
       "Number of neighboring raws used during training: 0\n"},
      {"empty first line", "\n1,2,1\n", 1, false,
       "Number of features in trainfile: 0\nNumber of data lines in trainfile: 1\nThe first line of %s holds no "
       "features: every row needs its values before the class number, separated by commas\n"},
      {"empty file", "", 1, false,
       "Number of features in trainfile: 0\nNumber of data lines in trainfile: 0\n%s is empty: it holds no data "
       "rows\n"},
      {"blank lines only", "\n\n", 0, false,
       "Number of features in trainfile: 0\nNumber of data lines in trainfile: 0\n%s is empty: it holds no data "
       "rows\n"},
      {"empty lines, CRLF, no final line end", "1,2,1\r\n\r\n\n3,4,2\n\n5,6,1", 0, true,
       "Number of features in trainfile: 2\nNumber of data lines in trainfile: 3\nReading trainfile...done\n"
       "Number of classes in datafile: 2\nNumber of neighboring raws used during training: 0\n"},
  };
  for (const auto& c : cases) {
    data_ = TrainingData();
    char expected[1024];
    std::snprintf(expected, sizeof expected, c.out, Path("t.data").c_str());
    EXPECT_EQ(Load(c.text, c.neighbors, c.ok), expected) << c.name;
  }
}

TEST_F(LoadTrainingDataTest, ReadsLastLineWithoutLineEndAndSkipsEmptyLines) {
  Load("1,2,1\n\n3,4,2\n\n5,6,1", 0);
  ASSERT_EQ(data_.NumRows, 3);
  EXPECT_EQ(MatrixRow(2), (std::vector<float>{5, 6}));
  EXPECT_EQ(data_.RowLabels[2], 0);
}

TEST_F(LoadTrainingDataTest, KeepsTheAtofAndAtoiRules) {
  Load("x,2.5e1,-0.5,2.0\n", 0);
  EXPECT_EQ(MatrixRow(0), (std::vector<float>{0.0f, 25.0f, -0.5f}));
  EXPECT_EQ(data_.RowLabels[0], 1);
  EXPECT_EQ(data_.NumClasses, 2);
}

TEST_F(LoadTrainingDataTest, AcceptsTheEndsOfTheFloatRange) {
  // The largest float and a value that underflows to zero are finite.
  Load("3.4028234e38,1e-50,-3.4e38,1\n", 0);
  EXPECT_EQ(MatrixRow(0), (std::vector<float>{3.4028234e38f, 0.0f, -3.4e38f}));
}

TEST_F(LoadTrainingDataTest, CountsTheRowsOfEveryClassForTheRun) {
  Load("0,1\n0,2\n0,2\n0,4\n", 0);
  EXPECT_EQ(data_.ClassCounts, (std::vector<std::int32_t>{1, 2, 0, 1}));
  // A second load starts from zero: the counts belong to the loaded data.
  data_ = TrainingData();
  Load("0,2\n", 0);
  EXPECT_EQ(data_.ClassCounts, (std::vector<std::int32_t>{0, 1}));
}

TEST_F(LoadTrainingDataTest, FieldsFollowStrtokSplitting) {
  // Leading and trailing commas add no field; the first line still has 3 commas.
  Load(",1,2,1,\n3,4,2\n", 0, false);
  data_ = TrainingData();
  std::string out = Load("1,2,1\n,3,4,,2,\n", 0);
  EXPECT_EQ(MatrixRow(1), (std::vector<float>{3, 4}));
}

TEST_F(LoadTrainingDataTest, RefusesBadRowsWithTheirLineNumber) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"1,2,1\n\n3,2\n", "Wrong input format in " "%s" " at line 3: 2 fields, the first line has 3\n"},
      {"1,2,1\n3,4,5,1\n", "Wrong input format in %s at line 2: 4 fields, the first line has 3\n"},
      {"1,2,1\n3,,,1\n", "Wrong input format in %s at line 2: 2 fields, the first line has 3\n"},
      {"1,2,0\n", "Wrong class number in %s at line 1: 0 is not in 1 to 4096\n"},
      {"1,2,1\n1,2,4097\n", "Wrong class number in %s at line 2: 4097 is not in 1 to 4096\n"},
      {"1,2,1\n1,2,-3\n", "Wrong class number in %s at line 2: -3 is not in 1 to 4096\n"},
      {"1,2,1\n1,2,abc\n", "Wrong class number in %s at line 2: 0 is not in 1 to 4096\n"},
      // Values that are no finite float: the row would poison every sum.
      {"1,2,1\n1,nan,2\n", "Wrong value in %s at line 2, field 2: nan is not a finite number\n"},
      {"1,2,1\n-inf,2,2\n", "Wrong value in %s at line 2, field 1: -inf is not a finite number\n"},
      {"1e39,2,1\n", "Wrong value in %s at line 1, field 1: 1e39 is not a finite number\n"},
      {"1,2,1\n\n1, -4e38 ,1\n", "Wrong value in %s at line 3, field 2:  -4e38  is not a finite number\n"},
      {"1,2,1\n1,INFINITY,1\n", "Wrong value in %s at line 2, field 2: INFINITY is not a finite number\n"},
  };
  for (const auto& c : cases) {
    data_ = TrainingData();
    std::string out = Load(c.text, 1, false);
    char expected[512];
    std::snprintf(expected, sizeof expected, c.message, Path("t.data").c_str());
    EXPECT_NE(out.find(std::string("Reading trainfile...\n") + expected), std::string::npos) << out;
  }
}

TEST_F(LoadTrainingDataTest, HandlesLinesLongerThanAnyFixedBuffer) {
  std::string line;
  for (int i = 0; i < 300000; ++i) line += "1.25,";
  Load(line + "1\n" + line + "2\n", 0);
  EXPECT_EQ(data_.NumFeatures, 300000);
  EXPECT_EQ(data_.FeatureMatrix[2 * 300000 - 1], 1.25f);
  EXPECT_EQ(data_.RowLabels[1], 1);
}

}  // namespace
