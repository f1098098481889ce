#pragma once
// The five neuron types: activation, derivative and learning-rate factor of
// each, the constructor that gives a neuron its type, and the softmax
// normalisation of an output layer.
//
// Every function computes in single precision in the order written: the
// derivative of a sigmoid neuron is (s * y) * (1 - y), not s * (y * (1 - y)),
// and the exponential is rounded to float before it enters a division. The
// array forms do the same operations value by value, so a pass that treats a
// whole layer gives bit-identical results to one that goes neuron by neuron.

#include <cstdint>

#include "net/exp_float.h"
#include "net/network.h"

inline constexpr float kLinearRateFactor = 0.05f;
inline constexpr float kTanhRateFactor = 0.5f;
inline constexpr float kClippedLinearRateFactor = 1.01f;

// True for the codes that have a neuron type (0 to 4).
inline bool IsNeuronType(std::int32_t code) { return code >= Sigmoid && code <= ClippedLinear; }

inline float SigmoidActivation(float x) { return 1.0f / (1.0f + ExpFloat(-x)); }
inline float SoftmaxActivation(float x) { return ExpFloat(x); }
inline float LinearActivation(float x) { return x; }
inline float TanhActivation(float x) { return 2.0f / (1.0f + ExpFloat(x * -2.0f)) - 1.0f; }
inline float ClippedLinearActivation(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

inline float SigmoidDerivative(float s, float y) { return s * y * (1.0f - y); }
// Softmax and linear neurons pass the sum through: for a softmax output with
// the cross-entropy view the delta is target minus output by design.
inline float IdentityDerivative(float s, float) { return s; }
inline float TanhDerivative(float s, float y) { return s * (1.0f - y * y); }
inline float ClippedLinearDerivative(float s, float y) { return y < 0.0f ? 0.0f : (y > 1.0f ? s : y * s); }

// Gives `neuron` its type and counts: NumIn, NumOut, Type and, for codes 0 to
// 4, the functions and RateFactor; sizes the four pointer lists (entries
// null). Bias, Output and Delta are left to the wiring. An unknown code gets
// no functions; the readers of codes refuse those before a neuron is built.
Neuron& MakeNeuron(std::int32_t type, Neuron& neuron, std::int32_t numOut, std::int32_t numIn);

// Divides the O values at Outputs by their sum (added in order in single
// precision) unless that sum is 0; returns the sum. A NaN sum divides.
float NormaliseOutputs(Network& net);
// The same rule on one row of `count` values.
float NormaliseRow(float* values, std::int32_t count);
