#include "common/content_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::uint64_t HashInPieces(const std::string& bytes, const std::vector<std::size_t>& cuts) {
  ContentHash hash;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    hash.Add(bytes.data() + from, cut - from);
    from = cut;
  }
  hash.Add(bytes.data() + from, bytes.size() - from);
  return hash.Value();
}

// Processes read their copies in blocks that end wherever a line ends, so
// the hash must not depend on where the pieces were cut.
TEST(ContentHash, TheSameHoweverTheBytesAreCut) {
  const std::string bytes = "1.5,2.25,3\n-4,5e3,1\n0,0,2\n";
  const std::uint64_t whole = HashInPieces(bytes, {});
  for (const std::vector<std::size_t>& cuts :
       std::vector<std::vector<std::size_t>>{{1}, {7}, {8}, {9}, {3, 4, 5, 6, 7, 8, 9, 10, 11}, {16, 24}, {0, 26}}) {
    EXPECT_EQ(HashInPieces(bytes, cuts), whole);
  }
}

// Copies that differ in one byte, in length only, or in the order of two
// bytes get other hashes.
TEST(ContentHash, CopiesThatDifferHashApart) {
  const std::string bytes = "1.5,2.25,3\n-4,5e3,1\n0,0,2\n";
  const std::uint64_t whole = HashInPieces(bytes, {});
  std::string changed = bytes;
  changed[13] = '5';
  std::string swapped = bytes;
  std::swap(swapped[0], swapped[2]);
  for (const std::string& other : {changed, swapped, bytes + std::string(1, '\0'), bytes.substr(0, 20), std::string()}) {
    EXPECT_NE(HashInPieces(other, {}), whole) << other;
  }
}

// Longer than a stripe: cuts inside and across stripes give the same hash,
// and blocks of a lane's width or a stripe's width moved to other places
// (rows of a file in another order) give another.
TEST(ContentHash, StripesKeepTheOrderOfTheBytes) {
  std::string bytes;
  for (int row = 0; row < 12; ++row) bytes += std::to_string(row % 10) + std::string(15, 'a' + row);
  const std::uint64_t whole = HashInPieces(bytes, {});
  for (const std::vector<std::size_t>& cuts :
       std::vector<std::vector<std::size_t>>{{31}, {32}, {33}, {16, 48}, {1, 2, 3, 100}, {64, 65, 191}}) {
    EXPECT_EQ(HashInPieces(bytes, cuts), whole);
  }
  const auto moved = [&](std::size_t a, std::size_t b, std::size_t width) {
    std::string other = bytes;
    std::swap_ranges(other.begin() + a, other.begin() + a + width, other.begin() + b);
    return other;
  };
  for (const std::string& other : {moved(0, 16, 16), moved(0, 32, 16), moved(0, 64, 32), moved(32, 160, 32)}) {
    EXPECT_NE(HashInPieces(other, {}), whole);
  }
}

}  // namespace
