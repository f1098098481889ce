// The rate of the bunch step's products (GFLOP/s), for the deep recipe's
// network (351-1024-1024-1024-61) and the shallow one (351-1024-61), bunches
// of 256 rows: cut into parts on the run's thread team with the library on
// one thread, as the passes run them, beside the same unsplit calls on the
// library's own pool of as many threads. Pin the run to the cores it should
// use (taskset -c 0,1).
//   BM_Products/deep/threads/team: deep 1 or shallow 0; threads; team 1 or
//   the library's pool 0. Counter gflops.
//   BM_ProductsTwoThreadsVsOne/deep: the team's products on two threads
//   against one, timed alternately; speedup = one / two (median of
//   neighbouring pairs).

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/thread_team.h"
#include "engine/split_product.h"
#include "net/network.h"
#include "net/neuron_types.h"
#include "bench/support/paired.h"

namespace {

constexpr std::int32_t kInputs = 351;
constexpr std::int32_t kHidden = 1024;
constexpr std::int32_t kClasses = 61;
constexpr std::int32_t kBunch = 256;
constexpr float kRate = 1e-6f;

void MakeNet(Network& net, bool deep) {
  const std::vector<std::int32_t> sizes =
      deep ? std::vector<std::int32_t>{kInputs, kHidden, kHidden, kHidden, kClasses}
           : std::vector<std::int32_t>{kInputs, kHidden, kClasses};
  CreateLayeredNetwork(net, sizes, Softmax, Relu, kBunch);
  InitScaled(net, 1);
  // Every row in use holds a small ordinary value (no subnormals).
  for (int l = 0; l < net.NumLayers; ++l) {
    const std::int64_t count = static_cast<std::int64_t>(kBunch) * net.LayerSizes[l];
    float* a = ActivationBlockOf(net, l);
    float* d = DeltaBlockOf(net, l);
    for (std::int64_t i = 0; i < count; ++i) {
      a[i] = static_cast<float>(i % 97) / 97.0f;
      if (l > 0) d[i] = static_cast<float>(i % 89 - 44) / 4096.0f;
    }
  }
}

// The step's products with the passes' arguments: forward per layer,
// backward per layer pair above the first, the weight step per block.
void Products(Network& net, ThreadTeam* team, bool cut) {
  const auto run = [&](const Product& p) {
    if (cut) {
      RunProduct(p, team);
      return;
    }
    cblas_sgemm(CblasRowMajor, p.TransA ? CblasTrans : CblasNoTrans, p.TransB ? CblasTrans : CblasNoTrans, p.M, p.N,
                p.K, p.Alpha, p.A, p.Lda, p.B, p.Ldb, p.Beta, p.C, p.Ldc);
  };
  const std::int32_t R = kBunch;
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t c = net.LayerSizes[l - 1], m = net.LayerSizes[l];
    run({false, true, R, m, c, 1.0f, ActivationBlockOf(net, l - 1), c, WeightBlockOf(net, l), c, 0.0f,
         ActivationBlockOf(net, l), m});
  }
  for (int l = net.NumLayers - 1; l >= 2; --l) {
    const std::int32_t e = net.LayerSizes[l], f = net.LayerSizes[l - 1];
    run({false, false, R, f, e, 1.0f, DeltaBlockOf(net, l), e, WeightBlockOf(net, l), f, 0.0f,
         DeltaBlockOf(net, l - 1), f});
  }
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t c = net.LayerSizes[l - 1], m = net.LayerSizes[l];
    run({true, false, m, c, R, kRate, DeltaBlockOf(net, l), m, ActivationBlockOf(net, l - 1), c, 1.0f,
         WeightBlockOf(net, l), c});
  }
}

double FlopsOf(const Network& net) {
  double flops = 0.0;
  for (int l = 1; l < net.NumLayers; ++l) {
    const double layer = 2.0 * kBunch * net.LayerSizes[l] * net.LayerSizes[l - 1];
    flops += (l >= 2 ? 3.0 : 2.0) * layer;
  }
  return flops;
}

void BM_Products(benchmark::State& state) {
  const bool deep = state.range(0) != 0;
  const int threads = static_cast<int>(state.range(1));
  const bool team_cut = state.range(2) != 0;
  Network net;
  MakeNet(net, deep);
  ThreadTeam team(team_cut ? threads : 1);
  openblas_set_num_threads(team_cut ? 1 : threads);
  Products(net, &team, team_cut);
  for (auto _ : state) Products(net, &team, team_cut);
  state.counters["gflops"] =
      benchmark::Counter(FlopsOf(net) * 1e-9 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(deep ? "deep" : "shallow") + (team_cut ? " team" : " openblas pool"));
  openblas_set_num_threads(1);
}

void BM_ProductsTwoThreadsVsOne(benchmark::State& state) {
  Network one, two;
  MakeNet(one, state.range(0) != 0);
  MakeNet(two, state.range(0) != 0);
  ThreadTeam team(2);
  openblas_set_num_threads(1);
  benchsupport::Paired(
      state, "one_thread", [&](std::int64_t) { Products(one, nullptr, true); }, "two_threads",
      [&](std::int64_t) { Products(two, &team, true); });
  state.counters["speedup"] = 1.0 / state.counters["ratio_median"];
  state.counters["gflops_two"] = FlopsOf(two) * 1e-3 / state.counters["two_threads_min_us"];
  state.counters["gflops_one"] = FlopsOf(one) * 1e-3 / state.counters["one_thread_min_us"];
}

BENCHMARK(BM_Products)
    ->ArgNames({"deep", "threads", "team"})
    ->ArgsProduct({{1, 0}, {1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_ProductsTwoThreadsVsOne)->ArgName("deep")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  const std::string core = openblas_get_corename();
  std::printf("OpenBLAS kernels (core): %s\n", core.c_str());
  std::fflush(stdout);
  benchmark::AddCustomContext("openblas_core", core);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
