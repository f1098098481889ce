// What holding a compressed table compressed costs a bunch epoch: the same
// epoch over the same values, once from the widened float matrix and once
// from the compressed bytes (CM, one byte a value), each bunch's rows
// decompressed as its windows are copied, side by side in one loop (ratio =
// held / floats). Utterances of 300 frames, the sentences of both sides;
// 40 features x 9 rows = 360 inputs, 48 classes, bunches of 256, on a team
// of two threads as a run on two cores has. BM_*Control runs the float
// epoch on both sides: how far from 1 the ratio strays on this machine with
// no difference at all. *Norms*: with --norms, which held rows apply as
// they are copied (the floats once, as they are loaded).

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cstring>
#include <vector>

#include "bench/support/paired.h"
#include "common/thread_team.h"
#include "datafile/sentences.h"
#include "engine/split_product.h"
#include "kaldi/held_features.h"
#include "net/network.h"
#include "trainer/epochs.h"
#include "trainer/row_order.h"

namespace {

constexpr int kFeatures = 40, kNeighbors = 4, kClasses = 48, kFrames = 300, kUtterances = 40;
constexpr int kRows = kFrames * kUtterances, kInputs = (2 * kNeighbors + 1) * kFeatures;

// CM matrices of random bytes under ascending percentiles, and the same
// values as the widened float matrix.
struct Corpus {
  HeldFeatures Held;
  // The same values normalised (--norms), held and as floats.
  Norms Normalise;
  HeldFeatures HeldNormalised;
  std::vector<float> Matrix;
  std::vector<float> NormalisedMatrix;
  std::vector<std::int32_t> Labels;
  SentenceBounds Sentences;
  Corpus() {
    Held.NumFeatures = kFeatures;
    std::uint32_t s = 11;
    const auto next = [&s] {
      s = s * 1664525u + 1013904223u;
      return s >> 8;
    };
    std::vector<std::int64_t> counts;
    for (int u = 0; u < kUtterances; ++u) {
      KaldiMatrix m;
      m.Rows = kFrames;
      m.Cols = kFeatures;
      m.Compressed.Held = true;
      m.Compressed.Header = {CompressedLayout::kByteColumns, -4.0f, 9.0f, kFrames, kFeatures};
      for (int c = 0; c < kFeatures; ++c) {
        std::uint16_t p[4] = {static_cast<std::uint16_t>(next() % 20000), 0, 0, 0};
        for (int k = 1; k < 4; ++k) p[k] = static_cast<std::uint16_t>(p[k - 1] + next() % 15000);
        const auto* bytes = reinterpret_cast<const unsigned char*>(p);
        m.Compressed.Bytes.insert(m.Compressed.Bytes.end(), bytes, bytes + sizeof p);
      }
      for (int i = 0; i < kFrames * kFeatures; ++i) m.Compressed.Bytes.push_back(static_cast<unsigned char>(next()));
      HoldUtterance(Held, m);
      counts.push_back(kFrames);
    }
    Sentences = SentenceBoundsOf(counts);
    Matrix.resize(static_cast<std::size_t>(kRows + 2 * kNeighbors) * kFeatures);
    CopyHeldRows(Held, -kNeighbors, kRows + 2 * kNeighbors, Matrix.data());
    for (int r = 0; r < kRows; ++r) Labels.push_back(static_cast<std::int32_t>(next() % kClasses));
    Normalise = {kFeatures, std::vector<double>(kFeatures, 0.25), std::vector<double>(kFeatures, 1.75)};
    HeldNormalised = Held;
    HeldNormalised.Normalise = &Normalise;
    NormalisedMatrix.resize(Matrix.size());
    CopyHeldRows(HeldNormalised, -kNeighbors, kRows + 2 * kNeighbors, NormalisedMatrix.data());
  }
};

void PairedEpochs(benchmark::State& state, const std::vector<std::int32_t>& hidden, bool shuffled,
                  bool control = false, bool normalised = false) {
  static const Corpus corpus;
  KeepBlasOnCallingThread();
  ThreadTeam team(2);
  std::vector<std::int32_t> layers{kInputs};
  layers.insert(layers.end(), hidden.begin(), hidden.end());
  layers.push_back(kClasses);
  Network floats, held;
  CreateLayeredNetwork(floats, layers, Softmax, Relu, 256);
  CreateLayeredNetwork(held, layers, Softmax, Relu, 256);
  InitScaled(floats, 5);
  InitScaled(held, 5);
  RowOrder order;
  StartRowOrder(order, kRows, 3);
  ShuffleRows(order);
  const HeldFeatures& rows = normalised ? corpus.HeldNormalised : corpus.Held;
  const HeldRowCopier copier = [&rows](std::int64_t first, std::int64_t count, float* out) {
    CopyHeldRows(rows, first, count, out);
  };
  const float* matrix = normalised ? corpus.NormalisedMatrix.data() : corpus.Matrix.data();
  EpochData from_floats{matrix, corpus.Labels.data(), kFeatures, nullptr, &team};
  from_floats.Sentences = &corpus.Sentences;
  if (shuffled) from_floats.Order = order.Rows.data();
  EpochData from_held = from_floats;
  if (!control) {
    from_held.FeatureMatrix = nullptr;
    from_held.HeldRows = &copier;
  }
  benchsupport::Paired(
      state, "floats",
      [&](std::int64_t) { benchmark::DoNotOptimize(TrainEpochBunch(floats, from_floats, kRows, 1e-6f)); }, "held",
      [&](std::int64_t) { benchmark::DoNotOptimize(TrainEpochBunch(held, from_held, kRows, 1e-6f)); });
  state.counters["held_bytes_per_float_byte"] =
      static_cast<double>(corpus.Held.Bytes.size()) / (static_cast<double>(kRows) * kFeatures * sizeof(float));
  state.SetLabel(openblas_get_corename());
}

void BM_FileOrder1024(benchmark::State& state) { PairedEpochs(state, {1024}, false); }
void BM_Shuffled1024(benchmark::State& state) { PairedEpochs(state, {1024}, true); }
void BM_FileOrderDeep(benchmark::State& state) { PairedEpochs(state, {1024, 1024, 1024}, false); }
void BM_ShuffledDeep(benchmark::State& state) { PairedEpochs(state, {1024, 1024, 1024}, true); }
void BM_Control1024(benchmark::State& state) { PairedEpochs(state, {1024}, true, true); }
// With --norms: held rows are normalised as they are copied, floats once.
void BM_ShuffledNorms1024(benchmark::State& state) { PairedEpochs(state, {1024}, true, false, true); }
void BM_FileOrderNorms1024(benchmark::State& state) { PairedEpochs(state, {1024}, false, false, true); }

}  // namespace

BENCHMARK(BM_FileOrder1024)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(20.0);
BENCHMARK(BM_Shuffled1024)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(20.0);
BENCHMARK(BM_FileOrderDeep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(20.0);
BENCHMARK(BM_ShuffledDeep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(20.0);
BENCHMARK(BM_Control1024)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(20.0);
BENCHMARK(BM_ShuffledNorms1024)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(20.0);
BENCHMARK(BM_FileOrderNorms1024)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(20.0);
BENCHMARK_MAIN();
