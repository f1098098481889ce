#include "kaldi/kaldi_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed at the end.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "kaldi-table-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Int32(std::int32_t v) {
  std::string bytes("\4");
  bytes.append(reinterpret_cast<const char*>(&v), 4);
  return bytes;
}

template <typename T>
std::string Binary(const std::string& token, std::int32_t rows, std::int32_t cols, const std::vector<T>& values) {
  std::string bytes = std::string("\0B", 2) + token + " " + Int32(rows) + Int32(cols);
  bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
  return bytes;
}

struct Table {
  Status Outcome;
  std::vector<KaldiMatrix> Matrices;
};

Table ReadAll(const std::string& rspecifier) {
  Table t;
  KaldiMatrixReader reader;
  t.Outcome = reader.Open(rspecifier);
  KaldiMatrix m;
  bool done = false;
  while (t.Outcome.ok()) {
    t.Outcome = reader.Next(m, done);
    if (!t.Outcome.ok() || done) break;
    t.Matrices.push_back(m);
  }
  return t;
}

TEST(KaldiSpecifiers, ReadingTakesKaldisOptionsAndRefusesOtherForms) {
  Folder dir;
  WriteFile(dir / "a.ark", "u " + Binary<float>("FM", 1, 1, {2}));
  WriteFile(dir / "a.scp", "u " + (dir / "a.ark") + ":2\n");
  const std::string ark = dir / "a.ark", scp = dir / "a.scp";
  for (const std::string& spec : {"ark:" + ark, "ark,s,cs:" + ark, "ark,o,bg:" + ark, "s,ark:" + ark, "ark,p:" + ark,
                                  "scp:" + scp, "scp,p:" + scp, "scp,ns,ncs,no:" + scp}) {
    SCOPED_TRACE(spec);
    Table t = ReadAll(spec);
    ASSERT_TRUE(t.Outcome.ok()) << t.Outcome.Reason;
    ASSERT_EQ(t.Matrices.size(), 1u);
    EXPECT_EQ(t.Matrices[0].Values, std::vector<float>{2});
  }
  for (const std::string& spec : {ark, std::string("ark:"), "ark,scp:" + ark, "tar:" + ark, "ark,x:" + ark, "ark,scp:" + ark + "," + scp,
                                  std::string("ark:gunzip -c a.ark.gz |")}) {
    SCOPED_TRACE(spec);
    KaldiMatrixReader reader;
    const Status status = reader.Open(spec);
    EXPECT_EQ(status.Code, StatusCode::kBadFormat);
    EXPECT_NE(status.Reason.find(spec), std::string::npos) << status.Reason;
  }
}

// The forms of a text matrix Kaldi reads, and empty and double matrices.
TEST(KaldiMatrixReader, ReadsTextEmptyAndDoubleMatrices) {
  Folder dir;
  const double third = 1.0 / 3;
  std::string ark;
  ark += "text  [\n  1 2.5 \n  -3 4e2 ]\n";
  ark += "semicolons [ 1 2 ; 3 4 ]\n";
  ark += "crlf [\r\n 1 2 \r\n 3 4 ]\r\n";
  ark += "newline\n[ 7 ]\n";
  ark += "brackets []\n";
  ark += "spaced [ ]\n";
  ark += "empty " + Binary<float>("FM", 0, 0, {});
  ark += "no-rows " + Binary<float>("FM", 0, 5, {});
  ark += "double " + Binary<double>("DM", 1, 2, {third, -1e-50});
  ark += "after ";
  ark += Binary<float>("FM", 1, 1, {9});
  WriteFile(dir / "t.ark", ark);
  Table t = ReadAll("ark:" + (dir / "t.ark"));
  ASSERT_TRUE(t.Outcome.ok()) << t.Outcome.Reason;
  struct Expected {
    const char* Key;
    std::int64_t Rows, Cols;
    std::vector<float> Values;
  } expected[] = {
      {"text", 2, 2, {1, 2.5f, -3, 400}},
      {"semicolons", 2, 2, {1, 2, 3, 4}},
      {"crlf", 2, 2, {1, 2, 3, 4}},
      {"newline", 1, 1, {7}},
      {"brackets", 0, 0, {}},
      {"spaced", 0, 0, {}},
      {"empty", 0, 0, {}},
      {"no-rows", 0, 0, {}},
      // A double is rounded to the nearest float; one below float's range to 0.
      {"double", 1, 2, {static_cast<float>(third), -0.0f}},
      {"after", 1, 1, {9}},
  };
  ASSERT_EQ(t.Matrices.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].Key);
    EXPECT_EQ(t.Matrices[i].Key, expected[i].Key);
    EXPECT_EQ(t.Matrices[i].Rows, expected[i].Rows);
    EXPECT_EQ(t.Matrices[i].Cols, expected[i].Cols);
    EXPECT_EQ(t.Matrices[i].Values, expected[i].Values);
  }
}

