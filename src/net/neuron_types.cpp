#include "net/neuron_types.h"

#include <exception>

#include "common/console.h"

namespace {

// The loops below are kept free of branches and calls so that the compiler
// turns them into vector code; each element sees exactly the scalar
// function's operations.
template <float (*F)(float)>
void ActivateRun(float* __restrict values, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) values[i] = F(values[i]);
}

template <float (*F)(float, float)>
void DeriveRun(const float* sums, const float* __restrict outputs, float* deltas, std::int64_t count) {
  if (deltas == sums) {
    // In place: a separate loop, since overlapping pointers would otherwise
    // send the vectorised loop to its scalar fallback.
    for (std::int64_t i = 0; i < count; ++i) deltas[i] = F(deltas[i], outputs[i]);
  } else {
    for (std::int64_t i = 0; i < count; ++i) deltas[i] = F(sums[i], outputs[i]);
  }
}

void IdentityRun(float*, std::int64_t) {}

void CopyDeriveRun(const float* sums, const float*, float* deltas, std::int64_t count) {
  if (deltas == sums) return;
  for (std::int64_t i = 0; i < count; ++i) deltas[i] = sums[i];
}

struct TypeEntry {
  ActivationFn activation;
  DerivativeFn derivative;
  ActivationArrayFn activate_array;
  DerivativeArrayFn derive_array;
  float rate_factor;
};

const TypeEntry kTypes[] = {
    {SigmoidActivation, SigmoidDerivative, ActivateRun<SigmoidActivation>, DeriveRun<SigmoidDerivative>, 1.0f},
    {SoftmaxActivation, IdentityDerivative, ActivateRun<SoftmaxActivation>, CopyDeriveRun, 1.0f},
    {LinearActivation, IdentityDerivative, IdentityRun, CopyDeriveRun, kLinearRateFactor},
    {TanhActivation, TanhDerivative, ActivateRun<TanhActivation>, DeriveRun<TanhDerivative>, kTanhRateFactor},
    {ClippedLinearActivation, ClippedLinearDerivative, ActivateRun<ClippedLinearActivation>,
     DeriveRun<ClippedLinearDerivative>, kClippedLinearRateFactor},
};

}  // namespace

Neuron& MakeNeuron(std::int32_t type, Neuron& neuron, std::int32_t numOut, std::int32_t numIn) {
  neuron.NumIn = numIn;
  neuron.NumOut = numOut;
  neuron.Type = type;
  if (IsNeuronType(type)) {
    const TypeEntry& e = kTypes[type];
    neuron.Activation = e.activation;
    neuron.Derivative = e.derivative;
    neuron.ActivateArray = e.activate_array;
    neuron.DeriveArray = e.derive_array;
    neuron.RateFactor = e.rate_factor;
  }
  try {
    neuron.InValues.assign(static_cast<std::size_t>(numIn), nullptr);
    neuron.InWeights.assign(static_cast<std::size_t>(numIn), nullptr);
    neuron.OutDeltas.assign(static_cast<std::size_t>(numOut), nullptr);
    neuron.OutWeights.assign(static_cast<std::size_t>(numOut), nullptr);
  } catch (const std::exception&) {  // out of memory, or a count no vector can hold
    FatalExit("Not enough memory!\n", 1);
  }
  return neuron;
}

float NormaliseRow(float* values, std::int32_t count) {
  float sum = 0.0f;
  for (std::int32_t i = 0; i < count; ++i) sum = sum + values[i];
  if (sum != 0.0f) {
    for (std::int32_t i = 0; i < count; ++i) values[i] = values[i] / sum;
  }
  return sum;
}

float NormaliseOutputs(Network& net) { return NormaliseRow(net.Outputs, net.NumOutputs); }
