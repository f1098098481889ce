#pragma once
// The network of a run, held in two views over the same storage: three flat
// aligned buffers laid out layer by layer for the BLAS passes, and one
// record per neuron whose pointers reach single elements of those buffers
// for the neuron-by-neuron step.

#include <cstdint>
#include <vector>

#include "common/aligned.h"
#include "common/generator.h"

enum NeuronType : std::int32_t {
  Sigmoid = 0,
  Softmax = 1,
  Linear = 2,
  Tanh = 3,
  ClippedLinear = 4,
};

// Net input -> output.
using ActivationFn = float (*)(float);
// (back-propagated sum, the neuron's own output) -> delta.
using DerivativeFn = float (*)(float, float);
// The same two functions over a run of values, for the passes that treat a
// whole layer at once (every neuron of a layer has one type). They give, value
// for value, exactly what the scalar functions give; in place is allowed
// (`deltas` may equal `sums`).
using ActivationArrayFn = void (*)(float* values, std::int64_t count);
using DerivativeArrayFn = void (*)(const float* sums, const float* outputs, float* deltas, std::int64_t count);

struct Neuron {
  std::int32_t NumIn = 0;
  std::int32_t NumOut = 0;
  float RateFactor = 0.0f;
  float* Output = nullptr;
  float* Delta = nullptr;
  // Connection j is (InValues[j], InWeights[j]); outgoing connection m is
  // (OutDeltas[m], OutWeights[m]). A weight element is shared between the
  // receiving neuron's InWeights and the sending neuron's OutWeights.
  std::vector<float*> InValues;
  std::vector<float*> OutDeltas;
  std::vector<float*> InWeights;
  std::vector<float*> OutWeights;
  float Bias = 0.0f;
  std::int32_t Type = 0;
  ActivationFn Activation = nullptr;
  DerivativeFn Derivative = nullptr;
  ActivationArrayFn ActivateArray = nullptr;
  DerivativeArrayFn DeriveArray = nullptr;
};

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
// trains on the pointer walk. Every choice of engine asks this, and nothing
// else.
inline bool IsLayered(const Network& net) { return net.RegularLayers; }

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
// Draws one neuron's fan-in weights in connection order, then its bias.
void InitNeuron(Neuron& neuron, Generator& random);
// The driver's network: num_inputs inputs, num_hidden hidden neurons and
// num_classes outputs of type out_type, buffers for bunch_size rows, wired and
// initialised. False when the memory ran out or the counts pass 32 bits.
bool CreateLayeredNetwork(Network& net, std::int32_t num_inputs, std::int32_t num_hidden, std::int32_t num_classes,
                          std::int32_t out_type, std::int32_t bunch_size);
