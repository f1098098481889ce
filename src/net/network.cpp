// Creation, wiring and seeded initialisation of a network.

#include "net/network.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>

#include "common/generator.h"
#include "net/neuron_types.h"

namespace {

// False when a buffer of `count` floats (count > 0) could not be allocated.
bool Allocate(AlignedBuffer<float>& buffer, std::int64_t count) {
  if (count <= 0) {
    buffer = {};
    return true;
  }
  buffer = AlignedBuffer<float>::Allocate(static_cast<std::size_t>(count));
  return static_cast<bool>(buffer);
}

bool MakeLayerNeurons(Network& net) {
  const auto& S = net.LayerSizes;
  const int last = net.NumLayers - 1;
  std::size_t i = 0;
  for (int l = 1; l <= last; ++l) {
    const std::int32_t type = l == last ? net.OutType : HiddenTypeOf(net);
    const std::int32_t fan_out = l == last ? 1 : S[l + 1];
    for (std::int32_t k = 0; k < S[l]; ++k) {
      if (!MakeNeuron(type, net.Neurons[i++], fan_out, S[l - 1])) return false;
    }
  }
  return true;
}

// Output: element k of row 0 of the layer's block; Delta: Deltas + index.
void PlaceOutputsAndDeltas(Network& net) {
  const std::int64_t rows = BufferRows(net);
  std::size_t i = 0;
  for (int l = 1; l < net.NumLayers; ++l) {
    float* block = net.Activations.data() + UnitsBefore(net, l) * rows;
    for (std::int32_t k = 0; k < net.LayerSizes[l]; ++k, ++i) {
      net.Neurons[i].Output = block + k;
      net.Neurons[i].Delta = net.Deltas.data() + i;
    }
  }
}

// Consecutive neurons take consecutive runs of weights: the row-major blocks.
void WireFanIn(Network& net) {
  const std::int64_t rows = BufferRows(net);
  float* next_weight = net.Weights.data();
  std::size_t i = 0;
  for (int l = 1; l < net.NumLayers; ++l) {
    float* below = net.Activations.data() + UnitsBefore(net, l - 1) * rows;
    for (std::int32_t k = 0; k < net.LayerSizes[l]; ++k, ++i) {
      Neuron& n = net.Neurons[i];
      for (std::int32_t j = 0; j < net.LayerSizes[l - 1]; ++j) {
        n.InValues[j] = below + j;
        n.InWeights[j] = next_weight++;
      }
    }
  }
}

void WireFanOut(Network& net) {
  const auto& S = net.LayerSizes;
  float* weights = net.Weights.data();
  for (int l = net.NumLayers - 2; l >= 1; --l) {
    const std::int64_t block = FirstWeightOf(net, l + 1);
    const std::int64_t first = FirstNeuronOf(net, l);
    const std::int64_t upper = FirstNeuronOf(net, l + 1);
    for (std::int32_t k = 0; k < S[l]; ++k) {
      Neuron& n = net.Neurons[first + k];
      for (std::int32_t m = 0; m < S[l + 1]; ++m) {
        n.OutDeltas[m] = net.Neurons[upper + m].Delta;
        n.OutWeights[m] = weights + block + static_cast<std::int64_t>(m) * S[l] + k;
      }
    }
  }
  // The pseudo connection of each output to its error, through the fixed 1.0.
  const std::int32_t first_output = net.NumNeurons - net.NumOutputs;
  for (std::int32_t o = 0; o < net.NumOutputs; ++o) {
    Neuron& n = net.Neurons[first_output + o];
    n.OutDeltas[0] = net.Errors + o;
    n.OutWeights[0] = weights + net.NumWeights - 1;
  }
}

}  // namespace

