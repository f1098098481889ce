#include "engine/bunch_forward.h"

#include <cstdint>
#include <cstring>

#include "engine/dropout.h"
#include "engine/split_product.h"
#include "net/neuron_types.h"

namespace {

// Rows that a product reads next are written through the cache. (Stores
// that bypass it, so that no modified line has to travel to the library's
// other threads, made the bunch step 6 to 9 % slower on two cores: the
// product then reads every row from memory.)
void WriteRow(const float* __restrict from, float* __restrict to, std::int32_t count) {
  std::memcpy(to, from, sizeof(float) * static_cast<std::size_t>(count));
}

// The layer's biases in index order, gathered into one run that the rows
// of its block are then copied from.
const float* GatherBiases(const Network& net, int l) {
  const std::int32_t m = net.LayerSizes[l];
  const std::int64_t first = FirstNeuronOf(net, l);
  float* biases = net.LayerScratch.data();
  for (std::int32_t k = 0; k < m; ++k) biases[k] = net.Neurons[first + k].Bias;
  return biases;
}

// Rows [begin, end) of layer l's block get the biases, so that the product
// can add onto them (beta = 1).
void LoadBiasRows(const Network& net, int l, const float* biases, std::int64_t begin, std::int64_t end) {
  const std::int32_t m = net.LayerSizes[l];
  float* block = ActivationBlockOf(net, l);
  for (std::int64_t r = begin; r < end; ++r) WriteRow(biases, block + r * m, m);
}

}  // namespace

namespace {
// The sums and maxima along a row are chains of dependent steps; eight rows
// are taken side by side so that their chains overlap.
constexpr int kRowGroup = 8;
}  // namespace

void MaxShiftRows(float* block, std::int32_t rows, std::int32_t m) {
  std::int32_t r = 0;
  for (; r + kRowGroup <= rows && m > 0; r += kRowGroup) {
    float* base = block + static_cast<std::int64_t>(r) * m;
    float top[kRowGroup];
    for (int i = 0; i < kRowGroup; ++i) top[i] = base[i * m];
    for (std::int32_t k = 1; k < m; ++k) {
      for (int i = 0; i < kRowGroup; ++i) top[i] = top[i] < base[i * m + k] ? base[i * m + k] : top[i];
    }
    for (int i = 0; i < kRowGroup; ++i) {
      float* row = base + i * m;
      for (std::int32_t k = 0; k < m; ++k) row[k] = row[k] - top[i];
    }
  }
  for (; r < rows; ++r) MaxShift(block + static_cast<std::int64_t>(r) * m, m);
}

void NormaliseRows(float* block, std::int32_t rows, std::int32_t m) {
  std::int32_t r = 0;
  for (; r + kRowGroup <= rows; r += kRowGroup) {
    float* base = block + static_cast<std::int64_t>(r) * m;
    float sum[kRowGroup] = {};
    for (std::int32_t k = 0; k < m; ++k) {
      for (int i = 0; i < kRowGroup; ++i) sum[i] = sum[i] + base[i * m + k];
    }
    for (int i = 0; i < kRowGroup; ++i) {
      if (sum[i] == 0.0f) continue;
      float* row = base + i * m;
      for (std::int32_t k = 0; k < m; ++k) row[k] = row[k] / sum[i];
    }
  }
  for (; r < rows; ++r) NormaliseRow(block + static_cast<std::int64_t>(r) * m, m);
}

namespace {

// Rows [begin, end) of a hidden layer l through its masks, while they are
// in the cache after the activations: each row's by its position.
void DropRows(const Network& net, int l, BunchDropout& dropout, std::int64_t begin, std::int64_t end) {
  const std::int32_t m = net.LayerSizes[l];
  float* block = ActivationBlockOf(net, l);
  const std::int64_t at = DropoutBlockOf(net, l);
  for (std::int64_t r = begin; r < end; ++r) {
    DropOutputs(dropout.Draw, dropout.FirstPosition + r, l, 0, m, block + r * m, dropout.Plain.data() + at + r * m,
                dropout.Factors.data() + at + r * m);
  }
}

// Rows [begin, end) of layer l after its product: the maximum shift of a
// softmax layer, the activations, the normalisation of a softmax output
// layer, and the masks of a hidden layer when the bunch drops. Rows are
// independent, so any split of them gives the same values.
void FinishRows(const Network& net, int l, std::int64_t begin, std::int64_t end, BunchDropout* dropout) {
  const std::int32_t m = net.LayerSizes[l];
  if (m == 0) return;
  float* rows = ActivationBlockOf(net, l) + begin * m;
  const auto count = static_cast<std::int32_t>(end - begin);
  if (IsSoftmaxLayer(net, l)) MaxShiftRows(rows, count, m);
  net.Neurons[FirstNeuronOf(net, l)].ActivateArray(rows, static_cast<std::int64_t>(count) * m);
  if (IsSoftmaxLayer(net, l)) NormaliseRows(rows, count, m);
  if (dropout != nullptr && IsHiddenLayer(net, l)) DropRows(net, l, *dropout, begin, end);
}

}  // namespace

float* ForwardBunch(const float* input, std::int32_t step, Network& net, std::int32_t rows, ThreadTeam* team,
                    BunchDropout* dropout) {
  if (rows <= 0) return net.Outputs;
  if (dropout != nullptr && !Drops(dropout->Draw)) dropout = nullptr;
  const std::int32_t I = net.NumInputs;
  const float* biases = GatherBiases(net, 1);
  // Everything between two products is split by rows over the team.
  SplitRange(team, rows, kRowGroup, I + net.LayerSizes[1], Linger::kSpin, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end && I > 0; ++r) {
      WriteRow(input + r * step, net.Activations.data() + r * I, I);
    }
    LoadBiasRows(net, 1, biases, begin, end);
  });
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t c = net.LayerSizes[l - 1];
    const std::int32_t m = net.LayerSizes[l];
    if (m > 0 && c > 0) {
      RunProduct({.TransA = false, .TransB = true, .M = rows, .N = m, .K = c, .Alpha = 1.0f,
                  .A = ActivationBlockOf(net, l - 1), .Lda = c, .B = WeightBlockOf(net, l), .Ldb = c, .Beta = 1.0f,
                  .C = ActivationBlockOf(net, l), .Ldc = m},
                 team);
    }
    // The next layer's biases go in while this layer's rows are finished.
    const int next = l + 1 < net.NumLayers ? l + 1 : 0;
    if (next != 0) biases = GatherBiases(net, next);
    const std::int64_t masks = dropout != nullptr && IsHiddenLayer(net, l) ? 4 * static_cast<std::int64_t>(m) : 0;
    const std::int64_t cost = 4 * static_cast<std::int64_t>(m) + masks + (next != 0 ? net.LayerSizes[next] : 0);
    SplitRange(team, rows, kRowGroup, cost, Linger::kSpin, [&](std::int64_t begin, std::int64_t end) {
      FinishRows(net, l, begin, end, dropout);
      if (next != 0) LoadBiasRows(net, next, biases, begin, end);
    });
  }
  return net.Outputs;
}
