// GCC notes, once it has seen the F32x8 and F32x16 templates, that such a
// vector passed to a function compiled without its instruction set goes
// another way. Here every such template is inlined into a function compiled
// for that set.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "net/neuron_types.h"

#include <array>
#include <exception>


namespace {

// A run of values through the lane form V, as many lanes at a time as F
// holds, the rest through the scalar form S; both run the same operations,
// so every value comes out as the scalar function gives it.
template <typename F, auto V, auto S>
inline void ActivateLoop(float* values, std::int64_t count) {
  constexpr std::int64_t n = sizeof(F) / sizeof(float);
  std::int64_t i = 0;
  for (; i + n <= count; i += n) StoreLanes(values + i, V(LoadLanes<F>(values + i)));
  for (; i < count; ++i) values[i] = S(values[i]);
}

template <typename F, auto V, auto S>
inline void DeriveLoop(const float* sums, const float* outputs, float* deltas, std::int64_t count) {
  constexpr std::int64_t n = sizeof(F) / sizeof(float);
  std::int64_t i = 0;
  for (; i + n <= count; i += n) StoreLanes(deltas + i, V(LoadLanes<F>(sums + i), LoadLanes<F>(outputs + i)));
  for (; i < count; ++i) deltas[i] = S(sums[i], outputs[i]);
}

// The loops at each width, each compiled for the instruction set its vectors
// need; "flatten" inlines the lane forms into them, so that those are
// compiled for that set too.
struct Lanes4 {
  using F = F32x4;
  template <auto V, auto S>
  static void Activate(float* values, std::int64_t count) {
    ActivateLoop<F, V, S>(values, count);
  }
  template <auto V, auto S>
  static void Derive(const float* sums, const float* outputs, float* deltas, std::int64_t count) {
    DeriveLoop<F, V, S>(sums, outputs, deltas, count);
  }
};

struct Lanes8 {
  using F = F32x8;
  template <auto V, auto S>
  CORVANE_AVX2_LOOP static void Activate(float* values, std::int64_t count) {
    ActivateLoop<F, V, S>(values, count);
  }
  template <auto V, auto S>
  CORVANE_AVX2_LOOP static void Derive(const float* sums, const float* outputs, float* deltas, std::int64_t count) {
    DeriveLoop<F, V, S>(sums, outputs, deltas, count);
  }
};

#if CORVANE_HAS_WIDE_FORMS
struct Lanes16 {
  using F = F32x16;
  template <auto V, auto S>
  CORVANE_WIDE_LOOP static void Activate(float* values, std::int64_t count) {
    ActivateLoop<F, V, S>(values, count);
  }
  template <auto V, auto S>
  CORVANE_WIDE_LOOP static void Derive(const float* sums, const float* outputs, float* deltas, std::int64_t count) {
    DeriveLoop<F, V, S>(sums, outputs, deltas, count);
  }
};
#endif

void IdentityRun(float*, std::int64_t) {}

void CopyDeriveRun(const float* sums, const float*, float* deltas, std::int64_t count) {
  if (deltas == sums) return;
  for (std::int64_t i = 0; i < count; ++i) deltas[i] = sums[i];
}

using FormsTable = std::array<ArrayForms, kNumNeuronTypes>;

// The array forms of every type at the width of L, in type-code order.
template <typename L>
constexpr FormsTable FormsAt() {
  using F = typename L::F;
  return {{
      {L::template Activate<SigmoidOf<F>, SigmoidActivation>, L::template Derive<SigmoidDerivativeOf<F>, SigmoidDerivative>},
      {L::template Activate<ExpOf<F>, SoftmaxActivation>, CopyDeriveRun},
      {IdentityRun, CopyDeriveRun},
      {L::template Activate<TanhOf<F>, TanhActivation>, L::template Derive<TanhDerivativeOf<F>, TanhDerivative>},
      {L::template Activate<ClippedLinearOf<F>, ClippedLinearActivation>,
       L::template Derive<ClippedLinearDerivativeOf<F>, ClippedLinearDerivative>},
      {L::template Activate<ReluOf<F>, ReluActivation>, L::template Derive<ReluDerivativeOf<F>, ReluDerivative>},
  }};
}

constexpr FormsTable kForms4 = FormsAt<Lanes4>();
constexpr FormsTable kForms8 = FormsAt<Lanes8>();
#if CORVANE_HAS_WIDE_FORMS
constexpr FormsTable kForms16 = FormsAt<Lanes16>();
#endif

struct TypeEntry {
  ActivationFn Activation;
  DerivativeFn Derivative;
  float RateFactor;
};

const TypeEntry kTypes[kNumNeuronTypes] = {
    {SigmoidActivation, SigmoidDerivative, 1.0f},
    {SoftmaxActivation, IdentityDerivative, 1.0f},
    {LinearActivation, IdentityDerivative, kLinearRateFactor},
    {TanhActivation, TanhDerivative, kTanhRateFactor},
    {ClippedLinearActivation, ClippedLinearDerivative, kClippedLinearRateFactor},
    {ReluActivation, ReluDerivative, 1.0f},
};

}  // namespace

int WidestLanes() {
  if (HasWideLanes()) return 16;
  return HasAvx2Lanes() ? 8 : 4;
}

bool MakeNeuron(std::int32_t type, Neuron& neuron, std::int32_t num_out, std::int32_t num_in) {
  neuron.NumIn = num_in;
  neuron.NumOut = num_out;
  neuron.Type = type;
  if (IsNeuronType(type)) {
    const TypeEntry& e = kTypes[type];
    neuron.Activation = e.Activation;
    neuron.Derivative = e.Derivative;
    const ArrayForms forms = ArrayFormsOf(type, WidestLanes());
    neuron.ActivateArray = forms.Activate;
    neuron.DeriveArray = forms.Derive;
    neuron.RateFactor = e.RateFactor;
  }
  try {
    neuron.InValues.assign(static_cast<std::size_t>(num_in), nullptr);
    neuron.InWeights.assign(static_cast<std::size_t>(num_in), nullptr);
    neuron.OutDeltas.assign(static_cast<std::size_t>(num_out), nullptr);
    neuron.OutWeights.assign(static_cast<std::size_t>(num_out), nullptr);
  } catch (const std::exception&) {  // out of memory, or a count no vector can hold
    return false;
  }
  return true;
}

ArrayForms ArrayFormsOf(std::int32_t type, int lanes) {
  if (!IsNeuronType(type)) return {};
  if (lanes == 4) return kForms4[type];
  if (lanes == 8 && HasAvx2Lanes()) return kForms8[type];
#if CORVANE_HAS_WIDE_FORMS
  if (lanes == 16 && HasWideLanes()) return kForms16[type];
#endif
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
