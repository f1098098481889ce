#include "net/neuron_types.h"

#include <exception>

#include "common/console.h"

// GCC notes, once it has seen the F32x16 templates, that an F32x16 passed to
// a function compiled without the 512-bit set goes another way. Here every
// such template is inlined into a function compiled for that set.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Eight values at a time through the F32x8 form, the rest through the
// scalar form; both run the same operations, so every value comes out as the
// scalar function gives it.
template <F32x8 (*V)(F32x8), float (*S)(float)>
void ActivateRun(float* values, std::int64_t count) {
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) StoreF32x8(values + i, V(LoadF32x8(values + i)));
  for (; i < count; ++i) values[i] = S(values[i]);
}

template <F32x8 (*V)(F32x8, F32x8), float (*S)(float, float)>
void DeriveRun(const float* sums, const float* outputs, float* deltas, std::int64_t count) {
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) StoreF32x8(deltas + i, V(LoadF32x8(sums + i), LoadF32x8(outputs + i)));
  for (; i < count; ++i) deltas[i] = S(sums[i], outputs[i]);
}

F32x8 Exp8(F32x8 x) { return ExpFloat(x); }

#if CORVANE_HAS_WIDE_FORMS
// The same loops sixteen values at a time, compiled for the 512-bit set.
template <F32x16 (*V)(F32x16), float (*S)(float)>
CORVANE_WIDE_FLAT void ActivateRun16(float* values, std::int64_t count) {
  std::int64_t i = 0;
  for (; i + 16 <= count; i += 16) StoreF32x16(values + i, V(LoadF32x16(values + i)));
  for (; i < count; ++i) values[i] = S(values[i]);
}

template <F32x16 (*V)(F32x16, F32x16), float (*S)(float, float)>
CORVANE_WIDE_FLAT void DeriveRun16(const float* sums, const float* outputs, float* deltas, std::int64_t count) {
  std::int64_t i = 0;
  for (; i + 16 <= count; i += 16) StoreF32x16(deltas + i, V(LoadF32x16(sums + i), LoadF32x16(outputs + i)));
  for (; i < count; ++i) deltas[i] = S(sums[i], outputs[i]);
}

// The functions themselves, compiled for the wide set (the templates are
// not, and would pass F32x16 another way if called as they are).
CORVANE_WIDE F32x16 Exp16(F32x16 x) { return ExpFloat(x); }
CORVANE_WIDE F32x16 Sigmoid16(F32x16 x) { return SigmoidOf(x); }
CORVANE_WIDE F32x16 Tanh16(F32x16 x) { return TanhOf(x); }
CORVANE_WIDE F32x16 ClippedLinear16(F32x16 x) { return ClippedLinearOf(x); }
CORVANE_WIDE F32x16 SigmoidDerivative16(F32x16 s, F32x16 y) { return SigmoidDerivativeOf(s, y); }
CORVANE_WIDE F32x16 TanhDerivative16(F32x16 s, F32x16 y) { return TanhDerivativeOf(s, y); }
CORVANE_WIDE F32x16 ClippedLinearDerivative16(F32x16 s, F32x16 y) { return ClippedLinearDerivativeOf(s, y); }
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
     {ActivateRun<SigmoidOf<F32x8>, SigmoidActivation>, DeriveRun<SigmoidDerivativeOf<F32x8>, SigmoidDerivative>},
     WIDE_FORMS((ActivateRun16<Sigmoid16, SigmoidActivation>),
                (DeriveRun16<SigmoidDerivative16, SigmoidDerivative>)),
     1.0f},
    {SoftmaxActivation, IdentityDerivative, {ActivateRun<Exp8, SoftmaxActivation>, CopyDeriveRun},
     WIDE_FORMS((ActivateRun16<Exp16, SoftmaxActivation>), CopyDeriveRun), 1.0f},
    {LinearActivation, IdentityDerivative, {IdentityRun, CopyDeriveRun}, WIDE_FORMS(IdentityRun, CopyDeriveRun),
     kLinearRateFactor},
    {TanhActivation, TanhDerivative,
     {ActivateRun<TanhOf<F32x8>, TanhActivation>, DeriveRun<TanhDerivativeOf<F32x8>, TanhDerivative>},
     WIDE_FORMS((ActivateRun16<Tanh16, TanhActivation>),
                (DeriveRun16<TanhDerivative16, TanhDerivative>)),
     kTanhRateFactor},
    {ClippedLinearActivation, ClippedLinearDerivative,
     {ActivateRun<ClippedLinearOf<F32x8>, ClippedLinearActivation>,
      DeriveRun<ClippedLinearDerivativeOf<F32x8>, ClippedLinearDerivative>},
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

void MaxShift(float* values, std::int32_t count) {
  if (count <= 0) return;
  float top = values[0];
  for (std::int32_t i = 1; i < count; ++i) top = top < values[i] ? values[i] : top;
  for (std::int32_t i = 0; i < count; ++i) values[i] = values[i] - top;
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