bool CreateNetwork(Network& net, std::int32_t num_neurons, std::int32_t num_inputs, std::int32_t num_outputs,
                   std::int32_t num_weights, std::int32_t num_layers, std::int32_t bunch_size) {
  net.NumNeurons = num_neurons;
  net.NumInputs = num_inputs;
  net.NumOutputs = num_outputs;
  net.NumWeights = num_weights;
  net.NumLayers = num_layers;
  net.BunchSize = bunch_size;
  net.RegularLayers = false;
  const std::int64_t rows = BufferRows(net);

  if (!Allocate(net.Activations, (static_cast<std::int64_t>(num_inputs) + num_neurons) * rows)) return false;
  net.NeuronOutputs = net.Activations.data() + num_inputs * rows;
  net.Outputs = net.NeuronOutputs + static_cast<std::int64_t>(num_neurons - num_outputs) * rows;

  if (!Allocate(net.Deltas, (static_cast<std::int64_t>(num_neurons) + num_outputs) * rows)) return false;
  net.Errors = net.Deltas.data() + num_neurons * rows;

  if (!Allocate(net.Weights, num_weights)) return false;
  if (num_weights > 0) net.Weights[num_weights - 1] = 1.0f;

  try {
    net.Neurons.assign(static_cast<std::size_t>(num_neurons), Neuron{});
    net.LayerSizes.assign(static_cast<std::size_t>(num_layers), 0);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool WireLayers(Network& net) {
  if (!MakeLayerNeurons(net)) return false;
  PlaceOutputsAndDeltas(net);
  WireFanIn(net);
  WireFanOut(net);
  std::int32_t widest = 0;
  for (int l = 1; l < net.NumLayers; ++l) widest = std::max(widest, net.LayerSizes[l]);
  if (!Allocate(net.LayerScratch, widest)) return false;
  net.RegularLayers = true;
  return true;
}

void InitNeuron(Neuron& neuron, Generator& random) {
  // Uniform in [-0.1, 0.1]; computed in double, then rounded to float.
  auto draw = [&random] { return static_cast<float>(NextRandom(random) * 0.2 / 32767 - 0.1); };
  for (std::int32_t j = 0; j < neuron.NumIn; ++j) *neuron.InWeights[j] = draw();
  neuron.Bias = draw();
}

void InitWeights(Network& net) {
  // Every initialisation starts from the same seed, so the generator is its
  // own: no state reaches it from earlier draws of the run.
  Generator random;
  SeedRandom(random, 666);
  for (Neuron& n : net.Neurons) InitNeuron(n, random);
}

double ScaledBound(std::int32_t type, std::int32_t fan_in, std::int32_t fan_out) {
  if (fan_in <= 0) return 0.0;
  if (type == Relu) return std::sqrt(6.0 / fan_in);
  return std::sqrt(6.0 / (static_cast<double>(fan_in) + fan_out));
}

void InitScaled(Network& net, std::uint32_t seed) {
  Generator random;
  SeedRandom(random, seed);
  // Two 15-bit draws make one 30-bit value in [0, 2^30 - 1].
  constexpr double kTop = 1073741823.0;
  auto draw = [&random] {
    const int high = NextRandom(random);
    return static_cast<double>(high * 32768 + NextRandom(random));
  };
  float* w = net.Weights.data();
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t fan_in = net.LayerSizes[l - 1];
    const std::int32_t fan_out = net.LayerSizes[l];
    const std::int32_t type = l == net.NumLayers - 1 ? net.OutType : HiddenTypeOf(net);
    const double bound = ScaledBound(type, fan_in, fan_out);
    const std::int64_t count = static_cast<std::int64_t>(fan_in) * fan_out;
    for (std::int64_t i = 0; i < count; ++i) *w++ = static_cast<float>(bound * (draw() * 2.0 / kTop - 1.0));
  }
  for (Neuron& n : net.Neurons) n.Bias = 0.0f;
}

bool LayeredCounts(const std::vector<std::int32_t>& sizes, std::int32_t& neurons, std::int32_t& weights) {
  std::int64_t n = 0;
  std::int64_t w = 1;
  for (std::size_t l = 1; l < sizes.size(); ++l) {
    n += sizes[l];
    w += static_cast<std::int64_t>(sizes[l - 1]) * sizes[l];
    // Each term is below 2^62 and at most 17 are added after this check.
    if (n > INT32_MAX || w > INT32_MAX) return false;
  }
  neurons = static_cast<std::int32_t>(n);
  weights = static_cast<std::int32_t>(w);
  return true;
}

bool CreateLayeredNetwork(Network& net, const std::vector<std::int32_t>& sizes, std::int32_t out_type,
                          std::int32_t hidden_type, std::int32_t bunch_size) {
  std::int32_t neurons = 0, weights = 0;
  // The counts are 32-bit; a network beyond that could not be held anyway.
  if (sizes.size() < 2 || !LayeredCounts(sizes, neurons, weights)) return false;
  if (!CreateNetwork(net, neurons, sizes.front(), sizes.back(), weights, static_cast<std::int32_t>(sizes.size()),
                     bunch_size)) {
    return false;
  }
  net.OutType = out_type;
  net.HiddenType = hidden_type;
  net.LayerSizes = sizes;
  return WireLayers(net);
}

bool CreateLayeredNetwork(Network& net, std::int32_t num_inputs, std::int32_t num_hidden, std::int32_t num_classes,
                          std::int32_t out_type, std::int32_t bunch_size) {
  if (!CreateLayeredNetwork(net, {num_inputs, num_hidden, num_classes}, out_type, kHiddenTypeFromOutput, bunch_size)) {
    return false;
  }
  InitWeights(net);
  return true;
}

float NormaliseOutputs(Network& net) { return NormaliseRow(net.Outputs, net.NumOutputs); }
