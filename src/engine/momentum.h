#pragma once
// Classical momentum: every weight and bias keeps the step it last moved by
// (its velocity), and its next step is M times that velocity plus the new
// gradient step. The velocities belong to the run, like the weights: they
// carry over from epoch to epoch and from one engine to another, and a
// schedule that goes back to an earlier epoch's weights starts them again
// from zero.

#include <cstdint>

#include "common/aligned.h"
#include "net/network.h"

struct Momentum {
  // M, with 0 <= M < 1; 0 is the plain gradient step, with no buffers.
  float Factor = 0.0f;
  // One velocity per element of the network's Weights (the fixed last one
  // stays 0) and one per neuron's bias, in neuron index order.
  AlignedBuffer<float> Weights;
  AlignedBuffer<float> Biases;
};

// Sets the factor and, for M > 0, zeroed velocities sized for `net`. False
// when the memory ran out.
bool StartMomentum(Momentum& momentum, const Network& net, float factor);
// Every velocity back to zero.
void RestartMomentum(Momentum& momentum);
// Whether the steps of a run with `momentum` (null for none) carry velocity.
inline bool MovesWithMomentum(const Momentum* momentum) { return momentum != nullptr && momentum->Factor != 0.0f; }
