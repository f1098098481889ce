#pragma once
// The one-example training step that follows the neuron records' pointers:
// forward propagation, the output error, back-propagation of the deltas and
// a plain gradient step on every weight and bias. It is the engine of a
// network read from a connection list, which has no layers to lay out
// otherwise; a layered network trains on panels (example_steps.h), whose
// results are bit-identical to this walk, and in bunches on BLAS.
//
// Every sum is rounded to float after each addition and runs in the order
// stated at each function.

#include <cstdint>

#include "engine/optimiser.h"
#include "net/network.h"

// Output of one neuron: Activation(Bias + sum over j = 0..NumIn-1 of
// input j x weight j), stored at its Output.
void NeuronForward(Neuron& neuron);
// Copies the I inputs into Activations, computes every neuron in index order,
// normalises a softmax output layer. The net inputs of a softmax layer are
// shifted by their maximum before the exponential (MaxShift), as in the bunch
// pass, so a large net input cannot overflow it. Returns Outputs.
float* ForwardOne(Network& net, const float* input);

// Delta of one neuron: Derivative(sum over m = 0..NumOut-1 of out-delta m x
// out-weight m, its output), stored at its Delta.
void NeuronDelta(Neuron& neuron);
// StoreErrors over the O outputs; the output neurons' deltas from the last
// down to the first. Returns half the sum of squared errors.
float OutputError(Network& net, const float* target);
// Deltas of the hidden neurons, from the highest index down to 0.
void HiddenDeltas(Network& net);
// For every neuron from the last down to the first, with f = RateFactor x
// learn_rate: weight j += (f x delta) x input j; Bias += f x delta. With momentum
// (M > 0) each of them first takes its velocity u = M x u + that step and
// then moves by u.
void UpdateOne(Network& net, float learn_rate, OptimiserState* momentum = nullptr);

// ForwardOne, OutputError, HiddenDeltas, UpdateOne; returns the example's
// half squared error.
float TrainOne(Network& net, const float* input, const float* target, float learn_rate, OptimiserState* momentum = nullptr);