// Kaldi's layouts of the compressed forms: the 8-bit row-major form with
// values that land on integers, and the column form, whose first column's
// percentiles 0, 64, 192, 255 (of a range of 65535) make the bytes read
// back as themselves at the ends of the pieces.
TEST(KaldiMatrixReader, ReadsCompressedLayouts) {
  Folder dir;
  auto header = [](const char* token, float min, float range, std::int32_t rows, std::int32_t cols) {
    std::string bytes = std::string("\0B", 2) + token + " ";
    bytes.append(reinterpret_cast<const char*>(&min), 4);
    bytes.append(reinterpret_cast<const char*>(&range), 4);
    bytes.append(reinterpret_cast<const char*>(&rows), 4);
    bytes.append(reinterpret_cast<const char*>(&cols), 4);
    return bytes;
  };
  std::string ark = "one-byte " + header("CM3", -10, 255, 2, 3) + std::string("\0\1\2\3\4\377", 6);
  const std::uint16_t percentiles[8] = {0, 64, 192, 255, 0, 1, 2, 3};
  ark += "columns " + header("CM", 0, 65535, 2, 2);
  ark.append(reinterpret_cast<const char*>(percentiles), sizeof percentiles);
  ark += std::string("\0\377\0\377", 4);  // column-major: column 0 is 0, 255; column 1 likewise
  ark += "no-columns " + header("CM", 1, 2, 5, 0);
  WriteFile(dir / "c.ark", ark);
  Table t = ReadAll("ark:" + (dir / "c.ark"));
  ASSERT_TRUE(t.Outcome.ok()) << t.Outcome.Reason;
  ASSERT_EQ(t.Matrices.size(), 3u);
  EXPECT_EQ(t.Matrices[0].Values, (std::vector<float>{-10, -9, -8, -7, -6, 245}));
  EXPECT_EQ(t.Matrices[1].Rows, 2);
  EXPECT_EQ(t.Matrices[1].Cols, 2);
  // Row-major: row 0 holds both columns' byte 0 (their p0), row 1 their
  // byte 255 (their p100).
  EXPECT_NEAR(t.Matrices[1].Values[0], 0, 1e-3);
  EXPECT_NEAR(t.Matrices[1].Values[1], 0, 1e-3);
  EXPECT_NEAR(t.Matrices[1].Values[2], 255, 1e-3);
  EXPECT_NEAR(t.Matrices[1].Values[3], 3, 1e-3);
  EXPECT_EQ(t.Matrices[2].Rows, 0);
}

