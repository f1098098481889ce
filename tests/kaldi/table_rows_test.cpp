// A table's rows loaded for training: held compressed, every row (and the
// copies of the first and last beyond the ends) decompresses to the floats
// the decompressed table loads, an scp range's part included; a block of
// the paired utterances holds those alone.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kaldi/table_rows.h"
#include "tests/support/kaldi_tables.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::CompressedEntry;
using testsupport::TempDirTest;

class TableRowsTest : public TempDirTest {
 protected:
  TableRows Load(const std::string& rspecifier, std::int64_t first = 0, std::int64_t count = -1) {
    TableRequest request{rspecifier, Path("ali.txt"), 2, nullptr, true, TableCommands::kRefused, first, count};
    TableRows rows;
    const Status loaded = LoadTableRows(request, nullptr, rows);
    EXPECT_TRUE(loaded.ok()) << loaded.Reason;
    return rows;
  }
};

TEST_F(TableRowsTest, HeldRowsDecompressToTheFloatsOfTheDecompressedTable) {
  const std::vector<CompressedEntry> entries = {{"a", 9, 6}, {"b", 1, 6}, {"c", 140, 6}, {"d", 4, 6}};
  std::string c_alignment = "c";
  for (int t = 0; t < 140; ++t) c_alignment += " " + std::to_string(t % 7);
  Write("ali.txt", "a 0 1 2 3 4 5 6 7 8\nb 1\n" + c_alignment + "\nd 1 1 1 1\n");
  for (const std::string token : {"CM", "CM2", "CM3"}) {
    SCOPED_TRACE(token);
    testsupport::WriteCompressedArchive(Path("c.ark"), token, entries, 21);
    testsupport::WriteKaldiTable("ark:" + Path("d.ark"), testsupport::ReadKaldiTable("ark:" + Path("c.ark")));
    const TableRows held = Load("ark:" + Path("c.ark"));
    const TableRows floats = Load("ark:" + Path("d.ark"));
    ASSERT_TRUE(held.IsHeld);
    ASSERT_FALSE(floats.IsHeld);
    ASSERT_EQ(held.Data.NumRows, 154);
    EXPECT_EQ(held.Hash, floats.Hash);
    EXPECT_EQ(held.Utterances.Starts, (std::vector<std::int64_t>{9, 10, 150}));
    // Rows -2 to L + 1 of the widened matrix, in runs that start and end
    // inside and across utterances.
    const std::int64_t f = 6, n = 2, l = held.Data.NumRows;
    for (const auto& [first, count] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {-2, l + 4}, {-1, 3}, {8, 3}, {9, 1}, {149, 4}, {l - 1, 3}}) {
      std::vector<float> copied(static_cast<std::size_t>(count * f));
      CopyHeldRows(held.Held, first, count, copied.data());
      const float* expected = floats.Data.FeatureMatrix.data() + (first + n) * f;
      EXPECT_EQ(std::memcmp(copied.data(), expected, copied.size() * sizeof(float)), 0) << first << " " << count;
    }
  }
}

TEST_F(TableRowsTest, ScpRangesOfHeldMatricesKeepTheirPart) {
  testsupport::WriteCompressedArchive(Path("c.ark"), "CM", {{"a", 12, 5}}, 4);
  testsupport::WriteKaldiTable("ark:" + Path("d.ark"), testsupport::ReadKaldiTable("ark:" + Path("c.ark")));
  Write("c.scp", "a " + Path("c.ark") + ":2[2:8,1:3]\n");
  Write("d.scp", "a " + Path("d.ark") + ":2[2:8,1:3]\n");
  Write("ali.txt", "a 0 1 0 1 0 1 0\n");
  const TableRows held = Load("scp:" + Path("c.scp"));
  const TableRows floats = Load("scp:" + Path("d.scp"));
  ASSERT_EQ(held.Data.NumFeatures, 3);
  std::vector<float> copied(7 * 3);
  CopyHeldRows(held.Held, 0, 7, copied.data());
  EXPECT_EQ(std::memcmp(copied.data(), floats.Data.FeatureMatrix.data() + 2 * 3, copied.size() * sizeof(float)), 0);
}

TEST_F(TableRowsTest, ABlockHoldsItsUtterancesAlone) {
  testsupport::WriteCompressedArchive(Path("c.ark"), "CM3",
                                      {{"a", 3, 2}, {"x", 2, 2}, {"b", 4, 2}, {"c", 5, 2}, {"d", 1, 2}}, 8);
  Write("ali.txt", "a 0 0 0\nb 1 1 1 1\nc 2 2 2 2 2\nd 3\n");
  const TableRows block = Load("ark:" + Path("c.ark"), 1, 2);
  EXPECT_EQ(block.Data.NumRows, 9);
  EXPECT_EQ(block.Utterances.Starts, (std::vector<std::int64_t>{4}));
  EXPECT_EQ(std::vector<std::int32_t>(block.Data.RowLabels.data(), block.Data.RowLabels.data() + 9),
            (std::vector<std::int32_t>{1, 1, 1, 1, 2, 2, 2, 2, 2}));
  EXPECT_EQ(block.Data.NumClasses, 3);
}

}  // namespace
