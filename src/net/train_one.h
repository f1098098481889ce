#pragma once
// The one-example training step, neuron by neuron: forward propagation, the
// output error, back-propagation of the deltas and a plain gradient step on
// every weight and bias. Every sum is rounded to float after each addition
// and runs in the order stated at each function.
//
// A layered network (RegularLayers) takes the same sums in the same order
// over its flat buffers, several neurons side by side: forward through
// layered_step.h, training through example_steps.h; other networks follow
// the neuron records' pointers. Both give bit-identical results. Every
// training order that presents one example at a time uses this step,
// whatever the network.

#include "common/thread_team.h"
#include "net/network.h"

// Output of one neuron: Activation(Bias + sum over j = 0..NumIn-1 of
// input j x weight j), stored at its Output.
void NeuronForward(Neuron& neuron);
// Copies the I inputs into Activations, computes every neuron in index order,
// normalises a softmax output layer. The net inputs of a softmax layer are
// shifted by their maximum before the exponential (MaxShift), as in the bunch
// pass, so a large net input cannot overflow it. Returns Outputs.
//
// ForwardOne and TrainOne split a layered network's work by neurons over
// `team` when there is one, with bit-identical results; other networks take
// the pointer walk on the caller.
float* ForwardOne(Network& net, const float* input, ThreadTeam* team = nullptr);

// Delta of one neuron: Derivative(sum over m = 0..NumOut-1 of out-delta m x
// out-weight m, its output), stored at its Delta.
void NeuronDelta(Neuron& neuron);
// Errors[j] = target[j] - Outputs[j] for `count` values (one row or a bunch of
// rows); returns half their summed squares, the sum taken in order in single
// precision. Every training path computes its errors here.
float StoreErrors(Network& net, const float* target, std::int64_t count);
// StoreErrors over the O outputs; the output neurons' deltas from the last
// down to the first. Returns half the sum of squared errors.
float OutputError(Network& net, const float* target);
// Deltas of the hidden neurons, from the highest index down to 0, by the
// pointer walk.
void HiddenDeltas(Network& net);
// For every neuron from the last down to the first, with f = RateFactor x
// rate: weight j += (f x delta) x input j; Bias += f x delta.
// By the pointer walk.
void UpdateOne(Network& net, float rate);

// ForwardOne, OutputError, HiddenDeltas, UpdateOne (for a layered network an
// ExampleSteps run of one example); returns the example's half
// squared error.
float TrainOne(Network& net, const float* input, const float* target, float rate, ThreadTeam* team = nullptr);