TEST(KaldiMatrixReader, ReadsScpEntriesWithAndWithoutOffsetsAndRanges) {
  Folder dir;
  const std::vector<float> values{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};  // 3 x 4
  WriteFile(dir / "a.ark", "first " + Binary<float>("FM", 3, 4, values) + "second [ 5 6 ]\n");
  WriteFile(dir / "one.mat", Binary<float>("FM", 3, 4, values));
  const std::string second_at = std::to_string(6 + 15 + 48 + 7);
  WriteFile(dir / "a.scp", "second " + (dir / "a.ark") + ":" + second_at + "\n" +
                               "\n"
                               "  first\t" + (dir / "a.ark") + ":6  \n"
                               "whole " + (dir / "one.mat") + "\n"
                               "rows " + (dir / "one.mat") + "[1:2]\n"
                               "block " + (dir / "a.ark") + ":6[0:1,1:2]\n");
  Table t = ReadAll("scp:" + (dir / "a.scp"));
  ASSERT_TRUE(t.Outcome.ok()) << t.Outcome.Reason;
  ASSERT_EQ(t.Matrices.size(), 5u);
  EXPECT_EQ(t.Matrices[0].Key, "second");
  EXPECT_EQ(t.Matrices[0].Values, (std::vector<float>{5, 6}));
  EXPECT_EQ(t.Matrices[1].Key, "first");
  EXPECT_EQ(t.Matrices[1].Values, values);
  EXPECT_EQ(t.Matrices[2].Values, values);
  EXPECT_EQ(t.Matrices[3].Rows, 2);
  EXPECT_EQ(t.Matrices[3].Values, (std::vector<float>{4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(t.Matrices[4].Rows, 2);
  EXPECT_EQ(t.Matrices[4].Cols, 2);
  EXPECT_EQ(t.Matrices[4].Values, (std::vector<float>{1, 2, 5, 6}));
}

// A refusal stays: the reader does not read on behind damage, and the end
// stays the end.
TEST(KaldiMatrixReader, RefusalAndEndAreFinal) {
  Folder dir;
  WriteFile(dir / "bad.ark", "a " + Binary<float>("FM", 1, 1, {1}) + "b \1");
  WriteFile(dir / "good.ark", "a " + Binary<float>("FM", 1, 1, {1}));
  KaldiMatrixReader bad;
  ASSERT_TRUE(bad.Open("ark:" + (dir / "bad.ark")).ok());
  KaldiMatrix m;
  bool done = false;
  ASSERT_TRUE(bad.Next(m, done).ok());
  const Status first = bad.Next(m, done);
  EXPECT_EQ(first.Code, StatusCode::kBadFormat);
  EXPECT_EQ(first.Reason, (dir / "bad.ark") + ": utterance b at byte 23: expected \"\\0B\" (a binary matrix) or \"[\" "
                                              "(a text matrix), found \"\\001\"");
  EXPECT_EQ(bad.Next(m, done).Reason, first.Reason);

  KaldiMatrixReader good;
  ASSERT_TRUE(good.Open("ark:" + (dir / "good.ark")).ok());
  ASSERT_TRUE(good.Next(m, done).ok());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(good.Next(m, done).ok());
    EXPECT_TRUE(done);
  }
}

// The byte 255 is white space to Kaldi's tools and refused by the writer:
// a key holding it is refused where it is read, naming its place.
TEST(KaldiMatrixReader, RefusesAKeyKaldiTakesForASpace) {
  Folder dir;
  const std::string one = Binary<float>("FM", 1, 1, {1});
  WriteFile(dir / "t.ark", "a " + one + "b\xff" + "c " + one);
  WriteFile(dir / "t.scp", "a " + (dir / "t.ark") + ":2\nb\xff" + "c " + (dir / "t.ark") + ":2\n");
  const std::string why = "the key holds the byte \"\\377\", which Kaldi takes for a space";
  const std::size_t at = 2 + one.size() + 1;
  const struct {
    std::string Spec;
    std::string Reason;
  } cases[] = {
      {"ark:" + (dir / "t.ark"), (dir / "t.ark") + ": utterance b at byte " + std::to_string(at) + ": " + why},
      {"scp:" + (dir / "t.scp"), (dir / "t.scp") + ": utterance b\\377c at byte " +
                                     std::to_string(2 + (dir / "t.ark").size() + 3) + ": line 2: " + why},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Spec);
    const auto read = ReadAll(c.Spec);
    EXPECT_EQ(read.Outcome.Code, StatusCode::kBadFormat);
    EXPECT_EQ(read.Outcome.Reason, c.Reason);
  }
}

TEST(KaldiMatrixReader, RefusesFilesThatCannotBeRead) {
  Folder dir;
  WriteFile(dir / "missing.scp", "u " + (dir / "missing.ark") + ":2\n");
  WriteFile(dir / "folder.scp", "u " + (dir / "") + "\n");
  struct {
    std::string Spec;
    StatusCode Code;
  } cases[] = {{"ark:" + (dir / "missing.ark"), StatusCode::kCannotOpen},
               {"ark:" + (dir / ""), StatusCode::kNotRegular},
               {"scp:" + (dir / "none.scp"), StatusCode::kCannotOpen},
               {"scp:" + (dir / "missing.scp"), StatusCode::kCannotOpen},
               {"scp:" + (dir / "folder.scp"), StatusCode::kNotRegular}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Spec);
    EXPECT_EQ(ReadAll(c.Spec).Outcome.Code, c.Code);
  }
}

// --- writing -----------------------------------------------------------

