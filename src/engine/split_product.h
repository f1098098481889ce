#pragma once
// Every matrix product of the bunch passes, cut into parts along one
// dimension of its output and run by the thread team, each part one
// single-threaded BLAS call. The parts follow from the product's shape
// alone, never from the number of threads: the library picks its kernels
// and edge tiles from the shape it is given, so a cut that moved with the
// thread count would move the bits. Each thread takes whole parts, so every
// output value is summed by the same call in the same order whatever the
// number of threads, and a run without a team makes the same calls one after
// another.

#include <cstdint>

#include "common/thread_team.h"

// C (M x N, row-major, leading dimension Ldc) = Alpha x op(A) x op(B) +
// Beta x C, where op(A) is M x K and op(B) is K x N, each given row-major and
// transposed when its flag is set.
struct Product {
  bool TransA = false;
  bool TransB = false;
  std::int32_t M = 0, N = 0, K = 0;
  float Alpha = 1.0f;
  const float* A = nullptr;
  std::int32_t Lda = 0;
  const float* B = nullptr;
  std::int32_t Ldb = 0;
  float Beta = 0.0f;
  float* C = nullptr;
  std::int32_t Ldc = 0;
};

// How a product is cut: along its output's rows (M) or columns (N), into
// Count parts of Lines lines each, the last one ragged. Parts of about
// kProductPart lines, whole tiles of the library's kernels (kProductTile),
// cost little beside their multiply-adds (a cut of 128-line parts made one
// thread's products 7 % slower than the whole calls, of 256-line parts 2 %);
// a side shorter than two such parts but of at least kProductPart lines is
// cut in two, so that both threads share the 61-wide output layer's products
// by the bunch's rows.
inline constexpr std::int32_t kProductPart = 256;
inline constexpr std::int32_t kProductTile = 16;
struct ProductCut {
  bool AlongRows = false;
  std::int32_t Lines = 0;
  std::int32_t Count = 1;
};
ProductCut CutOf(std::int32_t m, std::int32_t n);

// Runs the product's parts on the team (or one after another without one);
// M, N and K must be positive.
void RunProduct(const Product& p, ThreadTeam* team);

// The library computes on the calling thread only, whatever the environment
// asked for: the team is the run's only threads, and the library's pool
// would change the bits with its own thread count. Called once at start-up.
void KeepBlasOnCallingThread();
