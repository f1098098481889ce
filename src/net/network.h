#pragma once
// The network of a run, held in two views over the same storage: three flat
// aligned buffers laid out layer by layer for the BLAS passes, and one
// record per neuron whose pointers reach single elements of those buffers
// for the neuron-by-neuron step.

#include <cstdint>
#include <vector>

#include "common/aligned.h"
#include "common/generator.h"
#include "net/neuron_types.h"

// Network::HiddenType when the hidden neurons follow the output type: tanh
// under tanh outputs, sigmoid under every other output type. Files without a
// hidden-type line describe exactly these networks.
inline constexpr std::int32_t kHiddenTypeFromOutput = -1;

struct Network {
  std::int32_t NumNeurons = 0;
  // In index order: hidden layers first, the output neurons last.
  std::vector<Neuron> Neurons;
  std::int32_t NumInputs = 0;
  std::int32_t NumOutputs = 0;
  // Includes the fixed last element (1.0), the weight of every output
  // neuron's pseudo connection to its error.
  std::int32_t NumWeights = 0;
  // 0 for a network read from a connection list (no LayerSizes).
  std::int32_t NumLayers = 0;
  std::int32_t OutType = 0;
  // The type of every hidden neuron of a layered network, or
  // kHiddenTypeFromOutput for the type the output type implies (see
  // HiddenTypeOf). Set before WireLayers; a connection list ignores it.
  std::int32_t HiddenType = kHiddenTypeFromOutput;
  std::vector<std::int32_t> LayerSizes;
  // 0 means one example at a time; the buffers then hold one row.
  std::int32_t BunchSize = 0;
  AlignedBuffer<float> Activations;
  float* Outputs = nullptr;
  float* Errors = nullptr;
  AlignedBuffer<float> Weights;
  AlignedBuffer<float> Deltas;
  float* NeuronOutputs = nullptr;
  // Set by WireLayers: every neuron's pointers follow the layered layout, so
  // the engines that run over the flat buffers may train it (same sums in the
  // same order as the pointer walk). A connection-list network leaves it
  // false; a test clears it to send a layered network down the pointer walk.
  // Asked through IsLayered.
  bool RegularLayers = false;
  // Room for one value per neuron of the largest layer, for passes that
  // gather the biases of a layer into one run (sized by WireLayers).
  AlignedBuffer<float> LayerScratch;
};

// A network with layer sizes, built by WireLayers: it trains on panels one
// example at a time and on the BLAS passes in bunches, and it is written back
// as a layered weights file. A network read from a connection list is not; it
// trains on the pointer walk. The engine table asks this when it chooses a
// network's engines (engine/engine.h: EngineOf), and nothing else does.
inline bool IsLayered(const Network& net) { return net.RegularLayers; }

// The hidden type an output type implies: tanh goes with tanh outputs, every
// other output type has sigmoid hidden neurons.
inline std::int32_t HiddenTypeImpliedBy(std::int32_t out_type) { return out_type == Tanh ? Tanh : Sigmoid; }

// The type the hidden neurons of `net` have: a connection list's are sigmoid
// whatever its outputs are; a layered network's are its HiddenType, or the
// one its output type implies.
inline std::int32_t HiddenTypeOf(const Network& net) {
  // Asked while the neurons are made, before WireLayers makes the network
  // IsLayered: a connection list is the network without layer sizes.
  if (net.NumLayers == 0) return Sigmoid;
  return net.HiddenType != kHiddenTypeFromOutput ? net.HiddenType : HiddenTypeImpliedBy(net.OutType);
}

// True for the output layer (l = NumLayers - 1) of a softmax network.
inline bool IsSoftmaxLayer(const Network& net, int l) { return l == net.NumLayers - 1 && net.OutType == Softmax; }

// Divides the O values at Outputs by their sum (added in order in single
// precision) unless that sum is 0; returns the sum. A NaN sum divides.
float NormaliseOutputs(Network& net);

// Rows the buffers hold: BunchSize, or 1 when it is 0.
inline std::int32_t BufferRows(const Network& net) { return net.BunchSize > 0 ? net.BunchSize : 1; }

