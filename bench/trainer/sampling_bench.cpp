// Examples per second of the three orders that train one example at a time
// (all through ExampleSteps), on the typical network: 351 inputs, 1024 hidden
// neurons, 61 outputs. BM_OnlineEpochVsOneRowBlas times the full-database
// on-line epoch side by side with the same epoch on the one-example BLAS
// passes (sgemv, saxpy), the way it used to run: ratio = step / BLAS and
// speedup = BLAS / step, the speed-up of the on-line epoch (both on one
// thread of the program's own; the BLAS calls on the library's threads).

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "common/thread_team.h"
#include "net/network.h"
#include "engine/output_errors.h"
#include "tests/support/one_row_blas.h"
#include "bench/support/paired.h"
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
  // The on-line epoch prints its timing line among the report's lines.
  for (auto _ : state) benchmark::DoNotOptimize(TrainEpochOnline(net, rows, kRows, 0.001f));
  Report(state, kRows);
}

// The on-line epoch as it ran on the one-example BLAS passes: the same
// targets, errors and timing line around ForwardOneBlas, BackwardOneBlas and
// UpdateOneBlas.
float OneRowBlasEpoch(Network& net, const EpochData& data, std::int32_t rows, float rate) {
  std::vector<float> target(net.NumOutputs);
  const auto start = std::chrono::steady_clock::now();
  float total = 0.0f;
  for (std::int32_t i = 0; i < rows; ++i) {
    FillTarget(target.data(), net.NumOutputs, net.OutType, data.RowLabels[i], 0.0f);
    ForwardOneBlas(data.FeatureMatrix + static_cast<std::int64_t>(i) * data.Stride, net);
    total += StoreErrors(net, target.data(), net.NumOutputs);
    BackwardOneBlas(net);
    UpdateOneBlas(net, rate);
  }
  std::printf("Time: %lf\n", benchsupport::Seconds(start, std::chrono::steady_clock::now()));
  return total / static_cast<float>(rows);
}

void BM_OnlineEpochVsOneRowBlas(benchmark::State& state) {
  const Data& d = Shared();
  Network blas, one;
  CreateLayeredNetwork(blas, kInputs, kHidden, kClasses, Softmax, 0);
  CreateLayeredNetwork(one, kInputs, kHidden, kClasses, Softmax, 0);
  EpochData rows{d.matrix.data(), d.labels.data(), kFeatures};
  benchsupport::Paired(
      state, "one_row_blas", [&](std::int64_t) { benchmark::DoNotOptimize(OneRowBlasEpoch(blas, rows, kRows, 0.001f)); },
      "train_one", [&](std::int64_t) { benchmark::DoNotOptimize(TrainEpochOnline(one, rows, kRows, 0.001f)); });
  // ratio = TrainOne time / BLAS time; its inverse is the speed-up.
  state.counters["speedup"] = 1.0 / state.counters["ratio"];
  state.counters["speedup_median"] = 1.0 / state.counters["ratio_median"];
  state.counters["examples_per_s_one_row_blas"] = kRows / (1e-6 * state.counters["one_row_blas_us"]);
  state.counters["examples_per_s_train_one"] = kRows / (1e-6 * state.counters["train_one_us"]);
  state.SetLabel(openblas_get_corename());
}

void BM_UniformClassSamplingEpoch(benchmark::State& state) {
  const Data& d = Shared();
  Network net;
  CreateLayeredNetwork(net, kInputs, kHidden, kClasses, Softmax, 0);
  SamplingData sampling{d.matrix.data(), kFeatures, &d.index};
  SamplingRandom random;
  for (auto _ : state)
    benchmark::DoNotOptimize(TrainEpochClassUniform(net, sampling, kRows / kClasses, 0.001f, random));
  Report(state, kRows / kClasses * kClasses);
}

void BM_FrequencyBalancedEpoch(benchmark::State& state) {
  const Data& d = Shared();
  Network net;
  CreateLayeredNetwork(net, kInputs, kHidden, kClasses, Softmax, 0);
  std::vector<std::int32_t> counts(kClasses, kRows / kClasses);
  ClassDistribution distribution = BuildClassDistribution(ClassWeights(counts.data(), kClasses, 0.5f));
  SamplingData sampling{d.matrix.data(), kFeatures, &d.index};
  SamplingRandom random;
  for (auto _ : state)
    benchmark::DoNotOptimize(TrainEpochFrequencyBalanced(net, sampling, kRows, 0.001f, distribution, random));
  Report(state, kRows);
}

// The three orders with a team of two threads against one thread, side by
// side: ratio = team / one thread, speedup = its inverse. Arg: 0 the
// full-database on-line epoch, 1 uniform class sampling, 2 frequency-balanced.
void BM_OrderTeamVsOneThread(benchmark::State& state) {
  const Data& d = Shared();
  const int order = static_cast<int>(state.range(0));
  Network one, many;
  CreateLayeredNetwork(one, kInputs, kHidden, kClasses, Softmax, 0);
  CreateLayeredNetwork(many, kInputs, kHidden, kClasses, Softmax, 0);
  ThreadTeam team(2);
  std::vector<std::int32_t> counts(kClasses, kRows / kClasses);
  const ClassDistribution distribution = BuildClassDistribution(ClassWeights(counts.data(), kClasses, 0.5f));
  const auto epoch = [&](Network& net, ThreadTeam* t) {
    const EpochData rows{d.matrix.data(), d.labels.data(), kFeatures, nullptr, t};
    const SamplingData sampling{d.matrix.data(), kFeatures, &d.index, nullptr, t};
    SamplingRandom random;
    if (order == 0) return TrainEpochOnline(net, rows, kRows, 0.001f);
    if (order == 1) return TrainEpochClassUniform(net, sampling, kRows / kClasses, 0.001f, random);
    return TrainEpochFrequencyBalanced(net, sampling, kRows, 0.001f, distribution, random);
  };
  benchsupport::Paired(
      state, "one_thread", [&](std::int64_t) { benchmark::DoNotOptimize(epoch(one, nullptr)); }, "team",
      [&](std::int64_t) { benchmark::DoNotOptimize(epoch(many, &team)); });
  state.counters["speedup_median"] = 1.0 / state.counters["ratio_median"];
  state.counters["speedup_min"] = 1.0 / state.counters["ratio_min"];
  state.counters["examples_per_s_one_thread"] = kRows / (1e-6 * state.counters["one_thread_min_us"]);
  state.counters["examples_per_s_team"] = kRows / (1e-6 * state.counters["team_min_us"]);
  static const char* const kNames[] = {"full database on-line", "uniform class", "frequency-balanced"};
  state.SetLabel(kNames[order]);
}

}  // namespace

BENCHMARK(BM_OrderTeamVsOneThread)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(4.0);
BENCHMARK(BM_FullDatabaseOnlineEpoch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OnlineEpochVsOneRowBlas)->Unit(benchmark::kMillisecond)->MinTime(6.0);
BENCHMARK(BM_UniformClassSamplingEpoch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FrequencyBalancedEpoch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
