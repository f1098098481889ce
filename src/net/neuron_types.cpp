#include "net/neuron_types.h"

#include <exception>

#include "common/console.h"

namespace {

// Eight values at a time through the Float8 form, the rest through the
// scalar form; both run the same operations, so every value comes out as the
// scalar function gives it.
template <Float8 (*V)(Float8), float (*S)(float)>
void ActivateRun(float* values, std::int64_t count) {
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) StoreFloat8(values + i, V(LoadFloat8(values + i)));
  for (; i < count; ++i) values[i] = S(values[i]);
}

template <Float8 (*V)(Float8, Float8), float (*S)(float, float)>
void DeriveRun(const float* sums, const float* outputs, float* deltas, std::int64_t count) {
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) StoreFloat8(deltas + i, V(LoadFloat8(sums + i), LoadFloat8(outputs + i)));
  for (; i < count; ++i) deltas[i] = S(sums[i], outputs[i]);
}

Float8 Exp8(Float8 x) { return ExpFloat(x); }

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
    {SigmoidActivation, SigmoidDerivative, ActivateRun<SigmoidOf<Float8>, SigmoidActivation>,
     DeriveRun<SigmoidDerivativeOf<Float8>, SigmoidDerivative>, 1.0f},
    {SoftmaxActivation, IdentityDerivative, ActivateRun<Exp8, SoftmaxActivation>, CopyDeriveRun, 1.0f},
    {LinearActivation, IdentityDerivative, IdentityRun, CopyDeriveRun, kLinearRateFactor},
    {TanhActivation, TanhDerivative, ActivateRun<TanhOf<Float8>, TanhActivation>,
     DeriveRun<TanhDerivativeOf<Float8>, TanhDerivative>, kTanhRateFactor},
    {ClippedLinearActivation, ClippedLinearDerivative, ActivateRun<ClippedLinearOf<Float8>, ClippedLinearActivation>,
     DeriveRun<ClippedLinearDerivativeOf<Float8>, ClippedLinearDerivative>, kClippedLinearRateFactor},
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
