#pragma once
// The record of one neuron and the six neuron types: activation, derivative
// and learning-rate factor of each, the constructor that gives a neuron its
// type, and the softmax normalisation of a row of outputs. A network
// (network.h) is made of these neurons.
//
// Every function computes in single precision in the order written: the
// derivative of a sigmoid neuron is (s * y) * (1 - y), not s * (y * (1 - y)),
// and the exponential is rounded to float before it enters a division. The
// array forms do the same operations value by value, so a pass that treats a
// whole layer gives bit-identical results to one that goes neuron by neuron.

#include <cstdint>
#include <vector>

#include "net/exp_float.h"
#include "net/f32x16.h"

enum NeuronType : std::int32_t {
  Sigmoid = 0,
  Softmax = 1,
  Linear = 2,
  Tanh = 3,
  ClippedLinear = 4,
  // Hidden neurons only: no output layer takes it (see IsOutputType), and a
  // file names it only in the hidden-type line of the typed layered file.
  Relu = 5,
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

inline constexpr float kLinearRateFactor = 0.05f;
inline constexpr float kTanhRateFactor = 0.5f;
inline constexpr float kClippedLinearRateFactor = 1.01f;

inline constexpr std::int32_t kNumNeuronTypes = Relu + 1;

// True for the codes that have a neuron type (0 to 5).
inline bool IsNeuronType(std::int32_t code) { return code >= Sigmoid && code < kNumNeuronTypes; }
// The codes an output layer may take, on the command line and in a weights
// file (0 to 4): a ReLU output layer could not reach a one-hot target's 0
// once its sum went below zero, and older readers know only these five.
inline bool IsOutputType(std::int32_t code) { return code >= Sigmoid && code <= ClippedLinear; }
// The codes a hidden layer may take: sigmoid, tanh and ReLU.
inline bool IsHiddenType(std::int32_t code) { return code == Sigmoid || code == Tanh || code == Relu; }

// Each function is written once for F = float, F32x4, F32x8 and F32x16
// (lanes), so the scalar form and the layer passes share every operation.
// The sigmoid and tanh give exactly the values of their formulas with
// ExpFloat; ExpOrTiny differs from it only where 1 + e^x is 1 either way.
// (The wider forms are inlined into functions compiled for their
// instruction set; GCC's note on their calling convention does not apply.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <typename F>
inline F ExpOf(F x) {
  return ExpFloat(x);
}
template <typename F>
inline F SigmoidOf(F x) {
  return 1.0f / (1.0f + ExpOrTiny(-x));
}
template <typename F>
inline F TanhOf(F x) {
  return 2.0f / (1.0f + ExpOrTiny(x * -2.0f)) - 1.0f;
}
template <typename F>
inline F ClippedLinearOf(F x) {
  const F zero = Splat<F>(0.0f), one = Splat<F>(1.0f);
  return x < zero ? zero : (x > one ? one : x);
}
// max(0, x) by the processor's max rule (RaiseTo): -0 and NaN come through.
template <typename F>
inline F ReluOf(F x) {
  return RaiseTo(x, 0.0f);
}
template <typename F>
inline F SigmoidDerivativeOf(F s, F y) {
  return s * y * (1.0f - y);
}
template <typename F>
inline F TanhDerivativeOf(F s, F y) {
  return s * (1.0f - y * y);
}
template <typename F>
inline F ClippedLinearDerivativeOf(F s, F y) {
  const F zero = Splat<F>(0.0f), one = Splat<F>(1.0f);
  return y < zero ? zero : (y > one ? s : y * s);
}
// Taken from the output: above 0 the neuron passed its sum through, at 0 (or
// a NaN output) it did not, and the delta is 0.
template <typename F>
inline F ReluDerivativeOf(F s, F y) {
  const F zero = Splat<F>(0.0f);
  return y > zero ? s : zero;
}
#pragma GCC diagnostic pop

inline float SigmoidActivation(float x) { return SigmoidOf(x); }
inline float SoftmaxActivation(float x) { return ExpFloat(x); }
inline float LinearActivation(float x) { return x; }
inline float TanhActivation(float x) { return TanhOf(x); }
inline float ClippedLinearActivation(float x) { return ClippedLinearOf(x); }
inline float ReluActivation(float x) { return ReluOf(x); }

inline float SigmoidDerivative(float s, float y) { return SigmoidDerivativeOf(s, y); }
// Softmax and linear neurons pass the sum through: for a softmax output with
// the cross-entropy view the delta is target minus output by design.
inline float IdentityDerivative(float s, float) { return s; }
inline float TanhDerivative(float s, float y) { return TanhDerivativeOf(s, y); }
inline float ClippedLinearDerivative(float s, float y) { return ClippedLinearDerivativeOf(s, y); }
inline float ReluDerivative(float s, float y) { return ReluDerivativeOf(s, y); }

// Gives `neuron` its type and counts: NumIn, NumOut, Type and, for codes 0 to
// 5, the functions and RateFactor; sizes the four pointer lists (entries
// null). Bias, Output and Delta are left to the wiring. An unknown code gets
// no functions; the readers of codes refuse those before a neuron is built.
// The array forms are those of WidestLanes().
// False when the connection tables could not be allocated (the neuron must
// not be used).
bool MakeNeuron(std::int32_t type, Neuron& neuron, std::int32_t num_out, std::int32_t num_in);

// The widest lane vectors the processor runs: 16 (AVX-512), 8 (AVX2) or 4
// (the x86-64 baseline). The build targets the baseline; the wider forms are
// compiled for their instruction sets and chosen at run time. All widths give
// the same bits.
int WidestLanes();

// The array forms of type code 0 to 5 at a lane width of 4, 8 or 16, so that
// each width can be checked against the scalar functions; both null for a
// width the processor does not run.
struct ArrayForms {
  ActivationArrayFn Activate = nullptr;
  DerivativeArrayFn Derive = nullptr;
};
ArrayForms ArrayFormsOf(std::int32_t type, int lanes);

// Subtracts the first largest of the values from every one of them: a later
// value replaces the running maximum only when strictly greater, so a NaN
// never does (but a leading NaN stays and turns every value into NaN). A
// softmax layer is shifted so before its exponentials, which then cannot
// overflow: the largest becomes e^0 = 1.
void MaxShift(float* values, std::int32_t count);

// Divides the `count` values by their sum (added in order in single
// precision) unless that sum is 0; returns the sum. A NaN sum divides.
float NormaliseRow(float* values, std::int32_t count);
