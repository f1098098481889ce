#include "tests/support/one_row_blas.h"

#include <cblas.h>

#include <algorithm>
#include <cstring>

#include "net/neuron_types.h"

namespace {

// Every neuron of a layer has the type of the layer's first neuron.
const Neuron& LayerNeuron(const Network& net, int l) { return net.Neurons[FirstNeuronOf(net, l)]; }

}  // namespace

float* ForwardOneBlas(const float* input, Network& net) {
  if (net.NumInputs > 0) std::memcpy(net.Activations.data(), input, sizeof(float) * net.NumInputs);
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t c = net.LayerSizes[l - 1];
    const std::int32_t m = net.LayerSizes[l];
    if (m == 0) continue;
    float* y = ActivationBlockOf(net, l);
    const std::int64_t first = FirstNeuronOf(net, l);
    for (std::int32_t k = 0; k < m; ++k) y[k] = net.Neurons[first + k].Bias;
    // An empty lower layer leaves the biases as the net inputs; the call
    // itself would be refused for its zero leading dimension.
    if (c > 0) {
      cblas_sgemv(CblasRowMajor, CblasNoTrans, m, c, 1.0f, WeightBlockOf(net, l), c, ActivationBlockOf(net, l - 1), 1,
                  1.0f, y, 1);
    }
    if (IsSoftmaxLayer(net, l)) MaxShift(y, m);
    LayerNeuron(net, l).ActivateArray(y, m);
  }
  if (net.OutType == Softmax) NormaliseOutputs(net);
  return net.Outputs;
}

void BackwardOneBlas(Network& net) {
  const int last = net.NumLayers - 1;
  if (net.NumOutputs > 0) LayerNeuron(net, last).DeriveArray(net.Errors, net.Outputs, DeltaBlockOf(net, last), net.NumOutputs);
  for (int l = last; l >= 2; --l) {
    const std::int32_t e = net.LayerSizes[l];
    const std::int32_t f = net.LayerSizes[l - 1];
    if (f == 0) continue;
    float* lower = DeltaBlockOf(net, l - 1);
    std::fill(lower, lower + f, 0.0f);
    if (e > 0) {
      cblas_sgemv(CblasRowMajor, CblasTrans, e, f, 1.0f, WeightBlockOf(net, l), f, DeltaBlockOf(net, l), 1, 1.0f,
                  lower, 1);
    }
    LayerNeuron(net, l - 1).DeriveArray(lower, ActivationBlockOf(net, l - 1), lower, f);
  }
}

void UpdateOneBlas(Network& net, float rate) {
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t c = net.LayerSizes[l - 1];
    const std::int64_t first = FirstNeuronOf(net, l);
    const float* x = ActivationBlockOf(net, l - 1);
    float* w = WeightBlockOf(net, l);
    for (std::int32_t k = 0; k < net.LayerSizes[l]; ++k) {
      Neuron& n = net.Neurons[first + k];
      const float a = (n.RateFactor * rate) * net.Deltas[first + k];
      if (c > 0) cblas_saxpy(c, a, x, 1, w + static_cast<std::int64_t>(k) * c, 1);
      n.Bias = n.Bias + a;
    }
  }
}
