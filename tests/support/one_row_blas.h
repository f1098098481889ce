#pragma once
// The one-example step as BLAS calls on a network whose buffers hold one row
// (BunchSize 0 or 1): one matrix-vector product per layer forward and per
// layer pair backward, one saxpy per neuron for the update. No epoch trains
// this way (one row makes the products matrix-vector ones, which the panels
// of the one-example step beat); it stays as the BLAS form of that step,
// which the agreement tests and the step benchmarks hold the engines against.

#include "net/network.h"

// The I inputs, then every neuron's output in index order; a softmax output
// layer shifted by its maximum before the exponential and normalised.
// Returns Outputs.
float* ForwardOneBlas(const float* input, Network& net);
// The deltas from the errors the caller stored in Errors.
void BackwardOneBlas(Network& net);
// Every weight += (RateFactor x rate x delta) x input, every bias += the same
// factor x delta.
void UpdateOneBlas(Network& net, float rate);
