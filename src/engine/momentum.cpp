#include "engine/momentum.h"

#include <algorithm>

bool StartMomentum(Momentum& momentum, const Network& net, float factor) {
  momentum.Factor = factor;
  if (factor == 0.0f) return true;
  momentum.Weights = AlignedBuffer<float>::Allocate(static_cast<std::size_t>(net.NumWeights));
  momentum.Biases = AlignedBuffer<float>::Allocate(static_cast<std::size_t>(net.NumNeurons));
  if ((net.NumWeights > 0 && !momentum.Weights) || (net.NumNeurons > 0 && !momentum.Biases)) return false;
  RestartMomentum(momentum);
  return true;
}

void RestartMomentum(Momentum& momentum) {
  std::fill(momentum.Weights.data(), momentum.Weights.data() + momentum.Weights.size(), 0.0f);
  std::fill(momentum.Biases.data(), momentum.Biases.data() + momentum.Biases.size(), 0.0f);
}
