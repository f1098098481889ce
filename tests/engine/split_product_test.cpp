// A product cut into parts gives every value of the whole product (the parts
// land where they belong, for each transposition) and the same bits on any
// team.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/thread_team.h"
#include "engine/split_product.h"
#include "tests/net/net_test_support.h"

namespace {

struct Case {
  const char* name;
  bool trans_a, trans_b;
  std::int32_t m, n, k;
  float beta;
};

// The three forms the passes use (forward: B transposed; backward: neither;
// weight step: A transposed), each cut along rows and along columns, with a
// ragged last part, a side just too short to cut, and a product with room
// around it in memory (leading dimensions larger than its sides).
const Case kCases[] = {
    {"forward_cut_columns", false, true, 37, 300, 19, 1.0f},
    {"forward_cut_rows", false, true, 390, 61, 23, 1.0f},
    {"backward_cut_columns", false, false, 21, 257, 9, 0.0f},
    {"backward_uncut", false, false, 255, 40, 9, 0.0f},
    {"step_cut_rows", true, false, 300, 33, 21, 1.0f},
    {"step_cut_columns", true, false, 61, 520, 17, 0.5f},
};

constexpr std::int32_t kRoom = 3;

struct Operands {
  std::vector<float> a, b, c;
  std::int32_t lda, ldb, ldc;
};

Operands Make(const Case& c) {
  nettest::Values values(11);
  Operands o;
  o.lda = (c.trans_a ? c.m : c.k) + kRoom;
  o.ldb = (c.trans_b ? c.k : c.n) + kRoom;
  o.ldc = c.n + kRoom;
  o.a = values.Vector(static_cast<std::size_t>(c.trans_a ? c.k : c.m) * o.lda, 1.0f);
  o.b = values.Vector(static_cast<std::size_t>(c.trans_b ? c.n : c.k) * o.ldb, 1.0f);
  o.c = values.Vector(static_cast<std::size_t>(c.m) * o.ldc, 1.0f);
  return o;
}

std::vector<float> Multiply(const Case& c, ThreadTeam* team) {
  Operands o = Make(c);
  RunProduct({.TransA = c.trans_a, .TransB = c.trans_b, .M = c.m, .N = c.n, .K = c.k, .Alpha = 0.75f,
              .A = o.a.data(), .Lda = o.lda, .B = o.b.data(), .Ldb = o.ldb, .Beta = c.beta, .C = o.c.data(),
              .Ldc = o.ldc},
             team);
  return o.c;
}

TEST(SplitProduct, PartsGiveTheWholeProduct) {
  for (const Case& c : kCases) {
    const Operands o = Make(c);
    const std::vector<float> got = Multiply(c, nullptr);
    for (std::int32_t i = 0; i < c.m; ++i) {
      for (std::int32_t j = 0; j < c.n; ++j) {
        double sum = 0.0;
        for (std::int32_t p = 0; p < c.k; ++p) {
          const float a = c.trans_a ? o.a[static_cast<std::size_t>(p) * o.lda + i] : o.a[static_cast<std::size_t>(i) * o.lda + p];
          const float b = c.trans_b ? o.b[static_cast<std::size_t>(j) * o.ldb + p] : o.b[static_cast<std::size_t>(p) * o.ldb + j];
          sum += static_cast<double>(a) * b;
        }
        const double want = 0.75 * sum + c.beta * o.c[static_cast<std::size_t>(i) * o.ldc + j];
        ASSERT_NEAR(got[static_cast<std::size_t>(i) * o.ldc + j], want, 1e-4) << c.name << " " << i << "," << j;
      }
      // The room beside each row of the output is left alone.
      for (std::int32_t j = c.n; j < o.ldc; ++j) {
        ASSERT_EQ(got[static_cast<std::size_t>(i) * o.ldc + j], o.c[static_cast<std::size_t>(i) * o.ldc + j])
            << c.name;
      }
    }
  }
}

// The library on the calling thread, as the programs keep it (its own pool
// would cut a part again by its thread count).
TEST(SplitProduct, EveryTeamGivesTheSameBits) {
  KeepBlasOnCallingThread();
  ThreadTeam two(2, 0), three(3, 0), four(4, 0);
  for (const Case& c : kCases) {
    const std::vector<float> alone = Multiply(c, nullptr);
    for (ThreadTeam* team : {&two, &three, &four}) {
      const std::vector<float> split = Multiply(c, team);
      const std::string what = std::string(c.name) + " team " + std::to_string(team->Size());
      for (std::size_t i = 0; i < split.size(); ++i) ASSERT_TRUE(nettest::SameBits(split[i], alone[i])) << what << " " << i;
    }
  }
}

}  // namespace
