#include "net/train_one.h"

#include <cstring>

#include "net/layered_step.h"
#include "net/neuron_types.h"

void NeuronForward(Neuron& neuron) {
  float s = neuron.Bias;
  for (std::int32_t j = 0; j < neuron.NumIn; ++j) s = s + *neuron.InValues[j] * *neuron.InWeights[j];
  *neuron.Output = neuron.Activation(s);
}

float* ForwardOne(Network& net, const float* input) {
  if (net.NumInputs > 0) std::memcpy(net.Activations.data(), input, sizeof(float) * net.NumInputs);
  if (net.RegularLayers) {
    LayeredForward(net);
  } else {
    for (Neuron& n : net.Neurons) NeuronForward(n);
  }
  if (net.OutType == Softmax) NormaliseOutputs(net);
  return net.Outputs;
}

void NeuronDelta(Neuron& neuron) {
  float s = 0.0f;
  for (std::int32_t m = 0; m < neuron.NumOut; ++m) s = s + *neuron.OutDeltas[m] * *neuron.OutWeights[m];
  *neuron.Delta = neuron.Derivative(s, *neuron.Output);
}

float OutputError(Network& net, const float* target) {
  float e = 0.0f;
  for (std::int32_t o = 0; o < net.NumOutputs; ++o) {
    net.Errors[o] = target[o] - net.Outputs[o];
    e = e + net.Errors[o] * net.Errors[o];
  }
  for (std::int32_t i = net.NumNeurons - 1; i >= net.NumNeurons - net.NumOutputs; --i) NeuronDelta(net.Neurons[i]);
  return e * 0.5f;
}

void HiddenDeltas(Network& net) {
  if (net.RegularLayers) {
    LayeredHiddenDeltas(net);
    return;
  }
  for (std::int32_t i = net.NumNeurons - net.NumOutputs - 1; i >= 0; --i) NeuronDelta(net.Neurons[i]);
}

void UpdateOne(Network& net, float rate) {
  if (net.RegularLayers) {
    LayeredUpdate(net, rate);
    return;
  }
  for (std::int32_t i = net.NumNeurons - 1; i >= 0; --i) {
    Neuron& n = net.Neurons[i];
    const float f = n.RateFactor * rate;
    for (std::int32_t j = 0; j < n.NumIn; ++j) *n.InWeights[j] = *n.InWeights[j] + f * *n.Delta * *n.InValues[j];
    n.Bias = n.Bias + f * *n.Delta;
  }
}

float TrainOne(Network& net, const float* input, const float* target, float rate) {
  ForwardOne(net, input);
  const float error = OutputError(net, target);
  HiddenDeltas(net);
  UpdateOne(net, rate);
  return error;
}
