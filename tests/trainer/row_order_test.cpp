#include "trainer/row_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {

std::vector<std::vector<std::int32_t>> Epochs(std::int32_t rows, std::uint64_t seed, int epochs) {
  RowOrder order;
  EXPECT_TRUE(StartRowOrder(order, rows, seed));
  std::vector<std::vector<std::int32_t>> out;
  for (int e = 0; e < epochs; ++e) {
    ShuffleRows(order);
    out.push_back(order.Rows);
  }
  return out;
}

// Every epoch holds each row exactly once; one seed repeats its epochs
// exactly, another seed and the next epoch give other orders.
TEST(RowOrder, EveryRowOnceReproducibleForASeedDifferentAcrossSeeds) {
  for (std::int32_t rows : {0, 1, 2, 1000}) {
    const auto a = Epochs(rows, 1, 3), again = Epochs(rows, 1, 3), other = Epochs(rows, 2, 3);
    EXPECT_EQ(a, again) << rows;
    for (const auto& epoch : a) {
      std::vector<std::int32_t> sorted = epoch;
      std::sort(sorted.begin(), sorted.end());
      std::vector<std::int32_t> all(static_cast<std::size_t>(rows));
      std::iota(all.begin(), all.end(), 0);
      EXPECT_EQ(sorted, all) << rows;
    }
    if (rows < 1000) continue;
    EXPECT_NE(a[0], other[0]);
    EXPECT_NE(a[0], a[1]);
  }
}

// Each row reaches each of four places about equally often over many
// shuffles of four rows: a biased draw would favour some.
TEST(RowOrder, PlacesAreEquallyLikely) {
  RowOrder order;
  ASSERT_TRUE(StartRowOrder(order, 4, 7));
  int counts[4][4] = {};
  const int kShuffles = 24000;
  for (int i = 0; i < kShuffles; ++i) {
    ShuffleRows(order);
    for (int place = 0; place < 4; ++place) ++counts[order.Rows[place]][place];
  }
  for (auto& row : counts) {
    for (int c : row) EXPECT_NEAR(c, kShuffles / 4, kShuffles / 40);
  }
}

}  // namespace
