#include "htk/param_file.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/htk/param_file_bytes.h"

namespace {

const std::vector<float> kSixValues = {1.5f, -2.0f, 0.25f, 3e-7f, -0.0f, 1e20f};

struct ReadResult {
  Status Outcome;
  ParamFile Param;
};

// Reads `bytes` from a regular file (whose size the reader may ask for),
// named `path` in the refusals.
ReadResult ReadBytes(const std::string& bytes, bool swap_bytes, const std::string& path = "x.mfc") {
  FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  ReadResult r;
  r.Outcome = ReadParamFile(file, path, swap_bytes, r.Param);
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
    ASSERT_TRUE(r.Outcome.ok()) << r.Outcome.Reason;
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
  EXPECT_FALSE(unswapped.Outcome.ok());
  EXPECT_FALSE(unswapped.Param.Store);
}

// Each refusal is told apart by its sentence; the header fields are known
// (HasHeader) for every file that has its 12 bytes.
TEST(ReadParamFile, ChecksTheHeaderBeforeUsingTheFrames) {
  const std::string two_frames = ParamFileBytes({2, 100000, 8, 9}, {1, 2, 3, 4}, false);
  const std::string short_header = "Parameter file x.mfc is shorter than its 12-byte header";
  const std::string truncated = "Parameter file x.mfc is shorter than its header announces (2 frames of 8 bytes)";
  struct {
    const char* Name;
    std::string Bytes;
    std::string Reason;  // empty: read
    bool HasHeader;
  } cases[] = {
      {"complete", two_frames, "", true},
      {"bytes behind the frames are ignored", two_frames + "xyz", "", true},
      {"header cut short", two_frames.substr(0, 11), short_header, false},
      {"empty file", "", short_header, false},
      {"last value one byte short", two_frames.substr(0, two_frames.size() - 1), truncated, true},
      {"header only", two_frames.substr(0, 12), truncated, true},
      {"nSamples 0", ParamFileBytes({0, 100000, 8, 9}, {}, false),
       "Parameter file x.mfc holds no frames (nSamples 0)", true},
      {"nSamples -1", ParamFileBytes({-1, 100000, 8, 9}, {}, false),
       "Parameter file x.mfc holds no frames (nSamples -1)", true},
      {"sampPeriod 0", ParamFileBytes({2, 0, 8, 9}, {1, 2, 3, 4}, false),
       "Parameter file x.mfc has a sample period of 0, which is not above 0", true},
      {"sampPeriod -100000", ParamFileBytes({2, -100000, 8, 9}, {1, 2, 3, 4}, false),
       "Parameter file x.mfc has a sample period of -100000, which is not above 0", true},
      {"sampSize 0", ParamFileBytes({2, 100000, 0, 9}, {1, 2, 3, 4}, false),
       "Parameter file x.mfc has a sample size of 0 bytes, which is not a positive multiple of 4", true},
      {"sampSize -8", ParamFileBytes({2, 100000, -8, 9}, {1, 2, 3, 4}, false),
       "Parameter file x.mfc has a sample size of -8 bytes, which is not a positive multiple of 4", true},
      {"sampSize 6", ParamFileBytes({2, 100000, 6, 9}, {1, 2, 3, 4}, false),
       "Parameter file x.mfc has a sample size of 6 bytes, which is not a positive multiple of 4", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const ReadResult r = ReadBytes(c.Bytes, false);
    EXPECT_EQ(r.Outcome.Code, c.Reason.empty() ? StatusCode::kOk : StatusCode::kBadFormat);
    EXPECT_EQ(r.Outcome.Reason, c.Reason);
    EXPECT_EQ(r.Param.HasHeader, c.HasHeader);
  }
}

// A frame value that is not finite is refused with the frame (from 0) and
// the value's place in it, after the byte swap: the same bytes read in the
// other order may be an ordinary number.
TEST(ReadParamFile, RefusesAValueThatIsNotFinite) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct {
    const char* Name;
    std::vector<float> Values;
    bool BigEndian;
    const char* Reason;  // empty: read
  } cases[] = {
      {"NaN", {1, 2, 3, nan, 5, 6}, false, "Parameter file x.mfc: frame 1 holds NaN (value 2), which is not a finite number"},
      {"infinity, swapped", {1, 2, 3, 4, inf, 6}, true,
       "Parameter file x.mfc: frame 2 holds an infinity (value 1), which is not a finite number"},
      {"minus infinity first", {-inf, 2, 3, 4, 5, nan}, false,
       "Parameter file x.mfc: frame 0 holds an infinity (value 1), which is not a finite number"},
      {"largest finite values", {FLT_MAX, -FLT_MAX, FLT_MIN, 0, 1, 2}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const ReadResult r = ReadBytes(ParamFileBytes({3, 100000, 8, 9}, c.Values, c.BigEndian), c.BigEndian);
    EXPECT_EQ(r.Outcome.Code, *c.Reason ? StatusCode::kBadValue : StatusCode::kOk);
    EXPECT_EQ(r.Outcome.Reason, c.Reason);
    EXPECT_TRUE(r.Param.HasHeader);
  }
}

// A stream without a known size (a pipe, here a memory stream) is checked by
// the read itself.
TEST(ReadParamFile, NoticesAShortReadOnAStreamOfUnknownSize) {
  std::string bytes = ParamFileBytes({2, 100000, 8, 9}, {1, 2, 3}, false);
  FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
  ParamFile param;
  const Status status = ReadParamFile(stream, "pipe", false, param);
  EXPECT_EQ(status.Code, StatusCode::kBadFormat);
  EXPECT_EQ(status.Reason, "Parameter file pipe is shorter than its header announces (2 frames of 8 bytes)");
  std::fclose(stream);
}

// plessik prints the refusal with "!" and a line end after it.
TEST(ParamFile, RefusalsNameTheFile) {
  std::string text = ReadBytes(ParamFileBytes({0, 100000, 8, 9}, {}, false), false, "feat/u.mfc").Outcome.Reason + "!\n";
  EXPECT_EQ(text, "Parameter file feat/u.mfc holds no frames (nSamples 0)!\n");
  text = ReadBytes(ParamFileBytes({7, 100000, 8, 9}, {1, 2}, false), false, "feat/u.mfc").Outcome.Reason + "!\n";
  EXPECT_EQ(text, "Parameter file feat/u.mfc is shorter than its header announces (7 frames of 8 bytes)!\n");
}

// Twelve frames of three values with different ranges, one column constant.
std::vector<float> TwinValues() {
  std::vector<float> values;
  for (int f = 0; f < 12; ++f) {
    values.push_back(0.37f * static_cast<float>(f) - 2.0f);
    values.push_back(1000.0f + 13.5f * static_cast<float>(f % 5));
    values.push_back(-0.5f);
  }
  return values;
}

// A compressed file reads as (short + B) / A, bit for bit, and within the
// rounding of the 16-bit values of its plain twin; a checksum is skipped.
TEST(ReadParamFile, ReadsCompressedAndChecksummedFilesAsTheirPlainTwins) {
  const std::vector<float> plain = TwinValues();
  const ParamHeader header{12, 100000, 12, 06 | 0100};
  for (bool big_endian : {true, false}) {
    for (int kind = 0; kind < 3; ++kind) {
      const bool compressed = kind != 1, checksum = kind != 0;
      SCOPED_TRACE(std::string(big_endian ? "big-endian" : "little-endian") + (compressed ? ", _C" : "") +
                   (checksum ? ", _K" : ""));
      const CompressedFile packed = CompressedParamFile(header, 3, plain, big_endian, checksum);
      const std::string bytes =
          compressed ? packed.Bytes : ChecksummedParamFileBytes(header, plain, big_endian);
      const ReadResult r = ReadBytes(bytes, big_endian);
      ASSERT_TRUE(r.Outcome.ok()) << r.Outcome.Reason;
      EXPECT_EQ(r.Param.NSamples, 12);
      EXPECT_EQ(r.Param.ValuesPerFrame, 3);
      EXPECT_EQ(ParmKindName(r.Param.ParmKind),
                std::string("MFCC_E") + (compressed ? "_C" : "") + (checksum ? "_K" : ""));
      for (std::size_t i = 0; i < plain.size(); ++i) {
        if (!compressed) {
          EXPECT_EQ(r.Param.Store[i], plain[i]) << i;
          continue;
        }
        const float a = packed.Scale[i % 3], b = packed.Offset[i % 3];
        EXPECT_EQ(r.Param.Store[i], (static_cast<float>(packed.Packed[i]) + b) / a) << i;
        // Half a step of the 16-bit grid, and the float rounding around it.
        EXPECT_NEAR(r.Param.Store[i], plain[i], 0.5f / a + 1e-4f * std::fabs(plain[i])) << i;
      }
    }
  }
}

// Kinds whose frames are not float features are refused, as are compressed
// files without frames or with a scale that cannot divide.
TEST(ReadParamFile, RefusesKindsItCannotRead) {
  std::vector<float> two_frames = {1, 2, 3, 4};
  CompressedFile zero_scale = CompressedParamFile({}, 2, two_frames, false, false);
  std::memset(zero_scale.Bytes.data() + 12, 0, 4);  // A[0]
  const std::string header_only_compressed =
      ParamFileBytes({4, 100000, 4, 06 | 02000}, std::vector<float>(4, 1.0f), false);
  const std::string no_checksum = ChecksummedParamFileBytes({2, 100000, 8, 9}, two_frames, false);
  struct {
    const char* Name;
    std::string Bytes;
    const char* Reason;
  } cases[] = {
      {"waveform", ParamFileBytes({4, 625, 2, 0}, two_frames, false),
       "Parameter file x.mfc has parameter kind WAVEFORM (0): a sampled waveform, not frames of features, which is "
       "not read"},
      {"16-bit reflection coefficients", ParamFileBytes({2, 100000, 8, 5}, two_frames, false),
       "Parameter file x.mfc has parameter kind IREFC (5): reflection coefficients as 16-bit integers, which is not "
       "read"},
      {"VQ codebook indices", ParamFileBytes({2, 100000, 8, 10}, two_frames, false),
       "Parameter file x.mfc has parameter kind DISCRETE (10): vector-quantised codebook indices, not features, "
       "which is not read"},
      {"VQ index attached", ParamFileBytes({2, 100000, 8, 06 | 040000}, two_frames, false),
       "Parameter file x.mfc has parameter kind MFCC_V (16390): frames with a VQ index attached, which is not read"},
      {"compressed, odd sample size", ParamFileBytes({6, 100000, 3, 06 | 02000}, two_frames, false),
       "Parameter file x.mfc has a sample size of 3 bytes, which is not a positive multiple of 2 (compressed)"},
      {"compressed, vectors only", header_only_compressed,
       "Parameter file x.mfc is compressed and holds no frames (nSamples 4, of which 4 are its scale and offset "
       "vectors)"},
      {"compressed, a scale of 0", zero_scale.Bytes,
       "Parameter file x.mfc is compressed with a scale of 0 and an offset of 65534 for value 1; the scale must be a "
       "finite number other than 0, the offset finite"},
      {"compressed, cut short",
       CompressedParamFile({}, 2, two_frames, false, false).Bytes.substr(0, 12 + 16 + 6),
       "Parameter file x.mfc is shorter than its header announces (6 frames of 4 bytes)"},
      {"checksum missing", no_checksum.substr(0, no_checksum.size() - 2),
       "Parameter file x.mfc is shorter than its header announces (2 frames of 8 bytes and a 2-byte checksum)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const ReadResult r = ReadBytes(c.Bytes, false);
    EXPECT_FALSE(r.Outcome.ok());
    EXPECT_EQ(r.Outcome.Reason, c.Reason);
    EXPECT_TRUE(r.Param.HasHeader);
    EXPECT_FALSE(r.Param.OtherOrderFits);
  }
  // The frame count plessik reports of a compressed file leaves the vectors out.
  EXPECT_EQ(ReadBytes(CompressedParamFile({}, 2, two_frames, false, false).Bytes.substr(0, 30), false).Param.NSamples,
            2);
}

// A header refused in one byte order that the other order would read, and
// that fits the file's size, is told apart, so that the programs can name
// their byte-order setting; one refused in both orders is not.
TEST(ReadParamFile, TellsWhenTheOtherByteOrderWouldFit) {
  const std::vector<float> six = {1, 2, 3, 4, 5, 6};
  struct {
    const char* Name;
    std::string Bytes;
    bool Swap;
    bool Fits;
  } cases[] = {
      {"big-endian read as is", ParamFileBytes({3, 100000, 8, 06}, six, true), false, true},
      {"little-endian swapped", ParamFileBytes({3, 100000, 8, 06}, six, false), true, true},
      {"compressed big-endian read as is", CompressedParamFile({}, 2, six, true, true).Bytes, false, true},
      {"no frames either way", ParamFileBytes({0, 100000, 8, 06}, {}, true), false, false},
      {"too short either way", ParamFileBytes({3, 100000, 8, 06}, six, true).substr(0, 30), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const ReadResult r = ReadBytes(c.Bytes, c.Swap);
    EXPECT_FALSE(r.Outcome.ok());
    EXPECT_EQ(r.Param.OtherOrderFits, c.Fits) << r.Outcome.Reason;
    if (c.Fits) {
      EXPECT_TRUE(ReadBytes(c.Bytes, !c.Swap).Outcome.ok());
    }
  }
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
