// What --sentences costs a bunch epoch: the same epoch with windows clamped
// at the file's ends only and at the ends of sentences of 250 to 350 rows,
// side by side in one loop (ratio = with sentences / without). A bunch whose
// windows reach across a sentence's end is copied with them clamped; the
// rest are read in place. Typical network: 39 features x 9 rows = 351
// inputs, 1024 hidden neurons, 61 outputs. BM_BunchEpochControl runs the
// epoch without sentences on both sides: how far from 1 the ratio strays on
// this machine with no difference at all.

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <numeric>
#include <vector>

#include "trainer/epochs.h"
#include "trainer/row_order.h"
#include "datafile/sentences.h"
#include "net/network.h"
#include "bench/support/paired.h"

namespace {

constexpr int kFeatures = 39, kNeighbors = 4, kHidden = 1024, kClasses = 61, kRows = 8192;
constexpr int kInputs = (2 * kNeighbors + 1) * kFeatures;

struct Data {
  std::vector<float> matrix;
  std::vector<std::int32_t> labels;
  SentenceBounds sentences;
  Data() {
    matrix.resize((kRows + 2 * kNeighbors) * kFeatures);
    labels.resize(kRows);
    std::uint32_t s = 7;
    for (float& v : matrix) {
      s = s * 1664525u + 1013904223u;
      v = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    }
    for (int r = 0; r < kRows; ++r) labels[r] = r % kClasses;
    sentences.Rows = kRows;
    for (std::int64_t start = 0;;) {
      s = s * 1664525u + 1013904223u;
      start += 250 + (s >> 8) % 101;
      if (start >= kRows) break;
      sentences.Starts.push_back(start);
    }
  }
};

void PairedEpochs(benchmark::State& state, std::int32_t bunch, bool shuffled, bool control = false) {
  const Data d;
  Network plain, clamped;
  CreateLayeredNetwork(plain, kInputs, kHidden, kClasses, Softmax, bunch);
  CreateLayeredNetwork(clamped, kInputs, kHidden, kClasses, Softmax, bunch);
  RowOrder order;
  StartRowOrder(order, kRows, 3);
  ShuffleRows(order);
  EpochData without{d.matrix.data(), d.labels.data(), kFeatures, nullptr};
  if (shuffled) without.Order = order.Rows.data();
  EpochData with = without;
  if (!control) with.Sentences = &d.sentences;
  benchsupport::Paired(
      state, "file_ends", [&](std::int64_t) { benchmark::DoNotOptimize(TrainEpochBunch(plain, without, kRows, 1e-4f)); },
      "sentences", [&](std::int64_t) { benchmark::DoNotOptimize(TrainEpochBunch(clamped, with, kRows, 1e-4f)); });
  state.counters["sentences_count"] = static_cast<double>(d.sentences.Starts.size() + 1);
  state.counters["rows_per_s_file_ends"] = kRows / (1e-6 * state.counters["file_ends_us"]);
  state.counters["rows_per_s_sentences"] = kRows / (1e-6 * state.counters["sentences_us"]);
  state.SetLabel(openblas_get_corename());
}

void BM_BunchEpochSentences256(benchmark::State& state) { PairedEpochs(state, 256, false); }
void BM_BunchEpochSentences1024(benchmark::State& state) { PairedEpochs(state, 1024, false); }
void BM_ShuffledBunchEpochSentences256(benchmark::State& state) { PairedEpochs(state, 256, true); }
void BM_BunchEpochControl(benchmark::State& state) { PairedEpochs(state, 256, false, true); }

}  // namespace

BENCHMARK(BM_BunchEpochSentences256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(30.0);
BENCHMARK(BM_BunchEpochSentences1024)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(30.0);
BENCHMARK(BM_ShuffledBunchEpochSentences256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(30.0);
BENCHMARK(BM_BunchEpochControl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(30.0);
BENCHMARK_MAIN();
