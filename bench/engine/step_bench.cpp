// Cost of one gradient step of the typical network (351 inputs, 1024 hidden
// sigmoid neurons, 61 softmax outputs), on every path:
//   - a bunch of 256 rows (forward, error, backward, update) against the
//     same five sgemm calls alone on the same buffers, and the same for the
//     deep recipe's network (351-1024-1024-1024-61 ReLU, with and without
//     momentum), and that network's step under AdamW against momentum;
//   - the sigmoid layer's elementwise passes and the hidden layer's bias
//     step, sixteen lanes against eight;
//   - one example on the BLAS path (sgemv, saxpy);
//   - one example neuron by neuron, in a run of examples as the epochs train
//     (ExampleSteps: the layered step, or the pointer walk);
//   - the deep recipe's bunch step and one-example step with dropout 0.2
//     against the same steps without it, and AdamW with dropout against
//     momentum without.
// The *VsBlas benchmarks time both sides alternately inside one loop and
// report their ratio, so that a change of clock or load hits both sides.
// The bunch benchmarks take the number of threads of the step's own work as
// their argument; BM_BunchStepTeamVsOneThread times a team against one thread
// the same way.

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/bunch_backward.h"
#include "engine/bunch_forward.h"
#include "engine/bunch_update.h"
#include "common/thread_team.h"
#include "engine/dropout.h"
#include "engine/example_steps.h"
#include "engine/optimiser.h"
#include "net/network.h"
#include "net/neuron_types.h"
#include "engine/pointer_walk.h"
#include "tests/support/one_row_blas.h"
#include "bench/support/paired.h"

namespace {

constexpr std::int32_t kFeatures = 39;
constexpr std::int32_t kInputs = 9 * kFeatures;
constexpr std::int32_t kHidden = 1024;
constexpr std::int32_t kClasses = 61;
constexpr std::int32_t kBunch = 256;
constexpr std::int32_t kDataRows = 2048;
// Small enough that the weights stay in a normal range however long a
// benchmark runs.
constexpr float kRate = 1e-4f;

struct Data {
  std::vector<float> features;  // kDataRows + 8 rows of kFeatures
  std::vector<std::int32_t> labels;
  Data() : features(static_cast<std::size_t>(kDataRows + 8) * kFeatures), labels(kDataRows) {
    std::uint32_t s = 12345;
    for (float& f : features) {
      s = s * 1664525u + 1013904223u;
      f = static_cast<float>(s >> 8) / 16777216.0f * 4.0f - 2.0f;
    }
    for (std::int32_t i = 0; i < kDataRows; ++i) labels[i] = (i * 7) % kClasses;
  }
  const float* Row(std::int32_t i) const { return features.data() + static_cast<std::size_t>(i) * kFeatures; }
};

const Data& TheData() {
  static const Data data;
  return data;
}

// Errors = one-hot target - output, half squared error summed as the epoch
// driver does.
float BunchErrors(Network& net, const std::int32_t* labels, std::int32_t rows) {
  float total = 0.0f;
  for (std::int32_t r = 0; r < rows; ++r) {
    float* e = net.Errors + static_cast<std::int64_t>(r) * kClasses;
    const float* y = net.Outputs + static_cast<std::int64_t>(r) * kClasses;
    for (std::int32_t o = 0; o < kClasses; ++o) e[o] = (o == labels[r] ? 1.0f : 0.0f) - y[o];
  }
  for (std::int64_t j = 0; j < static_cast<std::int64_t>(rows) * kClasses; ++j) total = total + net.Errors[j] * net.Errors[j];
  return 0.5f * total;
}

void BunchStep(Network& net, std::int32_t first_row, ThreadTeam* team = nullptr) {
  const Data& d = TheData();
  ForwardBunch(d.Row(first_row), kFeatures, net, kBunch, team);
  benchmark::DoNotOptimize(BunchErrors(net, d.labels.data() + first_row, kBunch));
  BackwardBunch(net, kBunch, team);
  UpdateBunch(net, kRate, kBunch, team);
}

// The products of one bunch step and nothing else, with the arguments the
// passes use, on the same buffers.
void BunchProductsOnly(Network& net) {
  const std::int32_t I = kInputs, H = kHidden, C = kClasses, R = kBunch;
  float* in = ActivationBlockOf(net, 0);
  float* hid = ActivationBlockOf(net, 1);
  float* out = ActivationBlockOf(net, 2);
  float* dh = DeltaBlockOf(net, 1);
  float* dout = DeltaBlockOf(net, 2);
  float* w1 = WeightBlockOf(net, 1);
  float* w2 = WeightBlockOf(net, 2);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, R, H, I, 1.0f, in, I, w1, I, 1.0f, hid, H);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, R, C, H, 1.0f, hid, H, w2, H, 1.0f, out, C);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, R, H, C, 1.0f, dout, C, w2, H, 0.0f, dh, H);
  cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, C, H, R, kRate, dout, C, hid, H, 1.0f, w2, H);
  cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, H, I, R, kRate, dh, H, in, I, 1.0f, w1, I);
}

