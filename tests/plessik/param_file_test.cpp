#include "plessik/param_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

const std::vector<float> kSixValues = {1.5f, -2.0f, 0.25f, 3e-7f, -0.0f, 1e20f};

struct ReadResult {
  ParamStatus Status;
  ParamFile Param;
};

ReadResult ReadBytes(const std::string& bytes, bool swap_bytes) {
  TempDir dir;
  WriteFile(dir / "x.mfc", bytes);
  FILE* file = std::fopen((dir / "x.mfc").c_str(), "rb");
  ReadResult r{ParamStatus::kOk, {}};
  r.Status = ReadParamFile(file, swap_bytes, r.Param);
  std::fclose(file);
  return r;
}

// A file in the host's order is read as it is; a file in the other order
// needs the swap flag. The host here is little-endian.
TEST(ReadParamFile, ReadsBothByteOrdersWithTheMatchingFlag) {
  struct {
    const char* Name;
    bool BigEndianFile;
    bool Swap;
  } cases[] = {{"big-endian file, swap", true, true}, {"little-endian file, no swap", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ParamHeader header{3, 100000, 8, 838};
    ReadResult r = ReadBytes(ParamFileBytes(header, kSixValues, c.BigEndianFile), c.Swap);
    ASSERT_EQ(r.Status, ParamStatus::kOk);
    EXPECT_EQ(r.Param.NSamples, 3);
    EXPECT_EQ(r.Param.SampPeriod, 100000);
    EXPECT_EQ(r.Param.SampSize, 8);
    EXPECT_EQ(r.Param.ParmKind, 838);
    EXPECT_EQ(r.Param.ValuesPerFrame, 2);
    for (std::size_t i = 0; i < kSixValues.size(); ++i) {
      EXPECT_EQ(r.Param.Store[i], kSixValues[i]) << i;
      EXPECT_EQ(std::signbit(r.Param.Store[i]), std::signbit(kSixValues[i])) << i;
    }
    EXPECT_GE(r.Param.Store.size(), (3u + kAveragedVectors) * 2 + 1);
  }
}

TEST(ReadParamFile, HeaderByteOrderFollowsTheFlag) {
  // 00 00 00 64: 100 read big-endian, 100 x 2^24 in the host's order.
  std::string bytes = ParamFileBytes({100, 100000, 4, 9}, std::vector<float>(100, 1.0f), true);
  EXPECT_EQ(ReadBytes(bytes, true).Param.NSamples, 100);
  ReadResult unswapped = ReadBytes(bytes, false);
  EXPECT_EQ(unswapped.Param.NSamples, 100 << 24);
  // Read in the wrong order the header is refused (here the period turns
  // negative) before anything is allocated for 2^30 frames.
  EXPECT_NE(unswapped.Status, ParamStatus::kOk);
  EXPECT_FALSE(unswapped.Param.Store);
}

TEST(ReadParamFile, ChecksTheHeaderBeforeUsingTheFrames) {
  const std::string two_frames = ParamFileBytes({2, 100000, 8, 9}, {1, 2, 3, 4}, false);
  struct {
    const char* Name;
    std::string Bytes;
    ParamStatus Expected;
  } cases[] = {
      {"complete", two_frames, ParamStatus::kOk},
      {"bytes behind the frames are ignored", two_frames + "xyz", ParamStatus::kOk},
      {"header cut short", two_frames.substr(0, 11), ParamStatus::kShortHeader},
      {"empty file", "", ParamStatus::kShortHeader},
      {"last value one byte short", two_frames.substr(0, two_frames.size() - 1), ParamStatus::kTruncated},
      {"header only", two_frames.substr(0, 12), ParamStatus::kTruncated},
      {"nSamples 0", ParamFileBytes({0, 100000, 8, 9}, {}, false), ParamStatus::kNoFrames},
      {"nSamples -1", ParamFileBytes({-1, 100000, 8, 9}, {}, false), ParamStatus::kNoFrames},
      {"sampPeriod 0", ParamFileBytes({2, 0, 8, 9}, {1, 2, 3, 4}, false), ParamStatus::kBadPeriod},
      {"sampPeriod -100000", ParamFileBytes({2, -100000, 8, 9}, {1, 2, 3, 4}, false), ParamStatus::kBadPeriod},
      {"sampSize 0", ParamFileBytes({2, 100000, 0, 9}, {1, 2, 3, 4}, false), ParamStatus::kBadSampleSize},
      {"sampSize -8", ParamFileBytes({2, 100000, -8, 9}, {1, 2, 3, 4}, false), ParamStatus::kBadSampleSize},
      {"sampSize 6", ParamFileBytes({2, 100000, 6, 9}, {1, 2, 3, 4}, false), ParamStatus::kBadSampleSize},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadBytes(c.Bytes, false).Status, c.Expected) << c.Name;
  }
}

// A stream without a known size (a pipe, here a memory stream) is checked by
// the read itself.
TEST(ReadParamFile, NoticesAShortReadOnAStreamOfUnknownSize) {
  std::string bytes = ParamFileBytes({2, 100000, 8, 9}, {1, 2, 3}, false);
  FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
  ParamFile param;
  EXPECT_EQ(ReadParamFile(stream, false, param), ParamStatus::kTruncated);
  std::fclose(stream);
}

// plessik prints the refusal with "!" and a line end after it.
TEST(ParamFile, RefusalsNameTheFile) {
  ParamFile param;
  param.NSamples = 0;
  std::string text = DescribeParamStatus(ParamStatus::kNoFrames, "feat/u.mfc", param) + "!\n";
  EXPECT_EQ(text, "Parameter file feat/u.mfc holds no frames (nSamples 0)!\n");
  param.NSamples = 7;
  param.SampSize = 8;
  text = DescribeParamStatus(ParamStatus::kTruncated, "feat/u.mfc", param) + "!\n";
  EXPECT_EQ(text, "Parameter file feat/u.mfc is shorter than its header announces (7 frames of 8 bytes)!\n");
}

TEST(ReverseBytes, ReversesInPlace) {
  struct {
    std::string In;
    std::string Out;
  } cases[] = {{"", ""}, {"a", "a"}, {"ab", "ba"}, {"abc", "cba"}, {"abcd", "dcba"}, {"abcde", "edcba"}};
  for (auto c : cases) {
    ReverseBytes(c.In.data(), c.In.size());
    EXPECT_EQ(c.In, c.Out);
  }
}

}  // namespace
