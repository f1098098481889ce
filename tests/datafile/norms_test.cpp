#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "datafile/norms.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDirTest;

Norms NormsOf(const std::vector<std::vector<float>>& rows) {
  FeatureStats stats = StartFeatureStats(static_cast<std::int32_t>(rows[0].size()));
  for (const auto& row : rows) AddRow(stats, row.data());
  return FinishNorms(stats);
}

TEST(FeatureStats, MeansAndPopulationDeviationsByHand) {
  // Column 1: mean 3, squared deviations 4 + 1 + 0 + 9 = 14 over 4 rows.
  // Column 2 is constant; column 3 has mean -0.5 and deviation 0.5.
  Norms n = NormsOf({{1, 10, 0}, {2, 10, -1}, {3, 10, 0}, {6, 10, -1}});
  ASSERT_EQ(n.NumFeatures, 3);
  EXPECT_EQ(n.Means, (std::vector<double>{3, 10, -0.5}));
  EXPECT_DOUBLE_EQ(n.Deviations[0], std::sqrt(3.5));
  EXPECT_EQ(n.Deviations[1], 0.0);
  EXPECT_EQ(n.Deviations[2], 0.5);
}

TEST(FeatureStats, StaysAccurateForALargeMeanAndASmallSpread) {
  // Log energies and raw cepstra sit far from 0; summing squares would lose
  // the spread to cancellation.
  std::vector<std::vector<float>> rows;
  for (int i = 0; i < 100000; ++i) rows.push_back({i % 2 ? 100000.0f + 0.25f : 100000.0f - 0.25f});
  Norms n = NormsOf(rows);
  EXPECT_DOUBLE_EQ(n.Means[0], 100000.0);
  EXPECT_NEAR(n.Deviations[0], 0.25, 1e-12);
}

TEST(FeatureStats, SplitsOverFeaturesAndRowsGiveTheSumsOfRowAfterRow) {
  // 19 features: full groups, a pair and a single one, cut at every place
  // a team might cut them, over blocks of rows of different sizes.
  constexpr int kFeatures = 19, kRows = 50;
  std::vector<float> rows(kFeatures * kRows);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>((i * 7919 % 1013) * 0.37 - 150.0);
  FeatureStats whole = StartFeatureStats(kFeatures);
  for (int r = 0; r < kRows; ++r) AddRow(whole, rows.data() + r * kFeatures);
  for (std::size_t cut : {0, 1, 3, 8, 10, 16, 19}) {
    FeatureStats split = StartFeatureStats(kFeatures);
    for (int first : {0, 1, 8, 30}) {
      const int last = first == 30 ? kRows : first == 0 ? 1 : first == 1 ? 8 : 30;
      AddRowFeatures(split, rows.data() + first * kFeatures, last - first, 0, cut);
      AddRowFeatures(split, rows.data() + first * kFeatures, last - first, cut, kFeatures);
      split.Rows += last - first;
    }
    EXPECT_EQ(split.Means, whole.Means) << cut;
    EXPECT_EQ(split.SquaredDeviations, whole.SquaredDeviations) << cut;
  }
}

TEST(NormaliseRow, DividesCentredValuesAndOnlyCentresConstantColumns) {
  Norms n{3, {1.0, 10.0, -2.0}, {2.0, 0.0, 0.5}};
  std::vector<float> row = {5, 12, -3};
  NormaliseRow(row.data(), n);
  EXPECT_EQ(row, (std::vector<float>{2, 2, -2}));
}

TEST(NormaliseRowAsStored, GivesWhatTheLoaderReadsFromTheWrittenFile) {
  Norms n{2, {0.1, -3.0}, {3.0, 7.0}};
  std::vector<float> row = {1.0f, 0.3f};
  NormaliseRowAsStored(row.data(), n);
  // (1 - 0.1) / 3 = 0.3 and 3.3 / 7 = 0.4714285..., both to six decimals.
  EXPECT_EQ(row, (std::vector<float>{0.3f, 0.471429f}));
}

class NormsFileTest : public TempDirTest {};

TEST_F(NormsFileTest, WritesFeatureCountMeansDeviationsAndReadsThemBackExactly) {
  Norms n{2, {0.1, -1.0 / 3.0}, {1e-300, 123456.789}};
  ASSERT_TRUE(WriteNorms(Path("n"), n).ok());
  EXPECT_EQ(Read("n"), "2\n0.10000000000000001\n-0.33333333333333331\n1e-300\n123456.789\n");
  Norms back;
  const Status read = ReadNorms(Path("n"), back);
  ASSERT_TRUE(read.ok()) << read.Reason;
  EXPECT_EQ(back.NumFeatures, 2);
  EXPECT_EQ(back.Means, n.Means);
  EXPECT_EQ(back.Deviations, n.Deviations);
}

TEST_F(NormsFileTest, RefusesMalformedFilesNamingFileAndLine) {
  const struct {
    const char* text;
    StatusCode code;
    const char* reason;  // %s is the path
  } cases[] = {
      {"", StatusCode::kNoRows, "Norms file %s is empty"},
      {"2\n0\n1\n1\n", StatusCode::kBadFormat, "Norms file %s ends at line 4: 2 features need 5 lines"},
      {"600000000\n0\n1\n", StatusCode::kBadFormat,
       "Norms file %s ends at line 3: 600000000 features need 1200000001 lines"},
      {"2\n0\n1\n1\n1\n7\n", StatusCode::kBadFormat,
       "Norms file %s has more lines than its 2 features need, at line 6"},
      {"1\nzero\n1\n", StatusCode::kBadValue, "Wrong norms file %s at line 2: zero is not a finite number"},
      {"1\n0\n1 2\n", StatusCode::kBadValue, "Wrong norms file %s at line 3: 1 2 is not a finite number"},
      {"1\nnan\n1\n", StatusCode::kBadValue, "Wrong norms file %s at line 2: nan is not a finite number"},
      {"1\n0\n1e999\n", StatusCode::kBadValue, "Wrong norms file %s at line 3: 1e999 is not a finite number"},
      {"1\n0\n-1\n", StatusCode::kBadValue, "Wrong norms file %s at line 3: the deviation -1 is negative"},
      {"0\n", StatusCode::kBadFormat,
       "Wrong norms file %s at line 1: the feature count 0 is not a whole number above 0"},
      {"1.5\n0\n1\n", StatusCode::kBadFormat,
       "Wrong norms file %s at line 1: the feature count 1.5 is not a whole number above 0"},
  };
  for (const auto& c : cases) {
    Write("n", c.text);
    Norms n;
    const Status read = ReadNorms(Path("n"), n);
    EXPECT_EQ(read.Code, c.code) << c.text;
    char expected[512];
    std::snprintf(expected, sizeof expected, c.reason, Path("n").c_str());
    EXPECT_EQ(read.Reason, expected);
  }
  Norms n;
  const Status read = ReadNorms(Path("missing"), n);
  EXPECT_EQ(read.Code, StatusCode::kCannotOpen);
  EXPECT_EQ(read.Reason, "Cannot open the norms file " + Path("missing"));
}

TEST_F(NormsFileTest, AcceptsBlanksAroundValuesAndBlankLinesAtTheEnd) {
  Write("n", " 1 \r\n\t-2.5\n0\n\n\n");
  Norms n;
  const Status read = ReadNorms(Path("n"), n);
  ASSERT_TRUE(read.ok()) << read.Reason;
  EXPECT_EQ(n.Means, (std::vector<double>{-2.5}));
  EXPECT_EQ(n.Deviations, (std::vector<double>{0}));
}

}  // namespace
