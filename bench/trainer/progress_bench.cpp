// What the progress line costs an epoch: the same epoch with no progress
// and with the moving line drawn (to /dev/null, at its real redraw rate),
// side by side in one loop (ratio = with line / without). The bunch epoch
// reports once per bunch; the on-line epoch once per row, its most frequent
// caller. Typical network: 351 inputs, 1024 hidden neurons, 61 outputs.
// BM_BunchEpochControl runs the epoch without the line on both sides: how
// far from 1 the ratio strays on this machine with no difference at all.

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cstdio>
#include <vector>

#include "console/progress_line.h"
#include "net/network.h"
#include "bench/support/paired.h"
#include "trainer/epochs.h"

namespace {

constexpr int kFeatures = 39, kNeighbors = 4, kHidden = 1024, kClasses = 61;
constexpr int kInputs = (2 * kNeighbors + 1) * kFeatures;

struct Data {
  std::vector<float> matrix;
  std::vector<std::int32_t> labels;
  explicit Data(std::size_t rows) {
    matrix.resize((rows + 2 * kNeighbors) * kFeatures);
    labels.resize(rows);
    std::uint32_t s = 7;
    for (float& v : matrix) {
      s = s * 1664525u + 1013904223u;
      v = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    }
    for (std::size_t r = 0; r < rows; ++r) labels[r] = static_cast<std::int32_t>(r % kClasses);
  }
};

using EpochOp = float (*)(Network&, const EpochData&, std::int32_t, float);

void PairedEpochs(benchmark::State& state, EpochOp epoch, std::int32_t bunch, std::int32_t rows, bool line = true) {
  const Data d(static_cast<std::size_t>(rows));
  Network plain, watched;
  CreateLayeredNetwork(plain, kInputs, kHidden, kClasses, Softmax, bunch);
  CreateLayeredNetwork(watched, kInputs, kHidden, kClasses, Softmax, bunch);
  FILE* null_terminal = std::fopen("/dev/null", "w");
  ProgressLine progress(true, StdoutMode::kLeave, null_terminal);
  const EpochData without{d.matrix.data(), d.labels.data(), kFeatures, nullptr};
  const EpochData with{d.matrix.data(), d.labels.data(), kFeatures, line ? progress.Counter() : nullptr};
  benchsupport::Paired(
      state, "no_line", [&](std::int64_t) { benchmark::DoNotOptimize(epoch(plain, without, rows, 0.001f)); },
      "live_line", [&](std::int64_t) { benchmark::DoNotOptimize(epoch(watched, with, rows, 0.001f)); });
  state.counters["rows_per_s_no_line"] = rows / (1e-6 * state.counters["no_line_us"]);
  state.counters["rows_per_s_live_line"] = rows / (1e-6 * state.counters["live_line_us"]);
  state.SetLabel(openblas_get_corename());
  std::fclose(null_terminal);
}

void BM_BunchEpochProgressLine(benchmark::State& state) { PairedEpochs(state, TrainEpochBunch, 256, 8192); }
void BM_OnlineEpochProgressLine(benchmark::State& state) { PairedEpochs(state, TrainEpochOnline, 0, 1024); }
void BM_BunchEpochControl(benchmark::State& state) { PairedEpochs(state, TrainEpochBunch, 256, 8192, false); }

}  // namespace

BENCHMARK(BM_BunchEpochProgressLine)->Unit(benchmark::kMillisecond)->MinTime(10.0);
BENCHMARK(BM_OnlineEpochProgressLine)->Unit(benchmark::kMillisecond)->MinTime(6.0);
BENCHMARK(BM_BunchEpochControl)->Unit(benchmark::kMillisecond)->MinTime(10.0);
BENCHMARK_MAIN();