void OneExampleBlasStep(Network& net, std::int32_t row) {
  const Data& d = TheData();
  ForwardOneBlas(d.Row(row), net);
  benchmark::DoNotOptimize(BunchErrors(net, d.labels.data() + row, 1));
  BackwardOneBlas(net);
  UpdateOneBlas(net, kRate);
}

void TrainOneStep(ExampleSteps& steps, std::int32_t row, std::vector<float>& target) {
  const Data& d = TheData();
  target[d.labels[row]] = 1.0f;
  benchmark::DoNotOptimize(steps.Train(d.Row(row), target.data(), kRate));
  target[d.labels[row]] = 0.0f;
}

void MakeNet(Network& net, std::int32_t bunch) {
  CreateLayeredNetwork(net, kInputs, kHidden, kClasses, 1, bunch);
  // Fill every row in use once, so that no pass ever reads uninitialised
  // values (which might be subnormal and slow).
  if (bunch > 0) BunchStep(net, 0);
}

using benchsupport::Paired;

// Arg: threads of the team for the passes' own work.
void BM_BunchStep(benchmark::State& state) {
  Network net;
  MakeNet(net, kBunch);
  ThreadTeam team(static_cast<int>(state.range(0)));
  std::int32_t first = 0;
  for (auto _ : state) {
    BunchStep(net, first, &team);
    first = (first + kBunch) % (kDataRows - kBunch);
  }
  state.SetItemsProcessed(state.iterations() * kBunch);
}

void BM_BunchProductsOnly(benchmark::State& state) {
  Network net;
  MakeNet(net, kBunch);
  for (auto _ : state) BunchProductsOnly(net);
  state.SetItemsProcessed(state.iterations() * kBunch);
}

// Full step against the products alone: ratio = step / products. Arg:
// threads of the team for the step's own work (the products use the
// library's threads either way).
void BM_BunchStepVsBlas(benchmark::State& state) {
  Network net;
  MakeNet(net, kBunch);
  ThreadTeam team(static_cast<int>(state.range(0)));
  Paired(
      state, "products", [&](std::int64_t) { BunchProductsOnly(net); }, "step",
      [&](std::int64_t n) { BunchStep(net, static_cast<std::int32_t>((n * kBunch) % (kDataRows - kBunch)), &team); });
  state.counters["rate_vs_products"] = 1.0 / state.counters["ratio_median"];
}

// The step with the team against the step on one thread: ratio = team /
// one thread, so the speed-up is its inverse.
void BM_BunchStepTeamVsOneThread(benchmark::State& state) {
  Network one, many;
  MakeNet(one, kBunch);
  MakeNet(many, kBunch);
  ThreadTeam team(static_cast<int>(state.range(0)));
  Paired(
      state, "one_thread", [&](std::int64_t n) { BunchStep(one, static_cast<std::int32_t>((n * kBunch) % (kDataRows - kBunch))); },
      "team", [&](std::int64_t n) { BunchStep(many, static_cast<std::int32_t>((n * kBunch) % (kDataRows - kBunch)), &team); });
}

void BM_OneExampleBlas(benchmark::State& state) {
  Network net;
  MakeNet(net, 0);
  std::int32_t row = 0;
  for (auto _ : state) {
    OneExampleBlasStep(net, row);
    row = (row + 1) % kDataRows;
  }
  state.SetItemsProcessed(state.iterations());
}

