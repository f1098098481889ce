#pragma once
// Back-propagation of the deltas of a layered network as BLAS products, after
// a forward pass and once the caller has stored target minus output in
// Errors: one matrix-matrix product per layer pair for a bunch.

#include <cstdint>

#include "common/thread_team.h"
#include "net/network.h"

// `rows` examples (0 <= rows <= BufferRows), bunch layout; rows = 0 writes
// nothing. The derivatives are split by rows over `team` when there is one.
void BackwardBunch(Network& net, std::int32_t rows, ThreadTeam* team = nullptr);
