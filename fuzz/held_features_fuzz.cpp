// A Kaldi table held as stored: every matrix the reader hands on with its
// compressed bytes (and every one without) is held, and all its rows, one
// at a time and as a run, with the copies beyond the ends, must copy to the
// bits the reader decompressed.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kaldi/held_features.h"
#include "kaldi/kaldi_table.h"

namespace {

// The rows of `matrices` (of one column count) one after the other, each
// index clamped to them, as CopyHeldRows must give them.
std::vector<float> ClampedRows(const std::vector<KaldiMatrix>& matrices, std::int64_t first, std::int64_t count,
                               std::int64_t total) {
  std::vector<float> rows;
  for (std::int64_t i = 0; i < count; ++i) {
    std::int64_t row = std::clamp<std::int64_t>(first + i, 0, total - 1);
    for (const KaldiMatrix& m : matrices) {
      if (row < m.Rows) {
        rows.insert(rows.end(), m.Values.begin() + row * m.Cols, m.Values.begin() + (row + 1) * m.Cols);
        break;
      }
      row -= m.Rows;
    }
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteInput("t.ark", data, size);
  KaldiMatrixReader reader;
  if (!reader.Open("ark:" + path).ok()) std::abort();
  reader.KeepCompressed(true);
  HeldFeatures held;
  std::vector<KaldiMatrix> matrices;
  KaldiMatrix m;
  for (bool done = false;;) {
    if (!reader.Next(m, done).ok() || done) break;
    if (m.Rows == 0) continue;
    // One feature count, as a table's rows for training have.
    if (!matrices.empty() && m.Cols != matrices[0].Cols) break;
    if (matrices.empty()) held.NumFeatures = static_cast<std::int32_t>(m.Cols);
    if (!HoldUtterance(held, m).ok()) std::abort();
    matrices.push_back(m);
  }
  if (matrices.empty()) return 0;
  const std::int64_t total = held.NumRows, f = held.NumFeatures;
  const std::int64_t spans[][2] = {{-2, total + 4}, {0, 1}, {total - 1, 1}, {total / 2, (total + 1) / 2}};
  for (const auto& span : spans) {
    std::vector<float> copied(static_cast<std::size_t>(span[1] * f));
    CopyHeldRows(held, span[0], span[1], copied.data());
    const std::vector<float> expected = ClampedRows(matrices, span[0], span[1], total);
    if (copied.size() != expected.size() ||
        std::memcmp(copied.data(), expected.data(), copied.size() * sizeof(float)) != 0) {
      std::abort();
    }
  }
  return 0;
}