// Arg: 1 the layered step (ExampleSteps), 0 the pointer walk (TrainOne).
void BM_TrainOne(benchmark::State& state) {
  Network net;
  MakeNet(net, 0);
  const bool layered = state.range(0) != 0;
  std::vector<float> target(kClasses, 0.0f);
  std::int32_t row = 0;
  if (layered) {
    ExampleSteps steps(net, nullptr);
    for (auto _ : state) {
      TrainOneStep(steps, row, target);
      row = (row + 1) % kDataRows;
    }
  } else {
    const Data& d = TheData();
    for (auto _ : state) {
      target[d.labels[row]] = 1.0f;
      benchmark::DoNotOptimize(TrainOne(net, d.Row(row), target.data(), kRate));
      target[d.labels[row]] = 0.0f;
      row = (row + 1) % kDataRows;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(layered ? "layered step" : "pointer walk");
}

// The layered one-example step against the one-example BLAS step: ratio =
// step / BLAS.
void BM_TrainOneVsBlas(benchmark::State& state) {
  Network blas, one;
  MakeNet(blas, 0);
  MakeNet(one, 0);
  std::vector<float> target(kClasses, 0.0f);
  ExampleSteps steps(one, nullptr);
  Paired(
      state, "blas", [&](std::int64_t n) { OneExampleBlasStep(blas, static_cast<std::int32_t>(n % kDataRows)); },
      "train_one", [&](std::int64_t n) { TrainOneStep(steps, static_cast<std::int32_t>(n % kDataRows), target); });
}

// The deep recipe's network: three hidden layers of 1024 ReLU neurons, with
// momentum 0.9 (Arg 1) or without (Arg 0).
constexpr float kDeepMomentum = 0.9f;

void MakeDeepNet(Network& net, OptimiserState& momentum, bool moving) {
  CreateLayeredNetwork(net, {kInputs, kHidden, kHidden, kHidden, kClasses}, Softmax, Relu, kBunch);
  InitScaled(net, 1);
  StartMomentum(momentum, net, moving ? kDeepMomentum : 0.0f);
}

void DeepBunchStep(Network& net, OptimiserState& momentum, std::int32_t first_row, ThreadTeam* team,
                   BunchDropout* dropout = nullptr) {
  const Data& d = TheData();
  if (dropout != nullptr) dropout->FirstPosition = first_row;
  ForwardBunch(d.Row(first_row), kFeatures, net, kBunch, team, dropout);
  benchmark::DoNotOptimize(BunchErrors(net, d.labels.data() + first_row, kBunch));
  BackwardBunch(net, kBunch, team, dropout);
  UpdateBunch(net, kRate, kBunch, team, IsPlainStep(momentum.Settings) ? nullptr : &momentum);
}

// The products of one bunch step of any layered network, with the arguments
// the passes use: forward per layer, backward per layer pair above the
// first, and one per weight block for the update (into the velocities with
// beta M when moving, onto the weights otherwise).
void ProductsOnly(Network& net, OptimiserState& momentum) {
  const std::int32_t R = kBunch;
  const bool moving = MovesWithMomentum(&momentum);
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t c = net.LayerSizes[l - 1], m = net.LayerSizes[l];
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, R, m, c, 1.0f, ActivationBlockOf(net, l - 1), c,
                WeightBlockOf(net, l), c, 1.0f, ActivationBlockOf(net, l), m);
  }
  for (int l = net.NumLayers - 1; l >= 2; --l) {
    const std::int32_t e = net.LayerSizes[l], f = net.LayerSizes[l - 1];
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, R, f, e, 1.0f, DeltaBlockOf(net, l), e,
                WeightBlockOf(net, l), f, 0.0f, DeltaBlockOf(net, l - 1), f);
  }
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t c = net.LayerSizes[l - 1], m = net.LayerSizes[l];
    float* block = moving ? momentum.Weights.data() + FirstWeightOf(net, l) : WeightBlockOf(net, l);
    cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, m, c, R, kRate, DeltaBlockOf(net, l), m,
                ActivationBlockOf(net, l - 1), c, moving ? kDeepMomentum : 1.0f, block, c);
  }
}