// Layer geometry of a layered network (l counts the input layer as 0).
// Units before layer l: S[0] + ... + S[l-1]; its activation block starts at
// that count times BufferRows.
inline std::int64_t UnitsBefore(const Network& net, int l) {
  std::int64_t n = 0;
  for (int i = 0; i < l; ++i) n += net.LayerSizes[i];
  return n;
}
// Index of the first neuron of layer l >= 1: S[1] + ... + S[l-1].
inline std::int64_t FirstNeuronOf(const Network& net, int l) { return UnitsBefore(net, l) - net.LayerSizes[0]; }
// First weight element of the block between layers l-1 and l.
inline std::int64_t FirstWeightOf(const Network& net, int l) {
  std::int64_t g = 0;
  for (int i = 1; i < l; ++i) g += static_cast<std::int64_t>(net.LayerSizes[i - 1]) * net.LayerSizes[i];
  return g;
}
// Start of layer l's block of activations (l = 0: the inputs) and, for
// l >= 1, of its block of deltas and of the weight block between layers l-1
// and l (S[l] rows of S[l-1] weights). Blocks hold BufferRows rows.
inline float* ActivationBlockOf(const Network& net, int l) {
  return net.Activations.data() + UnitsBefore(net, l) * BufferRows(net);
}
inline float* DeltaBlockOf(const Network& net, int l) { return net.Deltas.data() + FirstNeuronOf(net, l) * BufferRows(net); }
inline float* WeightBlockOf(const Network& net, int l) { return net.Weights.data() + FirstWeightOf(net, l); }

// Sets the counts, allocates and carves the three buffers (last weight 1.0),
// sizes the neuron table and, when num_layers is not 0, LayerSizes. Neurons,
// OutType and the layer sizes are filled in by the caller. False when the
// memory ran out (the network must not be used then).
bool CreateNetwork(Network& net, std::int32_t num_neurons, std::int32_t num_inputs, std::int32_t num_outputs,
                   std::int32_t num_weights, std::int32_t num_layers, std::int32_t bunch_size);
// Builds every neuron of a layered network (LayerSizes and OutType set) and
// points it into the buffers. Weights and biases are left alone. False when
// the memory ran out.
bool WireLayers(Network& net);
// Seeds a generator of its own with 666 and draws every neuron's fan-in
// weights and bias, neuron by neuron in index order.
void InitWeights(Network& net);
// The bound of the scaled initialisation of a layer of `type` neurons with
// the given fan-in and fan-out: sqrt(6 / fan_in) for ReLU (He), which keeps
// the variance of the sums from layer to layer when half the units are 0,
// sqrt(6 / (fan_in + fan_out)) otherwise (Glorot). 0 when the layer has no
// weights.
double ScaledBound(std::int32_t type, std::int32_t fan_in, std::int32_t fan_out);
// Draws every weight of a layered network uniformly within its layer's
// ScaledBound, layer by layer in element order, from a generator of its own
// seeded with `seed`, and sets every bias to 0. Each weight takes two draws
// (30 bits), finer than one draw's 15. The same seed gives the same weights.
void InitScaled(Network& net, std::uint32_t seed);
// Draws one neuron's fan-in weights in connection order, then its bias.
void InitNeuron(Neuron& neuron, Generator& random);
// Neurons and weights (with the fixed last one) of a layered network of the
// given layer sizes (inputs first, outputs last). False when either passes
// the 32 bits the counts are held in; checked before anything is allocated.
bool LayeredCounts(const std::vector<std::int32_t>& sizes, std::int32_t& neurons, std::int32_t& weights);

// At most this many hidden layers: far more than a network trained by plain
// back-propagation uses, and a bound that keeps every layer loop short.
inline constexpr int kMaxHiddenLayers = 16;

// A layered network of the given layer sizes (inputs first, at least two
// layers), outputs of type out_type, hidden neurons of hidden_type
// (kHiddenTypeFromOutput: the implied type), buffers for bunch_size rows,
// wired; weights and biases are left for an initialisation. False when the
// memory ran out or the counts pass 32 bits.
bool CreateLayeredNetwork(Network& net, const std::vector<std::int32_t>& sizes, std::int32_t out_type,
                          std::int32_t hidden_type, std::int32_t bunch_size);
// The network eight arguments describe: num_inputs inputs, num_hidden hidden
// neurons and num_classes outputs of type out_type, buffers for bunch_size
// rows, wired and initialised by InitWeights. False as above.
bool CreateLayeredNetwork(Network& net, std::int32_t num_inputs, std::int32_t num_hidden, std::int32_t num_classes,
                          std::int32_t out_type, std::int32_t bunch_size);
