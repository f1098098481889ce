#include "engine/split_product.h"

#include <cblas.h>

#include <algorithm>

ProductCut CutOf(std::int32_t m, std::int32_t n) {
  // The longer side is cut: the other stays whole, so each part keeps the
  // full width the kernels run best at.
  const bool along_rows = m > n;
  const std::int32_t side = along_rows ? m : n;
  if (side < kProductPart) return {along_rows, side, 1};
  const std::int32_t wanted = std::max(2, side / kProductPart);
  const std::int32_t lines = ((side + wanted - 1) / wanted + kProductTile - 1) / kProductTile * kProductTile;
  return {along_rows, lines, (side + lines - 1) / lines};
}

namespace {

// Lines [begin, end) of the cut dimension as one library call.
void RunPart(const Product& p, bool along_rows, std::int32_t begin, std::int32_t end) {
  const float* a = p.A;
  const float* b = p.B;
  float* c = p.C;
  std::int32_t m = p.M, n = p.N;
  if (along_rows) {
    // Rows of op(A): rows of A, or columns of A when it is transposed.
    a += p.TransA ? begin : static_cast<std::int64_t>(begin) * p.Lda;
    c += static_cast<std::int64_t>(begin) * p.Ldc;
    m = end - begin;
  } else {
    // Columns of op(B): columns of B, or rows of B when it is transposed.
    b += p.TransB ? static_cast<std::int64_t>(begin) * p.Ldb : begin;
    c += begin;
    n = end - begin;
  }
  cblas_sgemm(CblasRowMajor, p.TransA ? CblasTrans : CblasNoTrans, p.TransB ? CblasTrans : CblasNoTrans, m, n, p.K,
              p.Alpha, a, p.Lda, b, p.Ldb, p.Beta, c, p.Ldc);
}

}  // namespace

void RunProduct(const Product& p, ThreadTeam* team) {
  const ProductCut cut = CutOf(p.M, p.N);
  const std::int32_t side = cut.AlongRows ? p.M : p.N;
  const auto part = [&](std::int32_t q) {
    const std::int32_t begin = q * cut.Lines;
    RunPart(p, cut.AlongRows, begin, std::min(side, begin + cut.Lines));
  };
  const std::int64_t work = static_cast<std::int64_t>(p.M) * p.N * p.K;
  if (cut.Count == 1 || !WorthSplitting(team, work)) {
    for (std::int32_t q = 0; q < cut.Count; ++q) part(q);
    return;
  }
  // The team's parts each take a run of whole product parts; the team
  // claims them as it claims any job's, so a thread late to come holds up
  // only the run it started.
  const int runs = std::min<int>(cut.Count, team->Parts());
  team->Run(
      [&](int r) {
        const std::int32_t first = static_cast<std::int32_t>(static_cast<std::int64_t>(cut.Count) * r / runs);
        const std::int32_t last = static_cast<std::int32_t>(static_cast<std::int64_t>(cut.Count) * (r + 1) / runs);
        for (std::int32_t q = first; q < last; ++q) part(q);
      },
      Linger::kSpin, runs);
}

void KeepBlasOnCallingThread() { openblas_set_num_threads(1); }