// The deep recipe's whole bunch step against its products alone: ratio =
// step / products, rate_vs_products its inverse (goal >= 0.9). Arg:
// momentum (1) or not (0); the team has two threads.
void BM_DeepBunchStepVsBlas(benchmark::State& state) {
  Network net;
  OptimiserState momentum;
  MakeDeepNet(net, momentum, state.range(0) != 0);
  ThreadTeam team(2);
  DeepBunchStep(net, momentum, 0, &team);
  Paired(
      state, "products", [&](std::int64_t) { ProductsOnly(net, momentum); }, "step",
      [&](std::int64_t n) {
        DeepBunchStep(net, momentum, static_cast<std::int32_t>((n * kBunch) % (kDataRows - kBunch)), &team);
      });
  state.counters["rate_vs_products"] = 1.0 / state.counters["ratio_median"];
}

// The deep recipe's bunch step (momentum 0.9, a team of two threads) with
// dropout 0.2 on its three hidden layers against the same step without:
// ratio = dropout / plain, the cost of drawing and applying the masks.
void BM_DeepDropoutVsPlain(benchmark::State& state) {
  Network plain_net, drop_net;
  OptimiserState plain_momentum, drop_momentum;
  MakeDeepNet(plain_net, plain_momentum, true);
  MakeDeepNet(drop_net, drop_momentum, true);
  BunchDropout dropout;
  StartBunchDropout(dropout, drop_net, MakeDropoutDraw(0.2f, 1, 0));
  ThreadTeam team(2);
  DeepBunchStep(plain_net, plain_momentum, 0, &team);
  DeepBunchStep(drop_net, drop_momentum, 0, &team, &dropout);
  const auto first = [](std::int64_t n) { return static_cast<std::int32_t>((n * kBunch) % (kDataRows - kBunch)); };
  Paired(
      state, "plain", [&](std::int64_t n) { DeepBunchStep(plain_net, plain_momentum, first(n), &team); }, "dropout",
      [&](std::int64_t n) { DeepBunchStep(drop_net, drop_momentum, first(n), &team, &dropout); });
}

// The deep network's one-example step (ExampleSteps on two threads) with
// dropout 0.2 against the step without: ratio = dropout / plain.
void BM_DeepTrainOneDropoutVsPlain(benchmark::State& state) {
  Network plain_net, drop_net;
  OptimiserState unused;
  MakeDeepNet(plain_net, unused, false);
  MakeDeepNet(drop_net, unused, false);
  ThreadTeam team(2);
  ExampleSteps plain(plain_net, &team), dropping(drop_net, &team, nullptr, MakeDropoutDraw(0.2f, 1, 0));
  std::vector<float> target(kClasses, 0.0f);
  const auto step = [&](ExampleSteps& steps, std::int64_t n) {
    TrainOneStep(steps, static_cast<std::int32_t>(n % kDataRows), target);
  };
  Paired(
      state, "plain", [&](std::int64_t n) { step(plain, n); }, "dropout", [&](std::int64_t n) { step(dropping, n); });
}

// The deep recipe's bunch step under AdamW against SGD with momentum 0.9,
// two networks side by side on a team of two: ratio = adamw / momentum (the
// epoch's goal: at most 1.1). The products are the same; AdamW has the
// summed gradient written by its product (beta 0) and one pass over values
// and both moments where momentum moves the weights by the velocities. Arg:
// the weight decay x 100.
void BM_DeepBunchStepAdamWVsMomentum(benchmark::State& state) {
  Network sgd, adam;
  OptimiserState momentum, moments;
  MakeDeepNet(sgd, momentum, true);
  MakeDeepNet(adam, moments, false);
  StartOptimiser(moments, adam,
                 {.Kind = OptimiserKind::kAdamW, .WeightDecay = static_cast<float>(state.range(0)) / 100.0f});
  ThreadTeam team(2);
  DeepBunchStep(sgd, momentum, 0, &team);
  DeepBunchStep(adam, moments, 0, &team);
  auto first = [](std::int64_t n) { return static_cast<std::int32_t>((n * kBunch) % (kDataRows - kBunch)); };
  Paired(
      state, "momentum", [&](std::int64_t n) { DeepBunchStep(sgd, momentum, first(n), &team); }, "adamw",
      [&](std::int64_t n) { DeepBunchStep(adam, moments, first(n), &team); });
}

