#include "plessik/row_writer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "tests/plessik/fixtures.h"

namespace {

// What printf writes for the value: the rows' own text.
std::string Printf6(float value) {
  char text[128];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return text;
}

TEST(WriteRecord, WritesTheFourLayouts) {
  const float values[] = {1.5f, -2.0f};
  struct {
    OutputFormat Format;
    std::int64_t Label;
    const char* Expected;
  } cases[] = {
      {OutputFormat::kLabels, 12, "0 5 12\n"},
      {OutputFormat::kLabelsFeatures, 12, "0 5 1.500000 -2.000000 12\n"},
      {OutputFormat::kCommaSeparated, 12, "1.500000,-2.000000,13\n"},
      {OutputFormat::kRecognisedClasses, 12, "13\n"},
      {OutputFormat::kLabels, -1, "0 5 -1\n"},
      {OutputFormat::kCommaSeparated, -1, "1.500000,-2.000000,0\n"},
      {OutputFormat::kRecognisedClasses, -1, "0\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RenderRows([&](BlockWriter& out) { WriteRecord(out, values, 2, c.Format, 0, 5, c.Label); }), c.Expected);
  }
}

// Rows far longer than the buffer go out in pieces without losing a byte.
TEST(WriteRecord, RowsLongerThanTheBufferComeOutWhole) {
  std::vector<float> values(3000);
  std::string expected = "7 9 ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<float>(i) * -1.25e3f;
    expected += Printf6(values[i]) + " ";
  }
  expected += "4\n";
  std::string text = RenderRows(
      [&](BlockWriter& out) {
        for (int r = 0; r < 3; ++r) WriteRecord(out, values.data(), 3000, OutputFormat::kLabelsFeatures, 7, 9, 4);
      },
      4096);
  EXPECT_EQ(text, expected + expected + expected);
}

// sil (1 state, first state 0), a (3 states, 1), b (2 states, 4), c (1, 6).
std::unique_ptr<PhoneTable> RowPhones() {
  auto table = std::make_unique<PhoneTable>();
  const char* names[] = {"sil", "a", "b", "c"};
  const std::int32_t counts[] = {1, 3, 2, 1};
  for (int i = 0; i < 4; ++i) {
    std::strcpy(table->Names[i].data(), names[i]);
    table->StateCounts[i] = counts[i];
  }
  table->Count = 4;
  return table;
}

struct RowRun {
  std::string Rows;
  std::string Stdout;
  std::int64_t Skipped = 0;
};

// Converts the label text as one sentence, as the driver does, through
// files holding the label (and recognition) text.
RowRun ConvertSentence(std::string label_text, const ParamFile& param, RowLayout layout, std::string rec_text = "") {
  auto table = RowPhones();
  RowRun run;
  TempDir dir;
  WriteFile(dir / "x.lab", label_text);
  WriteFile(dir / "x.rec", rec_text);
  TokenReader label_tokens;
  TokenReader rec_tokens;
  EXPECT_TRUE(OpenTokens(dir / "x.lab", label_tokens).ok());
  EXPECT_TRUE(OpenTokens(dir / "x.rec", rec_tokens).ok());
  // One sink for the label and the recognition warnings, in the order the
  // driver prints them.
  run.Rows = RenderRows([&](BlockWriter& out) {
    SentenceState sentence;
    StartSentence(layout.Format, param, *table, &rec_tokens, 0, sentence);
    Segment segment;
    while (ReadSegment(label_tokens, 0, param, *table, segment, sentence.Warnings)) {
      WriteSegmentRows(segment, param, *table, layout, sentence, out);
    }
    run.Stdout = JoinedNotes(sentence.Warnings);
    run.Skipped = sentence.Skipped;
  });
  return run;
}

// One value per frame, the frame's own index, so that each c row shows which
// frame (or which mean of frames) it holds.
ParamFile IndexFrames(int n_samples) {
  return MakeParam(n_samples, 1, [](int f, int) { return static_cast<float>(f); });
}

// c rows of frames first..last, each with class `cls`.
std::string FrameRows(int first, int last, int cls) {
  std::string text;
  for (int f = first; f <= last; ++f) text += std::to_string(f) + ".000000," + std::to_string(cls) + "\n";
  return text;
}

TEST(WriteSegmentRows, PerFrameRowsFollowTheStateCount) {
  const RowLayout c{OutputFormat::kCommaSeparated, false};
  struct {
    const char* Name;
    const char* Label;
    int NSamples;
    std::string Expected;
  } cases[] = {
      // O 10, P 20, U 13, V 17; a's first state is 1, written as class 2.
      {"three states split at 30 and 70 %", "1000000 2000000 a", 100,
       FrameRows(10, 12, 2) + FrameRows(13, 16, 3) + FrameRows(17, 19, 4)},
      // t70 = 250000 exactly, frame 3; 0.3 x start + 0.7 x end would give
      // 249999.99999999997 and frame 2.
      {"split point at an exact half frame", "40000 340000 a", 100, FrameRows(0, 0, 2) + FrameRows(1, 2, 3)},
      {"one-frame three-state segment takes the middle state", "1000000 1100000 a", 100, FrameRows(10, 10, 3)},
      {"one state", "0 300000 sil", 100, FrameRows(0, 2, 1)},
      {"one state, first state index 6", "200000 400000 c", 100, FrameRows(2, 3, 7)},
      {"end beyond the data", "9800000 10300000 sil", 100, FrameRows(98, 99, 1)},
      // U 98, V clamped to n_samples: the last state gets no frame.
      {"three states ending beyond the data", "9600000 10300000 a", 100, FrameRows(96, 97, 2) + FrameRows(98, 99, 3)},
      {"state count 2 writes nothing", "0 300000 b", 100, ""},
      {"unknown phone writes nothing", "0 300000 zz", 100, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    EXPECT_EQ(ConvertSentence(k.Label, IndexFrames(k.NSamples), c).Rows, k.Expected);
  }
}

TEST(WriteSegmentRows, RowCounterNumbersTheRowsOfTheSentence) {
  const RowLayout l{OutputFormat::kLabels, false};
  RowRun run = ConvertSentence("0 200000 sil 200000 200000 b 200000 500000 a", IndexFrames(10), l);
  EXPECT_EQ(run.Rows, "0 0 0\n0 1 0\n0 2 1\n0 3 2\n0 4 3\n");
}

TEST(WriteSegmentRows, AveragesFiveRegionsPerSegment) {
  const RowLayout c{OutputFormat::kCommaSeparated, true};
  struct {
    const char* Name;
    const char* Label;
    int NSamples;
    const char* Expected;
  } cases[] = {
      // Regions 6-9, 10-12, 13-16, 17-19, 20-23; length 10; a is index 1.
      {"inside the data", "1000000 2000000 a", 100,
       "7.500000,11.000000,14.500000,18.000000,21.500000,10.000000,2\n"},
      // Regions 6-9, 10, 11, 12, 13-14.
      {"one-frame segment", "1000000 1100000 a", 100,
       "7.500000,10.000000,11.000000,12.000000,13.500000,1.000000,2\n"},
      // W = 0: region 1 is frame 0 alone, region 2 starts at frame 1.
      {"at the start of the data", "0 500000 sil", 100, "0.000000,1.000000,2.500000,4.000000,6.500000,5.000000,1\n"},
      // P = 19 (one less than per frame); regions 4 and 5 would start past
      // the last frame and take it instead.
      {"past the end of the data", "1500000 2500000 sil", 20,
       "12.500000,16.000000,18.000000,19.000000,19.000000,4.000000,1\n"},
      {"segment at the last frame", "1900000 2000000 sil", 20,
       "16.500000,19.000000,19.000000,19.000000,19.000000,0.000000,1\n"},
      {"state count 2 still gets its row", "0 500000 b", 100, "0.000000,1.000000,2.500000,4.000000,6.500000,5.000000,3\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    EXPECT_EQ(ConvertSentence(k.Label, IndexFrames(k.NSamples), c).Rows, k.Expected);
  }
}

TEST(WriteSegmentRows, AveragesInSinglePrecisionInFrameOrder) {
  // Frames 4 to 7 hold 1e8, 3, 3, 3. Added in frame order in float every 3
  // is lost (the spacing there is 8), so the mean is 25000000; in double it
  // would be 25000002.25, and added backwards in float 25000002.
  ParamFile param = MakeParam(12, 1, [](int f, int) { return f == 4 ? 1e8f : 3.0f; });
  RowRun run = ConvertSentence("800000 1100000 sil", param, RowLayout{OutputFormat::kLabelsFeatures, true});
  EXPECT_EQ(run.Rows.substr(0, 20), "0 0 25000000.000000 ");
}

TEST(WriteSegmentRows, RecognitionLabelsForOneStatePhones) {
  const RowLayout r{OutputFormat::kRecognisedClasses, false};
  struct {
    const char* Name;
    const char* Label;
    const char* Rec;
    const char* Expected;
    const char* Stdout;
  } cases[] = {
      // Recognition ends at frames 4 and 20: frames 0-3 get a, 4-9 sil.
      {"recognition segment ending inside the label segment", "0 1000000 sil", "0 450000 a\n450000 2050000 sil\n",
       "2\n2\n2\n2\n1\n1\n1\n1\n1\n1\n", ""},
      {"passed-over segments are still looked up", "500000 800000 sil",
       "0 150000 zz\n150000 250000 a\n250000 2050000 c\n", "4\n4\n4\n", "WARNING: unknown phoneme zz\n found!\n"},
      {"after the last recognition segment its phone stays", "0 500000 sil", "0 250000 a\n", "2\n2\n2\n2\n2\n", ""},
      // The three-state segment carries its state numbers (2, 3, 4) and does
      // not move the cursor; the one-state segment after it takes c, the
      // index 3 (class 4), not c's first state 6.
      {"three-state segments keep the label file's states", "0 1000000 a 1000000 1200000 sil", "0 2050000 c\n",
       "2\n2\n2\n3\n3\n3\n3\n4\n4\n4\n4\n4\n", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    RowRun run = ConvertSentence(k.Label, IndexFrames(100), r, k.Rec);
    EXPECT_EQ(run.Rows, k.Expected);
    EXPECT_EQ(run.Stdout, k.Stdout);
  }
}

// A row with a class below 1 is read by no trainer: where nothing gives a
// row its class, the row is left out with a warning and counted.
TEST(WriteSegmentRows, RowsWithoutAClassAreSkippedWithAWarningAndCounted) {
  const std::string unknown = "WARNING: unknown phoneme zz\n found!\n";
  struct {
    const char* Name;
    RowLayout Layout;
    const char* Label;
    const char* Rec;
    std::string Rows;
    std::string Stdout;
    std::int64_t Skipped;
  } cases[] = {
      {"averaged row of an unknown phone", {OutputFormat::kCommaSeparated, true}, "0 500000 zz 500000 900000 sil", "",
       "2.500000,5.000000,6.500000,8.000000,10.500000,4.000000,1\n",
       unknown + "WARNING: the averaged row of an unknown phoneme is skipped\n", 1},
      {"averaged l row of an unknown phone", {OutputFormat::kLabels, true}, "0 500000 zz", "", "",
       unknown + "WARNING: the averaged row of an unknown phoneme is skipped\n", 1},
      {"empty recognition file", {OutputFormat::kRecognisedClasses, false}, "0 500000 sil", "", "",
       "WARNING: 5 frames have no recognised phoneme; their rows are skipped\n", 5},
      {"unknown recognition phone", {OutputFormat::kRecognisedClasses, false}, "0 300000 sil", "0 2050000 zz\n", "",
       unknown + "WARNING: 3 frames have no recognised phoneme; their rows are skipped\n", 3},
      // Frames 0-1 lie in the unknown recognition segment, 2-4 in a's.
      {"only the frames without a phone", {OutputFormat::kRecognisedClasses, false}, "0 500000 sil",
       "0 250000 zz\n250000 2050000 a\n", "2\n2\n2\n",
       unknown + "WARNING: 2 frames have no recognised phoneme; their rows are skipped\n", 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    RowRun run = ConvertSentence(k.Label, IndexFrames(100), k.Layout, k.Rec);
    EXPECT_EQ(run.Rows, k.Rows);
    EXPECT_EQ(run.Stdout, k.Stdout);
    EXPECT_EQ(run.Skipped, k.Skipped);
  }
}

// Finite frames whose sums overflow: the averaged row would read "inf".
TEST(WriteSegmentRows, AnAveragedRowWhoseMeansOverflowIsSkippedWithAWarning) {
  const ParamFile huge = MakeParam(10, 1, [](int, int) { return 3.0e38f; });
  RowRun run = ConvertSentence("0 500000 sil", huge, RowLayout{OutputFormat::kCommaSeparated, true});
  EXPECT_EQ(run.Rows, "");
  EXPECT_EQ(run.Stdout, "WARNING: an averaged row whose means overflow the float range is skipped\n");
  EXPECT_EQ(run.Skipped, 1);
}

TEST(WriteSegmentRows, AveragedRowsInFormatRCarryTheLabelPhone) {
  RowRun run = ConvertSentence("0 500000 a 500000 900000 sil", IndexFrames(100),
                               RowLayout{OutputFormat::kRecognisedClasses, true}, "0 2050000 zz\n");
  EXPECT_EQ(run.Rows, "2\n1\n");
  // Only the first recognition line is read, by the start of the sentence.
  EXPECT_EQ(run.Stdout, "WARNING: unknown phoneme zz\n found!\n");
}

}  // namespace
