#pragma once
// Forward evaluation of a layered network as BLAS products on the flat
// buffers: one matrix-matrix product per layer for a bunch of consecutive
// data rows (one example at a time trains on panels, example_steps.h).
// A softmax output layer is shifted by each row's maximum before the
// exponential, so it cannot overflow, and each row is normalised afterwards.

#include <cstdint>

#include "common/thread_team.h"
#include "engine/dropout.h"
#include "net/network.h"
#include "net/neuron_types.h"

// `rows` examples (0 <= rows <= BufferRows), row r read in place from
// input + r * step. Leaves rows x O outputs at Outputs and returns it; with
// rows = 0 nothing is touched. The elementwise work between the products
// (input rows, biases, activations, softmax, masks) is split by rows over
// `team` when there is one; the values are the same with any number of
// threads. While training with `dropout` (null, or a draw that drops
// nothing: none), the hidden layers' outputs are masked, row r as the
// example at dropout->FirstPosition + r, and what BackwardBunch needs of the
// masks is left in `dropout`.
float* ForwardBunch(const float* input, std::int32_t step, Network& net, std::int32_t rows,
                    ThreadTeam* team = nullptr, BunchDropout* dropout = nullptr);

// MaxShift (net/neuron_types.h) on each of `rows` consecutive rows of m values.
void MaxShiftRows(float* block, std::int32_t rows, std::int32_t m);
// NormaliseRow (net/neuron_types.h) on each of `rows` consecutive rows.
void NormaliseRows(float* block, std::int32_t rows, std::int32_t m);
