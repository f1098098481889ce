#include "engine/pointer_walk.h"

#include <cstring>

#include "net/neuron_types.h"
#include "engine/output_errors.h"

namespace {

float NetInput(const Neuron& neuron) {
  float s = neuron.Bias;
  for (std::int32_t j = 0; j < neuron.NumIn; ++j) s = s + *neuron.InValues[j] * *neuron.InWeights[j];
  return s;
}

// The walk in index order. A softmax output layer gets its net inputs first,
// then the maximum shift, then its exponentials, as the other engines do (the
// outputs of every network are one run at Outputs).
void WalkForward(Network& net) {
  const bool shift = net.OutType == Softmax;
  const std::int32_t first_output = net.NumNeurons - net.NumOutputs;
  for (std::int32_t i = 0; i < (shift ? first_output : net.NumNeurons); ++i) NeuronForward(net.Neurons[i]);
  if (!shift) return;
  for (std::int32_t i = first_output; i < net.NumNeurons; ++i) *net.Neurons[i].Output = NetInput(net.Neurons[i]);
  MaxShift(net.Outputs, net.NumOutputs);
  for (std::int32_t i = first_output; i < net.NumNeurons; ++i) {
    Neuron& n = net.Neurons[i];
    *n.Output = n.Activation(*n.Output);
  }
}

}  // namespace

void NeuronForward(Neuron& neuron) { *neuron.Output = neuron.Activation(NetInput(neuron)); }

float* ForwardOne(Network& net, const float* input) {
  if (net.NumInputs > 0) std::memcpy(net.Activations.data(), input, sizeof(float) * net.NumInputs);
  WalkForward(net);
  if (net.OutType == Softmax) NormaliseOutputs(net);
  return net.Outputs;
}

void NeuronDelta(Neuron& neuron) {
  float s = 0.0f;
  for (std::int32_t m = 0; m < neuron.NumOut; ++m) s = s + *neuron.OutDeltas[m] * *neuron.OutWeights[m];
  *neuron.Delta = neuron.Derivative(s, *neuron.Output);
}

float OutputError(Network& net, const float* target) {
  const float e = StoreErrors(net, target, net.NumOutputs);
  for (std::int32_t i = net.NumNeurons - 1; i >= net.NumNeurons - net.NumOutputs; --i) NeuronDelta(net.Neurons[i]);
  return e;
}

void HiddenDeltas(Network& net) {
  for (std::int32_t i = net.NumNeurons - net.NumOutputs - 1; i >= 0; --i) NeuronDelta(net.Neurons[i]);
}

namespace {

void UpdateWithMomentum(Network& net, float learn_rate, OptimiserState& momentum) {
  const float M = momentum.Settings.Momentum;
  const float* weights = net.Weights.data();
  for (std::int32_t i = net.NumNeurons - 1; i >= 0; --i) {
    Neuron& n = net.Neurons[i];
    const float f = n.RateFactor * learn_rate;
    for (std::int32_t j = 0; j < n.NumIn; ++j) {
      float& u = momentum.Weights[static_cast<std::size_t>(n.InWeights[j] - weights)];
      u = M * u + f * *n.Delta * *n.InValues[j];
      *n.InWeights[j] = *n.InWeights[j] + u;
    }
    float& u = momentum.Biases[static_cast<std::size_t>(i)];
    u = M * u + f * *n.Delta;
    n.Bias = n.Bias + u;
  }
}

}  // namespace

void UpdateOne(Network& net, float learn_rate, OptimiserState* momentum) {
  if (MovesWithMomentum(momentum)) {
    UpdateWithMomentum(net, learn_rate, *momentum);
    return;
  }
  for (std::int32_t i = net.NumNeurons - 1; i >= 0; --i) {
    Neuron& n = net.Neurons[i];
    const float f = n.RateFactor * learn_rate;
    for (std::int32_t j = 0; j < n.NumIn; ++j) *n.InWeights[j] = *n.InWeights[j] + f * *n.Delta * *n.InValues[j];
    n.Bias = n.Bias + f * *n.Delta;
  }
}

float TrainOne(Network& net, const float* input, const float* target, float learn_rate, OptimiserState* momentum) {
  ForwardOne(net, input);
  const float error = OutputError(net, target);
  HiddenDeltas(net);
  UpdateOne(net, learn_rate, momentum);
  return error;
}
