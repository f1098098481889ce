// Examples per second of the sampling orders (neuron-by-neuron step) next to
// the full-database on-line epoch (BLAS one-example step), on the typical
// network: 351 inputs, 1024 hidden neurons, 61 outputs.

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cstdio>
#include <vector>

#include "net/network.h"
#include "trainer/epochs.h"
#include "trainer/sampling.h"

namespace {

constexpr int kFeatures = 39, kNeighbors = 4, kHidden = 1024, kClasses = 61, kRows = 1220;
constexpr int kInputs = (2 * kNeighbors + 1) * kFeatures;

struct Data {
  std::vector<float> matrix;
  std::vector<std::int32_t> labels;
  ClassIndex index;
  Data() : matrix(static_cast<std::size_t>(kRows + 2 * kNeighbors) * kFeatures), labels(kRows) {
    std::uint32_t s = 7;
    for (float& v : matrix) {
      s = s * 1664525u + 1013904223u;
      v = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    }
    for (int r = 0; r < kRows; ++r) labels[r] = r % kClasses;
    index = BuildClassIndex(labels.data(), kRows, kClasses);
  }
};

const Data& Shared() {
  static const Data data;
  return data;
}

void Report(benchmark::State& state, std::int64_t examples_per_epoch) {
  state.SetItemsProcessed(state.iterations() * examples_per_epoch);
  state.SetLabel(openblas_get_corename());
}

void BM_FullDatabaseOnlineEpoch(benchmark::State& state) {
  const Data& d = Shared();
  Network net;
  CreateLayeredNetwork(net, kInputs, kHidden, kClasses, Softmax, 0);
  EpochData rows{d.matrix.data(), d.labels.data(), kFeatures};
  // The on-line epoch prints its timing line; the console report goes to
  // standard error (run with 2>&1 >/dev/null to see only the table).
  for (auto _ : state) benchmark::DoNotOptimize(TrainEpochOnline(net, rows, kRows, 0.001f));
  Report(state, kRows);
}

void BM_UniformClassSamplingEpoch(benchmark::State& state) {
  const Data& d = Shared();
  Network net;
  CreateLayeredNetwork(net, kInputs, kHidden, kClasses, Softmax, 0);
  SamplingData sampling{d.matrix.data(), kFeatures, &d.index};
  for (auto _ : state) benchmark::DoNotOptimize(TrainEpochClassUniform(net, sampling, kRows / kClasses, 0.001f));
  Report(state, kRows / kClasses * kClasses);
}

void BM_FrequencyBalancedEpoch(benchmark::State& state) {
  const Data& d = Shared();
  Network net;
  CreateLayeredNetwork(net, kInputs, kHidden, kClasses, Softmax, 0);
  std::vector<std::int32_t> counts(kClasses, kRows / kClasses);
  ClassDistribution distribution = BuildClassDistribution(ClassWeights(counts.data(), kClasses, 0.5f));
  SamplingData sampling{d.matrix.data(), kFeatures, &d.index};
  for (auto _ : state)
    benchmark::DoNotOptimize(TrainEpochFrequencyBalanced(net, sampling, kRows, 0.001f, distribution));
  Report(state, kRows);
}

}  // namespace

BENCHMARK(BM_FullDatabaseOnlineEpoch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UniformClassSamplingEpoch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FrequencyBalancedEpoch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
