#pragma once
// The network of a run, held in two views over the same storage: three flat
// aligned buffers laid out layer by layer for the BLAS passes, and one
// record per neuron whose pointers reach single elements of those buffers
// for the neuron-by-neuron step.

#include <cstdint>
#include <vector>

#include "common/aligned.h"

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
};

// Rows the buffers hold: BunchSize, or 1 when it is 0.
inline std::int32_t BufferRows(const Network& net) { return net.BunchSize > 0 ? net.BunchSize : 1; }
