#include "plessik/label_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "tests/plessik/fixtures.h"

namespace {

constexpr double kP = 100000.0;

TEST(FrameIndex, RoundsHalfUpAndTruncatesTowardZero) {
  struct {
    double Time;
    double Subtrahend;
    std::int32_t Expected;
  } cases[] = {
      {1.5 * kP - 1, 0, 1},
      {1.5 * kP, 0, 2},
      {0, 0, 0},
      {0.5 * kP, 0, 1},
      {-1.4 * kP, 0, 0},  // -0.9 truncates to 0, not -1
      {-1.5 * kP, 0, -1},
      {125000, 125000, 0},
      {250000, 125000, 1},
      {50000 + 3 * kP, kRecTimeOffset, 3},
      {1e300, 0, INT32_MAX},
      {-1e300, 0, INT32_MIN},
      {NAN, 0, INT32_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameIndex(c.Time, c.Subtrahend, 100000), c.Expected) << c.Time << " - " << c.Subtrahend;
  }
}

// Phones sil, a (three states) for every segment case.
std::unique_ptr<PhoneTable> SilAndA() {
  auto table = std::make_unique<PhoneTable>();
  table->Names[0] = {'s', 'i', 'l'};
  table->Names[1] = {'a'};
  table->StateCounts[0] = 1;
  table->StateCounts[1] = 3;
  table->Count = 2;
  return table;
}

struct SegmentRead {
  bool Got = false;
  Segment Seg;
  std::string Stdout;
};

SegmentRead ReadOne(const std::string& label_text, std::int32_t shift, std::int32_t n_samples) {
  TempDir dir;
  WriteFile(dir / "x.lab", label_text);
  TokenReader reader;
  EXPECT_TRUE(OpenTokens(dir / "x.lab", reader).ok());
  ParamFile param;
  param.NSamples = n_samples;
  param.SampPeriod = 100000;
  auto table = SilAndA();
  SegmentRead r;
  Notes notes;
  r.Got = ReadSegment(reader, shift, param, *table, r.Seg, notes);
  r.Stdout = JoinedNotes(notes);
  return r;
}

TEST(ReadSegment, ClampsFramesToTheDataWithTheMessageOfEachCase) {
  const std::string kStartNeg = "WARNING: segment start time < 0!\n";
  const std::string kStartBig = "ERROR: segment start time > nSamples!\n";
  const std::string kEndNeg = "ERROR: segment end time < 0!\n";
  const std::string kEndBig = "WARNING: segment end time > nSamples!\n";
  struct {
    const char* Label;
    std::int32_t Shift;
    std::int32_t StartFrame, EndFrame;
    int Phone;
    std::int64_t FirstState;
    double StartTime, EndTime;
    std::string Stdout;
  } cases[] = {
      {"1000000 2000000 a", 0, 10, 20, 1, 1, 1000000, 2000000, ""},
      {"149999 300000 sil", 0, 1, 3, 0, 0, 149999, 300000, ""},
      {"150000 300000 sil", 0, 2, 3, 0, 0, 150000, 300000, ""},
      {"-140000 300000 sil", 0, 0, 3, 0, 0, -140000, 300000, ""},
      {"-150000 300000 sil", 0, 0, 3, 0, 0, -150000, 300000, kStartNeg},
      {"10000000 10000000 sil", 0, 99, 100, 0, 0, 10000000, 10000000, kStartBig},
      {"9900000 10000000 sil", 0, 99, 100, 0, 0, 9900000, 10000000, ""},
      {"9900000 10100000 sil", 0, 99, 100, 0, 0, 9900000, 10100000, kEndBig},
      {"-500000 -300000 sil", 0, 0, 1, 0, 0, -500000, -300000, kStartNeg + kEndNeg},
      {"500000 500000 sil", 0, 5, 6, 0, 0, 500000, 500000, ""},
      {"0 100000 zz", 0, 0, 1, -1, 0, 0, 100000, "WARNING: unknown phoneme zz\n found!\n"},
      {"125000 250000 sil", 125000, 0, 1, 0, 0, 0, 125000, ""},
      {"+1e5\n2.5e5\nsil", 0, 1, 3, 0, 0, 100000, 250000, ""},
      {"abc 100000 sil", 0, 0, 1, 0, 0, 0, 100000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    SegmentRead r = ReadOne(c.Label, c.Shift, 100);
    ASSERT_TRUE(r.Got);
    EXPECT_EQ(r.Seg.StartFrame, c.StartFrame);
    EXPECT_EQ(r.Seg.EndFrame, c.EndFrame);
    EXPECT_EQ(r.Seg.PhoneIndex, c.Phone);
    if (c.Phone >= 0) {
      EXPECT_EQ(r.Seg.FirstState, c.FirstState);
    }
    EXPECT_EQ(r.Seg.StartTime, c.StartTime);
    EXPECT_EQ(r.Seg.EndTime, c.EndTime);
    EXPECT_EQ(r.Stdout, c.Stdout);
  }
}

TEST(ReadSegment, ANameOfAnyLengthIsReadWhole) {
  const std::string name(5000, 'q');
  SegmentRead r = ReadOne("0 100000 " + name + " 100000 200000 sil", 0, 100);
  ASSERT_TRUE(r.Got);
  EXPECT_EQ(r.Seg.PhoneIndex, -1);
  EXPECT_EQ(r.Stdout, "WARNING: unknown phoneme " + name + "\n found!\n");
}

TEST(ReadSegment, ReadsTriplesWhateverTheLineBreaksAndIgnoresAnIncompleteOne) {
  TempDir dir;
  WriteFile(dir / "x.lab", "0\n100000 sil 100000\n300000\na 300000 400000\n");
  TokenReader reader;
  EXPECT_TRUE(OpenTokens(dir / "x.lab", reader).ok());
  ParamFile param;
  param.NSamples = 10;
  param.SampPeriod = 100000;
  auto table = SilAndA();
  Segment seg;
  Notes notes;
  [&] {
    ASSERT_TRUE(ReadSegment(reader, 0, param, *table, seg, notes));
    EXPECT_EQ(seg.PhoneIndex, 0);
    ASSERT_TRUE(ReadSegment(reader, 0, param, *table, seg, notes));
    EXPECT_EQ(seg.PhoneIndex, 1);
    EXPECT_EQ(seg.StartFrame, 1);
    EXPECT_EQ(seg.EndFrame, 3);
    EXPECT_FALSE(ReadSegment(reader, 0, param, *table, seg, notes));
    EXPECT_FALSE(ReadSegment(reader, 0, param, *table, seg, notes));
  }();
  std::string out = JoinedNotes(notes);
  EXPECT_EQ(out, "WARNING: the file ends inside a segment, 2 token(s) ignored!\n");
}

TEST(ReadRecLine, GivesEndFramesFromTheFixedOffsetAndTheNames) {
  TempDir dir;
  WriteFile(dir / "x.rec", "0 350000 sil\n350000 950000 a\n950000 1050000");
  TokenReader reader;
  EXPECT_TRUE(OpenTokens(dir / "x.rec", reader).ok());
  std::int32_t end = 0;
  Notes notes;
  [&] {
    ASSERT_TRUE(ReadRecLine(reader, 100000, &end, notes));
    EXPECT_EQ(end, 3);  // (350000 - 50000) / 100000 + 0.5, truncated
    EXPECT_EQ(reader.Token, "sil");
    ASSERT_TRUE(ReadRecLine(reader, 100000, &end, notes));
    EXPECT_EQ(end, 9);
    EXPECT_EQ(reader.Token, "a");
    EXPECT_FALSE(ReadRecLine(reader, 100000, &end, notes));
    EXPECT_EQ(end, 9);
  }();
  std::string out = JoinedNotes(notes);
  EXPECT_EQ(out, "WARNING: the file ends inside a segment, 2 token(s) ignored!\n");
}

}  // namespace