// The epoch's goal as one bunch step: AdamW with dropout 0.2 against SGD
// with momentum 0.9 and no dropout, side by side on a team of two: ratio =
// (adamw + dropout) / momentum, at most 1.1.
void BM_DeepAdamWDropoutVsMomentum(benchmark::State& state) {
  Network sgd, adam;
  OptimiserState momentum, moments;
  MakeDeepNet(sgd, momentum, true);
  MakeDeepNet(adam, moments, false);
  StartOptimiser(moments, adam, {.Kind = OptimiserKind::kAdamW});
  BunchDropout dropout;
  StartBunchDropout(dropout, adam, MakeDropoutDraw(0.2f, 1, 0));
  ThreadTeam team(2);
  DeepBunchStep(sgd, momentum, 0, &team);
  DeepBunchStep(adam, moments, 0, &team, &dropout);
  auto first = [](std::int64_t n) { return static_cast<std::int32_t>((n * kBunch) % (kDataRows - kBunch)); };
  Paired(
      state, "momentum", [&](std::int64_t n) { DeepBunchStep(sgd, momentum, first(n), &team); }, "adamw_dropout",
      [&](std::int64_t n) { DeepBunchStep(adam, moments, first(n), &team, &dropout); });
}

// The sigmoid layer's elementwise passes of one bunch step (activation over
// 256 x 1024 sums, then the derivative), sixteen lanes against eight: ratio
// = wide / narrow. Skipped where the processor has no 512-bit instructions.
void BM_SigmoidPassesWideVsNarrow(benchmark::State& state) {
  const ArrayForms narrow = ArrayFormsOf(Sigmoid, 8), wide = ArrayFormsOf(Sigmoid, 16);
  if (wide.Activate == nullptr) {
    state.SkipWithError("no 512-bit instructions on this processor");
    return;
  }
  const std::size_t count = static_cast<std::size_t>(kBunch) * kHidden;
  std::vector<float> sums(count), values(count), deltas(count);
  for (std::size_t i = 0; i < count; ++i) sums[i] = static_cast<float>(static_cast<int>(i % 4001) - 2000) / 400.0f;
  auto passes = [&](const ArrayForms& forms) {
    std::copy(sums.begin(), sums.end(), values.begin());
    forms.Activate(values.data(), static_cast<std::int64_t>(count));
    forms.Derive(sums.data(), values.data(), deltas.data(), static_cast<std::int64_t>(count));
    benchmark::DoNotOptimize(deltas.data());
  };
  Paired(
      state, "narrow", [&](std::int64_t) { passes(narrow); }, "wide", [&](std::int64_t) { passes(wide); });
}

// The bias step of the hidden layer of one bunch step (1024 biases, each the
// sum of its 256 rows of deltas in order), sixteen lanes against eight:
// ratio = wide / narrow. Skipped where the processor has no 512-bit
// instructions.
void BM_BiasRunWideVsNarrow(benchmark::State& state) {
  const BiasRunFn narrow = BiasRunAt(8), wide = BiasRunAt(16);
  if (wide == nullptr) {
    state.SkipWithError("no 512-bit instructions on this processor");
    return;
  }
  std::vector<float> deltas(static_cast<std::size_t>(kBunch) * kHidden), bias(kHidden, 0.0f);
  for (std::size_t i = 0; i < deltas.size(); ++i) deltas[i] = static_cast<float>(static_cast<int>(i % 97) - 48) / 4096.0f;
  auto step = [&](BiasRunFn run) {
    run(bias.data(), kRate, deltas.data(), kHidden, kHidden, kBunch);
    benchmark::DoNotOptimize(bias.data());
  };
  Paired(
      state, "narrow", [&](std::int64_t) { step(narrow); }, "wide", [&](std::int64_t) { step(wide); });
}

BENCHMARK(BM_SigmoidPassesWideVsNarrow)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BiasRunWideVsNarrow)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BunchStepVsBlas)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_DeepBunchStepVsBlas)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_DeepDropoutVsPlain)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_DeepTrainOneDropoutVsPlain)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_DeepBunchStepAdamWVsMomentum)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_DeepAdamWDropoutVsMomentum)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_BunchStepTeamVsOneThread)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_BunchStep)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BunchProductsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrainOneVsBlas)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_OneExampleBlas)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrainOne)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string config = openblas_get_config();
  const std::string core = openblas_get_corename();
  std::printf("OpenBLAS config: %s\nOpenBLAS kernels (core): %s, threads: %d\n", config.c_str(), core.c_str(),
              openblas_get_num_threads());
  std::fflush(stdout);
  benchmark::AddCustomContext("openblas_config", config);
  benchmark::AddCustomContext("openblas_core", core);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
