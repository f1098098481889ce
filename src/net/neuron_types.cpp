#include "net/neuron_types.h"

#include <exception>

#include "common/console.h"

// GCC notes, once it has seen the Float16 templates, that a Float16 passed to
// a function compiled without the 512-bit set goes another way. Here every
// such template is inlined into a function compiled for that set.
#pragma GCC diagnostic ignored "-Wpsabi"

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

#if CORVANE_HAS_WIDE_FORMS
// The same loops sixteen values at a time, compiled for the 512-bit set. A
// block goes through a function of its own that takes a pointer, so that
// the loops pass no Float16 by value (see CORVANE_WIDE).
template <Float16 (*V)(Float16)>
CORVANE_WIDE void Activate16(float* values) {
  StoreFloat16(values, V(LoadFloat16(values)));
}

template <Float16 (*V)(Float16, Float16)>
CORVANE_WIDE void Derive16(const float* sums, const float* outputs, float* deltas) {
  StoreFloat16(deltas, V(LoadFloat16(sums), LoadFloat16(outputs)));
}

template <Float16 (*V)(Float16), float (*S)(float)>
CORVANE_WIDE_LOOP void ActivateRun16(float* values, std::int64_t count) {
  std::int64_t i = 0;
  for (; i + 16 <= count; i += 16) Activate16<V>(values + i);
  for (; i < count; ++i) values[i] = S(values[i]);
}

template <Float16 (*V)(Float16, Float16), float (*S)(float, float)>
CORVANE_WIDE_LOOP void DeriveRun16(const float* sums, const float* outputs, float* deltas, std::int64_t count) {
  std::int64_t i = 0;
  for (; i + 16 <= count; i += 16) Derive16<V>(sums + i, outputs + i, deltas + i);
  for (; i < count; ++i) deltas[i] = S(sums[i], outputs[i]);
}

// The functions themselves, compiled for the wide set (the templates are
// not, and would pass Float16 another way if called as they are).
CORVANE_WIDE Float16 Exp16(Float16 x) { return ExpFloat(x); }
CORVANE_WIDE Float16 Sigmoid16(Float16 x) { return SigmoidOf(x); }
CORVANE_WIDE Float16 Tanh16(Float16 x) { return TanhOf(x); }
CORVANE_WIDE Float16 ClippedLinear16(Float16 x) { return ClippedLinearOf(x); }
CORVANE_WIDE Float16 SigmoidDerivative16(Float16 s, Float16 y) { return SigmoidDerivativeOf(s, y); }
CORVANE_WIDE Float16 TanhDerivative16(Float16 s, Float16 y) { return TanhDerivativeOf(s, y); }
CORVANE_WIDE Float16 ClippedLinearDerivative16(Float16 s, Float16 y) { return ClippedLinearDerivativeOf(s, y); }
#endif

void IdentityRun(float*, std::int64_t) {}

void CopyDeriveRun(const float* sums, const float*, float* deltas, std::int64_t count) {
  if (deltas == sums) return;
  for (std::int64_t i = 0; i < count; ++i) deltas[i] = sums[i];
}

struct TypeEntry {
  ActivationFn activation;
  DerivativeFn derivative;
  ArrayForms narrow;  // eight lanes
  ArrayForms wide;    // sixteen lanes
  float rate_factor;
};

#if CORVANE_HAS_WIDE_FORMS
#define WIDE_FORMS(activate, derive) \
  { activate, derive }
#else
#define WIDE_FORMS(activate, derive) \
  {}
#endif

const TypeEntry kTypes[] = {
    {SigmoidActivation, SigmoidDerivative,
     {ActivateRun<SigmoidOf<Float8>, SigmoidActivation>, DeriveRun<SigmoidDerivativeOf<Float8>, SigmoidDerivative>},
     WIDE_FORMS((ActivateRun16<Sigmoid16, SigmoidActivation>),
                (DeriveRun16<SigmoidDerivative16, SigmoidDerivative>)),
     1.0f},
    {SoftmaxActivation, IdentityDerivative, {ActivateRun<Exp8, SoftmaxActivation>, CopyDeriveRun},
     WIDE_FORMS((ActivateRun16<Exp16, SoftmaxActivation>), CopyDeriveRun), 1.0f},
    {LinearActivation, IdentityDerivative, {IdentityRun, CopyDeriveRun}, WIDE_FORMS(IdentityRun, CopyDeriveRun),
     kLinearRateFactor},
    {TanhActivation, TanhDerivative,
     {ActivateRun<TanhOf<Float8>, TanhActivation>, DeriveRun<TanhDerivativeOf<Float8>, TanhDerivative>},
     WIDE_FORMS((ActivateRun16<Tanh16, TanhActivation>),
                (DeriveRun16<TanhDerivative16, TanhDerivative>)),
     kTanhRateFactor},
    {ClippedLinearActivation, ClippedLinearDerivative,
     {ActivateRun<ClippedLinearOf<Float8>, ClippedLinearActivation>,
      DeriveRun<ClippedLinearDerivativeOf<Float8>, ClippedLinearDerivative>},
     WIDE_FORMS((ActivateRun16<ClippedLinear16, ClippedLinearActivation>),
                (DeriveRun16<ClippedLinearDerivative16, ClippedLinearDerivative>)),
     kClippedLinearRateFactor},
};

#undef WIDE_FORMS

}  // namespace

Neuron& MakeNeuron(std::int32_t type, Neuron& neuron, std::int32_t numOut, std::int32_t numIn) {
  neuron.NumIn = numIn;
  neuron.NumOut = numOut;
  neuron.Type = type;
  if (IsNeuronType(type)) {
    const TypeEntry& e = kTypes[type];
    neuron.Activation = e.activation;
    neuron.Derivative = e.derivative;
    const ArrayForms& forms = HasWideLanes() ? e.wide : e.narrow;
    neuron.ActivateArray = forms.activate;
    neuron.DeriveArray = forms.derive;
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

ArrayForms ArrayFormsOf(std::int32_t type, int lanes) {
  if (!IsNeuronType(type)) return {};
  if (lanes == 8) return kTypes[type].narrow;
  if (lanes == 16 && HasWideLanes()) return kTypes[type].wide;
  return {};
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
