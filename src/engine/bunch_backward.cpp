#include "engine/bunch_backward.h"

#include <cblas.h>

#include <algorithm>

namespace {

// Every neuron of a layer has the type of the layer's first neuron.
const Neuron& LayerNeuron(const Network& net, int l) { return net.Neurons[FirstNeuronOf(net, l)]; }

}  // namespace

void BackwardBunch(Network& net, std::int32_t rows, ThreadTeam* team) {
  if (rows <= 0) return;
  // The derivatives are elementwise, so they are split by rows over the team.
  const auto derive_rows = [&](int l, const float* sums, float* deltas) {
    const std::int32_t m = net.LayerSizes[l];
    const Neuron& n = LayerNeuron(net, l);
    const float* outputs = ActivationBlockOf(net, l);
    SplitRange(team, rows, 8, 4 * static_cast<std::int64_t>(m), Linger::kRest,
               [&](std::int64_t begin, std::int64_t end) {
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
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, f, e, 1.0f, DeltaBlockOf(net, l), e,
                  WeightBlockOf(net, l), f, 0.0f, lower, f);
    } else {
      // An empty upper layer sends back nothing; the library would refuse the
      // call and leave the block as it was.
      std::fill(lower, lower + static_cast<std::int64_t>(rows) * f, 0.0f);
    }
    derive_rows(l - 1, lower, lower);
  }
}
