#pragma once
// Back-propagation of the deltas of a layered network as BLAS products, after
// a forward pass and once the caller has stored target minus output in
// Errors: one matrix-matrix product per layer pair for a bunch.

#include <cstdint>

#include "common/thread_team.h"
#include "engine/dropout.h"
#include "net/network.h"

// `rows` examples (0 <= rows <= BufferRows), bunch layout; rows = 0 writes
// nothing. The derivatives are split by rows over `team` when there is one.
// After a forward pass that dropped with `dropout`, the same masks multiply
// the hidden layers' back-propagated sums.
void BackwardBunch(Network& net, std::int32_t rows, ThreadTeam* team = nullptr,
                   const BunchDropout* dropout = nullptr);
