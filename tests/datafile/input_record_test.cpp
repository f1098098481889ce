// The record of what a network was trained on: its text read back, its
// refusals, and the rule that tells rows of another scale.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafile/input_record.h"

namespace {

FeatureStats StatsOf(const std::vector<std::vector<float>>& rows) {
  FeatureStats stats = StartFeatureStats(static_cast<std::int32_t>(rows[0].size()));
  for (const auto& row : rows) AddRow(stats, row.data());
  return stats;
}

// Two features: the first around 50 with spread 10 (a raw log energy), the
// second around 0 with spread 1.
std::vector<std::vector<float>> Rows(float scale0, float shift0, float scale1, float shift1) {
  std::vector<std::vector<float>> rows;
  for (int i = 0; i < 40; ++i) {
    const float u = static_cast<float>((i * 7) % 11) / 5.0f - 1.0f;
    const float v = static_cast<float>((i * 3) % 13) / 6.0f - 1.0f;
    rows.push_back({shift0 + scale0 * u, shift1 + scale1 * v});
  }
  return rows;
}

TEST(InputRecord, TextReadsBackToTheSameRecord) {
  InputRecord record = MakeInputRecord(StatsOf(Rows(10, 50, 1, 0)), 4, true);
  ASSERT_EQ(record.NumFeatures, 2);
  EXPECT_EQ(record.Rows, 40);
  InputRecord back;
  ASSERT_TRUE(ParseInputRecord(InputRecordText(record), "r", back).ok());
  EXPECT_EQ(back.NumFeatures, 2);
  EXPECT_EQ(back.Neighbors, 4);
  EXPECT_TRUE(back.Sentences);
  EXPECT_EQ(back.Rows, 40);
  EXPECT_EQ(back.Means, record.Means);
  EXPECT_EQ(back.Deviations, record.Deviations);
  EXPECT_EQ(InputRecordPath("run/t.wts"), "run/t.wts.input");
}

TEST(InputRecord, RefusesWhatIsNoRecord) {
  const std::string head = "corvane-input 1\nfeatures 2\nneighbors 1\nsentences 0\nrows 5\n";
  const struct {
    const char* name;
    std::string text;
    StatusCode code;
    const char* says;
  } cases[] = {
      {"empty", "", StatusCode::kBadFormat, "ends early"},
      {"another form", "corvane-input 2\n", StatusCode::kBadFormat, "line 1"},
      {"items out of order", "corvane-input 1\nneighbors 1\n", StatusCode::kBadFormat, "line 2"},
      {"no features", "corvane-input 1\nfeatures 0\n", StatusCode::kBadFormat, "line 2"},
      {"sentences not 0 or 1", "corvane-input 1\nfeatures 2\nneighbors 1\nsentences 2\n", StatusCode::kBadFormat,
       "line 4"},
      {"a feature missing", head + "0 1\n", StatusCode::kBadFormat, "ends early"},
      {"a feature too many", head + "0 1\n0 1\n0 1\n", StatusCode::kBadFormat, "line 8"},
      {"a negative deviation", head + "0 1\n0 -1\n", StatusCode::kBadValue, "line 7"},
      {"a mean that is not finite", head + "nan 1\n0 1\n", StatusCode::kBadValue, "line 6"},
      {"one number on a line", head + "0\n0 1\n", StatusCode::kBadValue, "line 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputRecord record;
    const Status status = ParseInputRecord(c.text, "t.wts.input", record);
    EXPECT_EQ(status.Code, c.code) << status.Reason;
    EXPECT_NE(status.Reason.find("t.wts.input"), std::string::npos) << status.Reason;
    EXPECT_NE(status.Reason.find(c.says), std::string::npos) << status.Reason;
  }
  InputRecord record;
  EXPECT_TRUE(ParseInputRecord(head + "0 1\r\n2.5 0\n\n", "t", record).ok()) << "CRLF lines, a blank line after";
}

TEST(InputRecord, ScaleWarningCatchesRowsNormalisedOtherwise) {
  const InputRecord normalised = MakeInputRecord(StatsOf(Rows(1, 0, 1, 0)), 0, false);
  const InputRecord raw = MakeInputRecord(StatsOf(Rows(10, 50, 1, 0)), 0, false);
  const struct {
    const char* name;
    const InputRecord& trained;
    std::vector<std::vector<float>> rows;
    const char* feature;  // null: no warning
  } cases[] = {
      {"the same scale", normalised, Rows(1.2f, 0.3f, 0.9f, -0.2f), nullptr},
      {"another sample of raw rows", raw, Rows(12, 45, 1.1f, 0.5f), nullptr},
      {"raw rows, normalised network", normalised, Rows(10, 50, 1, 0), "feature 1 "},
      {"normalised twice", raw, Rows(0.1f, -5, 1, 0), "feature 1 "},
      {"one feature's spread far off", normalised, Rows(1, 0, 5, 0), "feature 2 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string warning = ScaleWarning(c.trained, StatsOf(c.rows), "x.data", "x.wts");
    if (!c.feature) {
      EXPECT_EQ(warning, "");
      continue;
    }
    EXPECT_NE(warning.find(c.feature), std::string::npos) << warning;
    EXPECT_NE(warning.find("x.data"), std::string::npos) << warning;
    EXPECT_EQ(warning.find('\n'), std::string::npos) << warning;
  }
  // A column constant in training and in the rows says nothing.
  const InputRecord constant = MakeInputRecord(StatsOf({{1, 0}, {1, 2}}), 0, false);
  EXPECT_EQ(ScaleWarning(constant, StatsOf({{1, 0.5f}, {1, 1.5f}}), "x", "y"), "");
}

TEST(InputRecord, OtherFeatureCountsAreRefusedNamingBoth) {
  InputRecord record;
  record.NumFeatures = 24;
  EXPECT_TRUE(CheckRecordedFeatures(record, 24, "a.data", "n.wts").ok());
  const Status refused = CheckRecordedFeatures(record, 8, "a.data", "n.wts");
  EXPECT_EQ(refused.Reason, "a.data has 8 features per row; the network of n.wts was trained on 24");
}

}  // namespace
