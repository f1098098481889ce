#pragma once
// The neuron-by-neuron forward pass of a layered network, run over the flat
// buffers instead of the neuron records' pointers (ForwardOne; training runs
// on copies laid out for it, example_steps.h). Each neuron's sum is still taken
// term by term in connection order and rounded to float after every
// addition, so the results are bit-identical to the pointer walk; only
// independent neurons are computed side by side. The step uses row 0 of each
// activation block and the deltas at Deltas + neuron index, exactly the
// elements the records point to.
//
// Preconditions: net.RegularLayers (set by WireLayers).

#include <cstdint>

#include "common/thread_team.h"
#include "net/network.h"

// Every neuron's output from the inputs already in Activations, layer by
// layer; a softmax output layer is shifted by its maximum before the
// exponential, but not normalised (the caller does it).
//
// With a team, each layer is split by neurons: a neuron's sum is
// taken whole by one thread, in the same order, so the results do not
// depend on the number of threads.
void LayeredForward(Network& net, ThreadTeam* team = nullptr);

// sums[k] = sums[k] + x[0] * w[k][0], then + x[1] * w[k][1], and so on to
// c-1, for the m rows of the row-major m x c matrix w: each sum in column
// order, rounded after every addition. sums comes in holding the biases.
// Runs the widest form the processor has.
void SequentialRowSums(const float* w, const float* x, std::int32_t m, std::int32_t c, float* sums);

// SequentialRowSums with `lanes` neurons side by side: 1 (one neuron after
// the other), 4 (the x86-64 baseline) or 8 (AVX2); null for a width the
// processor does not run. Every width gives the same bits.
using RowSumsFn = void (*)(const float* w, const float* x, std::int32_t m, std::int32_t c, float* sums);
RowSumsFn RowSumsAt(int lanes);
