#include "engine/bunch_backward.h"

#include <algorithm>

#include "engine/split_product.h"

namespace {

// Every neuron of a layer has the type of the layer's first neuron.
const Neuron& LayerNeuron(const Network& net, int l) { return net.Neurons[FirstNeuronOf(net, l)]; }

}  // namespace

void BackwardBunch(Network& net, std::int32_t rows, ThreadTeam* team, const BunchDropout* dropout) {
  if (rows <= 0) return;
  if (dropout != nullptr && !Drops(dropout->Draw)) dropout = nullptr;
  // The derivatives are elementwise, so they are split by rows over the team.
  // A masked layer's sums first go through its masks, and its derivatives
  // take the outputs from before them.
  const auto derive_rows = [&](int l, float* sums, float* deltas) {
    const std::int32_t m = net.LayerSizes[l];
    const Neuron& n = LayerNeuron(net, l);
    const bool masked = dropout != nullptr && IsHiddenLayer(net, l);
    const float* outputs = masked ? dropout->Plain.data() + DropoutBlockOf(net, l) : ActivationBlockOf(net, l);
    const float* factors = masked ? dropout->Factors.data() + DropoutBlockOf(net, l) : nullptr;
    SplitRange(team, rows, 8, (masked ? 6 : 4) * static_cast<std::int64_t>(m), Linger::kSpin,
               [&](std::int64_t begin, std::int64_t end) {
                 if (masked) DropSums(factors + begin * m, sums + begin * m, (end - begin) * m);
                 n.DeriveArray(sums + begin * m, outputs + begin * m, deltas + begin * m, (end - begin) * m);
               });
  };
  const int last = net.NumLayers - 1;
  if (net.NumOutputs > 0) derive_rows(last, net.Errors, DeltaBlockOf(net, last));
  for (int l = last; l >= 2; --l) {
    const std::int32_t e = net.LayerSizes[l];
    const std::int32_t f = net.LayerSizes[l - 1];
    if (f == 0) continue;
    float* lower = DeltaBlockOf(net, l - 1);
    if (e > 0) {
      // beta = 0: the block is overwritten, so it needs no clearing.
      RunProduct({.TransA = false, .TransB = false, .M = rows, .N = f, .K = e, .Alpha = 1.0f,
                  .A = DeltaBlockOf(net, l), .Lda = e, .B = WeightBlockOf(net, l), .Ldb = f, .Beta = 0.0f,
                  .C = lower, .Ldc = f},
                 team);
    } else {
      // An empty upper layer sends back nothing; the library would refuse the
      // call and leave the block as it was.
      std::fill(lower, lower + static_cast<std::int64_t>(rows) * f, 0.0f);
    }
    derive_rows(l - 1, lower, lower);
  }
}
