#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "datafile/class_files.h"
#include "datafile/line_reader.h"
#include "datafile/row_stream.h"
#include "datafile/selected_rows.h"
#include "datafile/training_data.h"

namespace {

using testsupport::TempDirTest;

// The loader as a library: it prints nothing and hands back the reason.
class DataFileTest : public TempDirTest {};

TEST_F(DataFileTest, UnlabelledRowsAreAllFeatures) {
  Write("u.data", "1,2,3\n4,5,6\n");
  TrainingData data;
  std::string out = testsupport::CaptureOutput([&] {
    ASSERT_TRUE(LoadDataFile(Path("u.data"), DataLayout::kUnlabelled, 1, data).ok());
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(data.NumFeatures, 3);
  EXPECT_EQ(data.WindowSize, 9);
  EXPECT_EQ(data.NumClasses, 0);
  EXPECT_FALSE(data.RowLabels);
  const float* m = data.FeatureMatrix.data();
  EXPECT_EQ(std::vector<float>(m, m + 12), (std::vector<float>{1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6}));
}

TEST_F(DataFileTest, RefusalsCarryTheirKindAndReason) {
  struct Case {
    const char* text;  // nullptr: no file
    DataLayout layout;
    StatusCode error;
    const char* reason;
  } cases[] = {
      {nullptr, DataLayout::kLabelled, StatusCode::kCannotOpen, "Cannot open %s: No such file or directory"},
      {"", DataLayout::kUnlabelled, StatusCode::kNoRows, "%s is empty: it holds no data rows"},
      {"5\n", DataLayout::kLabelled, StatusCode::kNoFeatures, nullptr},
      {"1,2\n3\n", DataLayout::kUnlabelled, StatusCode::kFieldCount,
       "Wrong input format in %s at line 2: 1 fields, the first line has 2"},
      {"1,2\n3,inf\n", DataLayout::kUnlabelled, StatusCode::kBadValue,
       "Wrong value in %s at line 2, field 2: inf is not a finite number"},
      // Carriage returns alone would make the whole file one row.
      {"1,2,1\r3,4,2\r", DataLayout::kLabelled, StatusCode::kBadFormat,
       "%s ends its lines with a carriage return alone: only line feeds (or a carriage return and a line feed) "
       "end the lines of a data file"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(Path("t.data"));
    if (c.text) Write("t.data", c.text);
    TrainingData data;
    Status status = LoadDataFile(Path("t.data"), c.layout, 0, data);
    EXPECT_EQ(status.Code, c.error) << status.Reason;
    if (c.reason) {
      char expected[512];
      std::snprintf(expected, sizeof expected, c.reason, Path("t.data").c_str());
      EXPECT_EQ(status.Reason, expected);
    }
  }
}

// A window beyond what a row index can hold is the number of neighbours'
// fault, not the file's: the reason says so.
TEST_F(DataFileTest, AWindowTooWideNamesTheNeighbors) {
  Write("t.data", "1,2,1\n3,4,2\n");
  TrainingData data;
  Status status = LoadDataFile(Path("t.data"), DataLayout::kLabelled, 2147483647, data);
  EXPECT_EQ(status.Code, StatusCode::kTooLarge);
  EXPECT_EQ(status.Reason, "Neighbors 2147483647 is too large for " + Path("t.data") +
                               ": a window of 4294967295 rows of 2 features is 8589934590 values, more than "
                               "2147483647");
}

// Every way of reading a data file answers an I/O error (here
// /proc/self/mem, which fails from its first byte) with kReadError and the
// system's reason, never as a file that cannot be found.
TEST_F(DataFileTest, EveryReadingReportsAnInputOutputError) {
  const std::string path = "/proc/self/mem";
  const std::string reason = "Cannot read " + path + ": Input/output error";
  const DataShape shape{2, 3};
  const std::vector<std::pair<const char*, std::function<Status()>>> readings = {
      {"whole file", [&] { TrainingData data; return LoadDataFile(path, DataLayout::kLabelled, 1, data); }},
      {"measuring", [&] { DataShape got; return MeasureDataFile(path, DataLayout::kLabelled, got); }},
      {"selected runs",
       [&] {
         TrainingData data;
         EXPECT_TRUE(AllocateSelectedRows(shape, 1, DataLayout::kLabelled, {{1, 1}}, data).ok());
         return ReadDataRows(path, DataLayout::kLabelled, data);
       }},
      {"stream",
       [&] {
         RowStream stream{nullptr, [](RowBlock&) { return Status(); }};
         return StreamDataRows(path, DataLayout::kUnlabelled, stream).Outcome();
       }},
      {"first line", [&] { std::int64_t f = 0; return FirstLineFeatures(path, DataLayout::kLabelled, f); }},
      {"lines",
       [&] {
         LineReader lines;
         EXPECT_TRUE(lines.Open(path).ok());
         const char* line;
         std::size_t length;
         EXPECT_FALSE(lines.Next(line, length));
         return lines.status();
       }},
  };
  for (const auto& [what, read] : readings) {
    const Status status = read();
    EXPECT_EQ(status.Code, StatusCode::kReadError) << what << ": " << status.Reason;
    EXPECT_EQ(status.Reason, reason) << what;
  }
}

// The one-read loader against the steps one after the other: the same
// matrix bits, labels, counts, shape and refusals, with one, two and three
// threads and block sizes that put line ends, carriage returns and blank
// lines on every side of a block's end and of a part's end.
class OneReadTest : public TempDirTest {
 protected:
  static DataLoad Stepwise(const std::string& path, DataLayout layout, std::int32_t neighbors, TrainingData& data) {
    DataLoad load;
    load.Measured = MeasureDataFile(path, layout, load.Shape);
    if (!load.Measured.ok()) return load;
    load.Prepared = CheckDataShape(path, load.Shape, neighbors);
    if (load.Prepared.ok()) load.Prepared = AllocateTrainingData(load.Shape, neighbors, layout, data);
    if (load.Prepared.ok()) load.Read = ReadDataRows(path, layout, data);
    return load;
  }
  static void ExpectSameNotNumbers(const NotNumberFields& got, const NotNumberFields& want, const std::string& what) {
    EXPECT_EQ(got.Count, want.Count) << what;
    EXPECT_EQ(got.FirstLine, want.FirstLine) << what;
    EXPECT_EQ(got.FirstField, want.FirstField) << what;
  }
  static void ExpectSameStatus(const Status& got, const Status& want, const std::string& what) {
    EXPECT_EQ(got.Code, want.Code) << what << ": " << got.Reason;
    EXPECT_EQ(got.Reason, want.Reason) << what;
  }
  // The streaming read, its blocks put one after the other, against the
  // rows of the steps.
  void ExpectSameStream(DataLayout layout, std::int32_t neighbors, const DataLoad& expected, const TrainingData& want,
                        ThreadTeam* team, std::size_t block) {
    const std::string what = "stream, threads " + std::to_string(team ? team->Size() : 1) + ", block " +
                             std::to_string(block);
    std::vector<float> values;
    std::vector<std::int32_t> labels;
    std::int64_t started = 0;
    std::int64_t next_row = 0;
    RowStream stream;
    stream.Start = [&](std::int64_t features) {
      started = features;
      return Status();
    };
    stream.Take = [&](RowBlock& rows) {
      EXPECT_EQ(rows.FirstRow, next_row) << what;
      next_row += rows.Count;
      values.insert(values.end(), rows.Values, rows.Values + rows.Count * started);
      if (rows.Labels) labels.insert(labels.end(), rows.Labels, rows.Labels + rows.Count);
      return Status();
    };
    const DataLoad load = StreamDataRows(Path("t.data"), layout, stream, team, nullptr, "Reading rows", block);
    ExpectSameStatus(load.Measured, expected.Measured, what);
    EXPECT_EQ(load.Shape.NumRows, expected.Shape.NumRows) << what;
    ExpectSameStatus(load.Prepared, expected.Prepared, what);
    ExpectSameStatus(load.Read, expected.Read, what);
    if (!expected.Outcome().ok()) return;
    ExpectSameNotNumbers(load.NotNumbers, want.NotNumbers, what);
    EXPECT_EQ(started, want.NumFeatures) << what;
    const std::size_t count = static_cast<std::size_t>(want.NumRows) * want.NumFeatures;
    ASSERT_EQ(values.size(), count) << what;
    EXPECT_EQ(std::memcmp(values.data(), want.FeatureMatrix.data() + std::size_t(neighbors) * want.NumFeatures,
                          count * sizeof(float)),
              0)
        << what;
    if (layout == DataLayout::kLabelled) {
      EXPECT_TRUE(std::equal(labels.begin(), labels.end(), want.RowLabels.data(), want.RowLabels.data() + want.NumRows))
          << what;
    }
  }
  // Loads `text` every way and compares each with the steps.
  void ExpectSameLoads(const std::string& text, DataLayout layout, std::int32_t neighbors) {
    Write("t.data", text);
    TrainingData want;
    const DataLoad expected = Stepwise(Path("t.data"), layout, neighbors, want);
    ThreadTeam two(2, 0), three(3, 0);
    for (ThreadTeam* team : {static_cast<ThreadTeam*>(nullptr), &two, &three}) {
      for (std::size_t block : {std::size_t{2}, std::size_t{7}, std::size_t{64}, std::size_t{1000}, kLoadBlockSize}) {
        const std::string what =
            "threads " + std::to_string(team ? team->Size() : 1) + ", block " + std::to_string(block);
        TrainingData got;
        const DataLoad load = LoadDataFileOnce(Path("t.data"), layout, neighbors, got, team, block);
        ExpectSameStatus(load.Measured, expected.Measured, what);
        EXPECT_EQ(load.Shape.NumFeatures, expected.Shape.NumFeatures) << what;
        EXPECT_EQ(load.Shape.NumRows, expected.Shape.NumRows) << what;
        ExpectSameStatus(load.Prepared, expected.Prepared, what);
        ExpectSameStatus(load.Read, expected.Read, what);
        if (!expected.Outcome().ok()) continue;
        const std::size_t values = static_cast<std::size_t>(want.NumRows + 2 * neighbors) * want.NumFeatures;
        ASSERT_EQ(got.FeatureMatrix.size(), values) << what;
        EXPECT_EQ(std::memcmp(got.FeatureMatrix.data(), want.FeatureMatrix.data(), values * sizeof(float)), 0) << what;
        if (layout == DataLayout::kLabelled) {
          ASSERT_EQ(got.RowLabels.size(), static_cast<std::size_t>(want.NumRows)) << what;
          EXPECT_TRUE(std::equal(got.RowLabels.data(), got.RowLabels.data() + want.NumRows, want.RowLabels.data()))
              << what;
        }
        EXPECT_EQ(got.ClassCounts, want.ClassCounts) << what;
        ExpectSameNotNumbers(got.NotNumbers, want.NotNumbers, what);
        EXPECT_EQ(got.NumClasses, want.NumClasses) << what;
        EXPECT_EQ(got.WindowSize, want.WindowSize) << what;
      }
      for (std::size_t block : {std::size_t{7}, std::size_t{64}, kLoadBlockSize}) {
        ExpectSameStream(layout, neighbors, expected, want, team, block);
      }
    }
  }
};

// Rows of 3 features of varied length, blank lines, CRLF line ends, runs of
// commas; `last_line_end` says whether the last row ends its line.
std::string MixedRows(int rows, bool last_line_end) {
  std::string text;
  for (int r = 0; r < rows; ++r) {
    // The first line fixes F by its commas, so only later rows double one.
    text += std::to_string(r * 0.37 - 4) + (r > 0 ? ",," : ",") + std::to_string(r % 7) + "e-1," +
            std::to_string(r * 13 % 1000) + "," + std::to_string(r * 5 % 9 + 1);
    text += r % 5 == 3 ? "\r\n" : "\n";
    if (r % 11 == 4) text += "\n";
    if (r % 17 == 9) text += "\r\n";
  }
  if (!last_line_end) text.pop_back();
  return text;
}

TEST_F(OneReadTest, SameRowsAsTheStepsWhereverBlocksAndPartsEnd) {
  for (bool last_line_end : {true, false}) {
    for (std::int32_t neighbors : {0, 2}) {
      ExpectSameLoads(MixedRows(120, last_line_end), DataLayout::kLabelled, neighbors);
    }
  }
  ExpectSameLoads(MixedRows(1, false), DataLayout::kLabelled, 3);
  ExpectSameLoads("0.5,1,2\n\n-3,4,5\n", DataLayout::kUnlabelled, 1);
}

// Fields without a number read as 0 (the atof rule) and are counted, with
// the first one's line and field, the same wherever blocks and the parts of
// the team fall: the parts' counts add up and the earliest place wins.
TEST_F(OneReadTest, FieldsWithoutANumberAreCountedWithTheFirstPlace) {
  std::string late = MixedRows(90, true);
  late += "abc,1,2,3\n";
  late += MixedRows(40, true);
  late += std::string("4,") + '\0' + "5,6,1\n";  // a NUL before the digits
  late += "7,8,-,2\n";
  const struct {
    const char* Name;
    std::string Text;
    DataLayout Layout;
    std::int64_t Count;
    long Line;
    std::int64_t Field;
  } cases[] = {
      {"byte-order mark before the first value", "\xEF\xBB\xBF" "1,2,3,1\n4,5,6,2\n", DataLayout::kLabelled, 1, 1, 1},
      {"late in the file, after blank lines", late, DataLayout::kLabelled, 3,
       static_cast<long>(std::count(late.begin(), late.begin() + static_cast<std::ptrdiff_t>(late.find("abc")), '\n') + 1),
       1},
      {"blank fields and text, unlabelled", "1, ,x\n2,3,4\n", DataLayout::kUnlabelled, 2, 1, 2},
      {"numbers with trailing text are numbers", "1x,+2,.5e1,3\n", DataLayout::kLabelled, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectSameLoads(c.Text, c.Layout, 1);
    TrainingData data;
    ASSERT_TRUE(LoadDataFile(Path("t.data"), c.Layout, 0, data).ok());
    EXPECT_EQ(data.NotNumbers.Count, c.Count);
    EXPECT_EQ(data.NotNumbers.FirstLine, c.Line);
    EXPECT_EQ(data.NotNumbers.FirstField, c.Field);
  }
  // A selection counts the rows it holds, not the context rows around them:
  // the processes of a run hold every row once, so their counts add up.
  Write("t.data", "a,1\nb,1\n2,1\nc,1\n3,1\n");
  DataShape shape;
  ASSERT_TRUE(MeasureDataFile(Path("t.data"), DataLayout::kLabelled, shape).ok());
  TrainingData part;
  ASSERT_TRUE(AllocateSelectedRows(shape, 1, DataLayout::kLabelled, {RowRun{1, 2}}, part).ok());
  ASSERT_TRUE(ReadDataRows(Path("t.data"), DataLayout::kLabelled, part).ok());
  EXPECT_EQ(part.NotNumbers.Count, 1);
  EXPECT_EQ(part.NotNumbers.FirstLine, 2);
  EXPECT_EQ(part.NotNumbers.FirstField, 1);
  EXPECT_EQ(NotNumbersWarning("t.data", {3, 2, 1}),
            "t.data: 3 fields are not numbers and read as 0; the first at line 2, field 1");
  EXPECT_EQ(NotNumbersWarning("t.data", {1, 5, 4}), "t.data: 1 field is not a number and reads as 0, at line 5, field 4");
}

TEST_F(OneReadTest, SameRefusalsAsTheSteps) {
  const std::string good = MixedRows(80, true);
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"bad row late", good + "1,2\n" + good},
      {"bad class", good + "1,2,3,0\n"},
      {"bad value", good + "1,inf,3,1\n" + good},
      {"two bad rows", good + "1,2\n" + good + "1,2,3,4,5,6\n"},
      {"empty", ""},
      {"blank lines only", "\n\r\n\n"},
      {"carriage returns alone", "1,2,3,1\r4,5,6,2\r" + good},
      {"no features", "\n1,2,3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameLoads(c.text, DataLayout::kLabelled, 1);
  }
}

// The one read sizes its matrix from the file's size and the first line's
// fields; rows with fewer fields are more than it holds although the file
// did not grow, and must be refused for their field count, as the steps
// refuse them, not as a file that changed while it was read.
TEST_F(OneReadTest, AFirstLineWiderThanTheRowsNamesTheFirstShortRow) {
  std::string text = "1,2,3,4,5,6,7,8,9,10,1\n";
  for (int r = 0; r < 100; ++r) text += "1,1\n";
  ExpectSameLoads(text, DataLayout::kLabelled, 0);
  TrainingData data;
  const DataLoad load = LoadDataFileOnce(Path("t.data"), DataLayout::kLabelled, 0, data, nullptr, kLoadBlockSize);
  EXPECT_EQ(load.Outcome().Code, StatusCode::kFieldCount);
  EXPECT_EQ(load.Outcome().Reason,
            "Wrong input format in " + Path("t.data") + " at line 2: 2 fields, the first line has 11");
}

class ClassFrequencyTest : public TempDirTest {};

TEST_F(ClassFrequencyTest, WritesCountCountsAndSum) {
  const std::int32_t counts[] = {3, 5, 0, 2};
  ASSERT_TRUE(WriteClassFrequencies(Path("t.fre"), 4, counts).ok());
  EXPECT_EQ(Read("t.fre"), "4\n3\n5\n0\n2\n10\n");
}

TEST_F(ClassFrequencyTest, ReportsAFolderThatCannotBeWritten) {
  const std::int32_t counts[] = {1};
  EXPECT_FALSE(WriteClassFrequencies(Path("missing/t.fre"), 1, counts).ok());
}

class GuessedLabelsTest : public TempDirTest {};

TEST_F(GuessedLabelsTest, ReadsTokensMinusOneAndMarksMissingOnes) {
  bool found = true;
  AlignedBuffer<std::int32_t> labels;
  EXPECT_TRUE(ReadGuessedLabels(Path("none.guess"), 3, labels, found).ok());
  EXPECT_FALSE(labels);
  EXPECT_FALSE(found);
  Write("t.guess", "3 1\n\n2.0");
  EXPECT_TRUE(ReadGuessedLabels(Path("t.guess"), 4, labels, found).ok());
  EXPECT_TRUE(found);
  ASSERT_TRUE(labels);
  EXPECT_EQ(std::vector<int>(labels.data(), labels.data() + 4), (std::vector<int>{2, 0, 1, -1}));
}

// The smallest int minus one would overflow: it stays the smallest int.
TEST_F(GuessedLabelsTest, ExtremeLabelsDoNotOverflow) {
  Write("t.guess", "-2147483648 -99999999999 2147483647");
  bool found = false;
  AlignedBuffer<std::int32_t> labels;
  EXPECT_TRUE(ReadGuessedLabels(Path("t.guess"), 3, labels, found).ok());
  ASSERT_TRUE(labels);
  EXPECT_EQ(std::vector<int>(labels.data(), labels.data() + 3), (std::vector<int>{INT32_MIN, INT32_MIN, 2147483646}));
}

}  // namespace

namespace {

// A selection of runs holds, for every row it owns, the same window and label
// as the whole-file matrix, with the clamping at both ends; rows outside it
// count for no class and are not parsed (a bad one is not even seen).
TEST(LoadSelectedRows, EveryOwnedRowHasTheWholeFileWindow) {
  const struct {
    const char* name;
    std::int32_t neighbors;
    std::vector<RowRun> runs;
  } cases[] = {
      {"both ends, overlapping context", 2, {{0, 2}, {3, 1}, {5, 2}, {9, 1}}},
      {"middle only", 1, {{4, 3}}},
      {"short file ends, no neighbours", 0, {{1, 1}, {8, 2}}},
      {"more neighbours than rows apart", 4, {{0, 1}, {2, 1}, {9, 1}}},
      {"nothing", 3, {}},
  };
  const std::string dir = testing::TempDir();
  const std::string path = dir + "/corvane_selected_rows.data";
  std::string text;
  for (int r = 0; r < 10; ++r) {
    // (appended piece by piece: GCC 12 warns falsely on the chained + here)
    for (const std::string& piece : {std::to_string(r), std::string(","), std::to_string(10 * r), std::string(","),
                                     std::to_string(r % 3 + 1), std::string("\n")}) {
      text += piece;
    }
  }
  std::ofstream(path) << text;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrainingData whole;
    ASSERT_TRUE(LoadDataFile(path, DataLayout::kLabelled, c.neighbors, whole).ok());
    DataShape shape{2, 10};
    TrainingData part;
    ASSERT_TRUE(AllocateSelectedRows(shape, c.neighbors, DataLayout::kLabelled, c.runs, part).ok());
    ASSERT_TRUE(ReadDataRows(path, DataLayout::kLabelled, part).ok());
    const std::int64_t w = whole.WindowSize;
    const float* block = part.FeatureMatrix.data();
    const std::int32_t* labels = part.RowLabels.data();
    std::vector<std::int32_t> counts(3, 0);
    for (const RowRun& run : c.runs) {
      for (std::int64_t k = 0; k < run.Count; ++k) {
        const float* expected = whole.FeatureMatrix.data() + (run.First + k) * 2;
        EXPECT_EQ(std::vector<float>(block + k * 2, block + k * 2 + w), std::vector<float>(expected, expected + w))
            << "row " << run.First + k;
        EXPECT_EQ(labels[k], whole.RowLabels[run.First + k]);
        ++counts[labels[k]];
      }
      block += (run.Count + 2 * c.neighbors) * 2;
      labels += run.Count;
    }
    counts.resize(part.NumClasses);
    EXPECT_EQ(part.ClassCounts, counts);
  }
  // A bad row outside the selection is not read; inside it is refused.
  std::ofstream(path) << "0,0,1\n1,10,2\nbad,row\n3,30,1\n4,40,2\n";
  const DataShape shape{2, 5};
  TrainingData skips, reads;
  ASSERT_TRUE(AllocateSelectedRows(shape, 0, DataLayout::kLabelled, {{0, 2}, {3, 2}}, skips).ok());
  EXPECT_TRUE(ReadDataRows(path, DataLayout::kLabelled, skips).ok());
  ASSERT_TRUE(AllocateSelectedRows(shape, 1, DataLayout::kLabelled, {{0, 2}}, reads).ok());
  EXPECT_EQ(ReadDataRows(path, DataLayout::kLabelled, reads).Code, StatusCode::kFieldCount);
  std::remove(path.c_str());
}

}  // namespace
