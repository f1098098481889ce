#pragma once
// Dropout of the hidden layers while a layered network trains: each hidden
// neuron's output is dropped (set to 0) with probability P and kept
// otherwise, a kept one multiplied by 1/(1-P), so that the expected input of
// the layer above is what the whole network gives it afterwards (inverted
// dropout): validation, corvane-apply and the weights file never see a mask.
// Each output is multiplied by its factor, 1/(1-P) or 0, and the backward
// pass multiplies each back-propagated sum by the same factor before the
// neuron's derivative, which takes the output before the mask.
//
// A mask is not drawn from a generator's stream but computed from its place:
// a hash of the run's seed, the epoch, the example's position in the
// epoch's order, the layer and the neuron. So it does not depend on which
// thread computes it, on the order the work is done in, on the engine
// (the panels of the one-example step and the bunch passes draw the same
// mask for the same position), on which process of corvane-mpi holds the
// row, or on where a resumed run started: no state carries over from one
// example, bunch or epoch to the next.

#include <cstdint>
#include <vector>

#include "net/network.h"

// What an epoch's masks are drawn from.
struct DropoutDraw {
  // A neuron is dropped when the 32 bits drawn for it are below this:
  // P x 2^32, truncated. 0 drops nothing, and the passes then do no mask
  // work at all.
  std::uint32_t Threshold = 0;
  // The factor of a kept output: 1/(1-P).
  float Scale = 1.0f;
  // From the run's seed and the epoch.
  std::uint64_t Key = 0;
};

// The draw of dropout `rate` (0 <= rate < 1) in epoch `epoch` (counted from
// 0 over the whole run) of a run seeded with `seed`.
DropoutDraw MakeDropoutDraw(float rate, std::uint32_t seed, std::int64_t epoch);

inline bool Drops(const DropoutDraw& draw) { return draw.Threshold != 0; }

// Neurons [first, first + count) of hidden layer `layer` (1 to L-2) for the
// example at `position` in the epoch's order: `factors` gets each neuron's
// factor (Scale kept, 0 dropped), `plain` the outputs as they were, and
// `outputs` is multiplied by the factors in place.
void DropOutputs(const DropoutDraw& draw, std::int64_t position, int layer, std::int64_t first, std::int64_t count,
                 float* outputs, float* plain, float* factors);
// DropOutputs compiled for 4 lanes (the x86-64 baseline) or 8 (AVX2; null
// where the processor lacks it), so that the widths can be held against
// each other; DropOutputs takes the widest.
using DropOutputsFn = decltype(&DropOutputs);
DropOutputsFn DropOutputsAt(int lanes);

// The backward pass's side of the mask: each of `count` back-propagated sums
// times its neuron's factor.
void DropSums(const float* factors, float* sums, std::int64_t count);

// The masks of one bunch: the draw, the position of the bunch's row 0 in the
// epoch's order (its rows follow one after the other), and what the forward
// pass leaves for the backward pass, laid out as the hidden layers' delta
// blocks (BufferRows rows per layer): each neuron's factor and its output
// before the mask.
struct BunchDropout {
  DropoutDraw Draw;
  std::int64_t FirstPosition = 0;
  std::vector<float> Factors;
  std::vector<float> Plain;
};

// Sized for the hidden layers of `net`. Throws std::bad_alloc when the
// memory ran out.
void StartBunchDropout(BunchDropout& dropout, const Network& net, const DropoutDraw& draw);

// Where hidden layer l's rows begin in Factors and Plain.
inline std::int64_t DropoutBlockOf(const Network& net, int l) { return FirstNeuronOf(net, l) * BufferRows(net); }

// Whether layer l of `net` is a hidden layer, the only ones dropout touches.
inline bool IsHiddenLayer(const Network& net, int l) { return l >= 1 && l < net.NumLayers - 1; }