TEST(KaldiMatrixWriter, WritesAnArchiveAndItsScpFileInEitherOrder) {
  Folder dir;
  const std::vector<float> a{1, -2, 3.5f, 0}, b{7};
  for (const std::string& spec : {"ark,scp:" + (dir / "o.ark") + "," + (dir / "o.scp"),
                                  "scp,ark,f:" + (dir / "o.scp") + "," + (dir / "o.ark")}) {
    SCOPED_TRACE(spec);
    KaldiMatrixWriter writer;
    ASSERT_TRUE(writer.Open(spec).ok());
    ASSERT_TRUE(writer.Write("first", a.data(), 2, 2).ok());
    ASSERT_TRUE(writer.Write("second", b.data(), 1, 1).ok());
    ASSERT_TRUE(writer.Write("empty", nullptr, 0, 3).ok());
    ASSERT_TRUE(writer.Commit().ok());
    const std::string ark = ReadFile(dir / "o.ark");
    EXPECT_EQ(ark, "first " + Binary<float>("FM", 2, 2, a) + "second " + Binary<float>("FM", 1, 1, b) + "empty " +
                       Binary<float>("FM", 0, 0, {}));
    const std::string name = dir / "o.ark";
    EXPECT_EQ(ReadFile(dir / "o.scp"), "first " + name + ":6\nsecond " + name + ":44\nempty " + name + ":69\n");
    Table t = ReadAll("scp:" + (dir / "o.scp"));
    ASSERT_TRUE(t.Outcome.ok()) << t.Outcome.Reason;
    ASSERT_EQ(t.Matrices.size(), 3u);
    EXPECT_EQ(t.Matrices[0].Values, a);
    EXPECT_EQ(t.Matrices[1].Values, b);
  }
}

TEST(KaldiMatrixWriter, LeavesTheTargetsAsTheyWereUntilCommit) {
  Folder dir;
  WriteFile(dir / "o.ark", "old archive");
  WriteFile(dir / "o.scp", "old scp");
  const std::vector<float> a{1};
  {
    KaldiMatrixWriter writer;
    ASSERT_TRUE(writer.Open("ark,scp:" + (dir / "o.ark") + "," + (dir / "o.scp")).ok());
    ASSERT_TRUE(writer.Write("k", a.data(), 1, 1).ok());
    // A refused key leaves what was written, and the targets, alone.
    EXPECT_EQ(writer.Write("two words", a.data(), 1, 1).Code, StatusCode::kBadFormat);
  }
  EXPECT_EQ(ReadFile(dir / "o.ark"), "old archive");
  EXPECT_EQ(ReadFile(dir / "o.scp"), "old scp");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / ""), fs::directory_iterator()), 2);
}

TEST(KaldiMatrixWriter, RefusesKeysKaldiCouldNotReadBack) {
  Folder dir;
  KaldiMatrixWriter writer;
  ASSERT_TRUE(writer.Open("ark:" + (dir / "o.ark")).ok());
  const float v = 1;
  for (const std::string& key : {std::string(), std::string("a b"), std::string("a\tb"), std::string("a\nb"),
                                std::string("a\1"), std::string("a\377")}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(writer.Write(key, &v, 1, 1).Code, StatusCode::kBadFormat);
  }
  EXPECT_TRUE(writer.Write("caf\303\251-utt_1.2", &v, 1, 1).ok());
  EXPECT_EQ(writer.Write("big", &v, std::int64_t{1} << 31, 1).Code, StatusCode::kTooLarge);
  EXPECT_TRUE(writer.Commit().ok());
}

TEST(KaldiMatrixWriter, NamesItsTargetsAndRefusesOtherForms) {
  struct {
    std::string Spec;
    std::vector<std::string> Targets;
  } cases[] = {
      {"ark:o.ark", {"o.ark"}},
      {"ark,b,f:o.ark", {"o.ark"}},
      {"ark,scp:o.ark,o.scp", {"o.ark", "o.scp"}},
      {"scp,ark:o.scp,o.ark", {"o.ark", "o.scp"}},
      {"ark:-", {"/dev/stdout"}},
      {"ark,t:o.ark", {}},
      {"scp:o.scp", {}},
      {"ark,scp:o.ark", {}},
      {"ark,scp:-,o.scp", {}},
      {"o.ark", {}},
      {"ark:", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Spec);
    EXPECT_EQ(KaldiMatrixWriter::TargetsOf(c.Spec), c.Targets);
    if (c.Targets.empty()) {
      KaldiMatrixWriter writer;
      EXPECT_EQ(writer.Open(c.Spec).Code, StatusCode::kBadFormat);
    }
  }
  Folder dir;
  KaldiMatrixWriter same;
  EXPECT_EQ(same.Open("ark,scp:" + (dir / "x") + "," + (dir / "x")).Code, StatusCode::kBadFormat);
}

TEST(KaldiMatrixWriter, WritesADeviceStraight) {
  KaldiMatrixWriter writer;
  ASSERT_TRUE(writer.Open("ark:/dev/null").ok());
  const float v = 1;
  EXPECT_TRUE(writer.Write("k", &v, 1, 1).ok());
  EXPECT_TRUE(writer.Commit().ok());
}

}  // namespace
