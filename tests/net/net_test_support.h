#pragma once
// Small networks for the tests of the network model and of the BLAS passes.

#include <cstdint>
#include <cstring>
#include <vector>

#include "net/network.h"

namespace nettest {

// A named list of layer sizes, inputs first, for tables of network shapes.
struct Shape {
  const char* name;
  std::vector<std::int32_t> sizes;
};

// A layered network of the given layer sizes (inputs first, outputs last),
// built the way the weights file reader builds one: CreateNetwork, the sizes,
// the types, WireLayers. Weights are left for the caller.
inline void BuildLayered(Network& net, const std::vector<std::int32_t>& sizes, std::int32_t out_type,
                         std::int32_t bunch_size, std::int32_t hidden_type = kHiddenTypeFromOutput) {
  std::int32_t neurons = 0;
  std::int64_t weights = 1;
  for (std::size_t l = 1; l < sizes.size(); ++l) {
    neurons += sizes[l];
    weights += static_cast<std::int64_t>(sizes[l - 1]) * sizes[l];
  }
  CreateNetwork(net, neurons, sizes.front(), sizes.back(), static_cast<std::int32_t>(weights),
                static_cast<std::int32_t>(sizes.size()), bunch_size);
  net.OutType = out_type;
  net.HiddenType = hidden_type;
  net.LayerSizes = sizes;
  WireLayers(net);
}

// Deterministic values in [-scale, scale) from a seed, independent of the
// program's generator.
class Values {
 public:
  explicit Values(std::uint32_t seed) : state_(seed) {}
  float Next(float scale) {
    state_ = state_ * 1664525u + 1013904223u;
    return (static_cast<float>(state_ >> 8) / 16777216.0f * 2.0f - 1.0f) * scale;
  }
  std::vector<float> Vector(std::size_t n, float scale) {
    std::vector<float> v(n);
    for (float& x : v) x = Next(scale);
    return v;
  }

 private:
  std::uint32_t state_;
};

// Every weight but the fixed last one, and every bias, from `values`.
inline void FillWeights(Network& net, Values& values, float scale) {
  for (std::int32_t i = 0; i + 1 < net.NumWeights; ++i) net.Weights[i] = values.Next(scale);
  for (Neuron& n : net.Neurons) n.Bias = values.Next(scale);
}

inline std::vector<float> Biases(const Network& net) {
  std::vector<float> b;
  for (const Neuron& n : net.Neurons) b.push_back(n.Bias);
  return b;
}

inline std::vector<float> WeightVector(const Network& net) {
  return std::vector<float>(net.Weights.data(), net.Weights.data() + net.NumWeights);
}

// A one-hot target row: 1 at `hot`, `rest` elsewhere.
inline std::vector<float> Target(std::int32_t outputs, std::int32_t hot, float rest) {
  std::vector<float> t(outputs, rest);
  t[hot % outputs] = 1.0f;
  return t;
}

inline bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Everything a one-example step leaves behind that the neuron records can
// reach: every output and delta, the errors, the weights and the biases.
inline std::vector<float> StepState(const Network& net) {
  std::vector<float> s;
  for (const Neuron& n : net.Neurons) {
    s.push_back(*n.Output);
    s.push_back(*n.Delta);
    s.push_back(n.Bias);
  }
  for (std::int32_t o = 0; o < net.NumOutputs; ++o) s.push_back(net.Errors[o]);
  for (std::int32_t i = 0; i < net.NumWeights; ++i) s.push_back(net.Weights[i]);
  return s;
}

}  // namespace nettest
