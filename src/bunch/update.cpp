#include "bunch/update.h"

#include <cblas.h>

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

namespace {

// Bias k += b x delta(r, k) for r = 0..rows-1 in order, each product rounded
// before it is added. The biases are gathered into one run so that the
// neurons of a row are processed side by side.
void BiasStep(Network& net, int l, float b, const float* deltas, std::int32_t rows) {
  const std::int32_t m = net.LayerSizes[l];
  const std::int64_t first = FirstNeuronOf(net, l);
  float* __restrict bias = net.LayerScratch.data();
  for (std::int32_t k = 0; k < m; ++k) bias[k] = net.Neurons[first + k].Bias;
  for (std::int32_t r = 0; r < rows; ++r) {
    const float* __restrict row = deltas + static_cast<std::int64_t>(r) * m;
    for (std::int32_t k = 0; k < m; ++k) bias[k] = bias[k] + b * row[k];
  }
  for (std::int32_t k = 0; k < m; ++k) net.Neurons[first + k].Bias = bias[k];
}

}  // namespace

void UpdateBunch(Network& net, float rate, std::int32_t rows) {
  if (rows <= 0) return;
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t m = net.LayerSizes[l];
    const std::int32_t c = net.LayerSizes[l - 1];
    if (m == 0) continue;
    // One type per layer, hence one rate factor for the whole block.
    const float alpha = rate * net.Neurons[FirstNeuronOf(net, l)].RateFactor;
    const float* deltas = DeltaBlockOf(net, l);
    if (c > 0) {
      cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, m, c, rows, alpha, deltas, m, ActivationBlockOf(net, l - 1),
                  c, 1.0f, WeightBlockOf(net, l), c);
    }
    BiasStep(net, l, alpha, deltas, rows);
  }
}
