#pragma once
// The gradient step of a layered network after its backward pass: every
// weight moves by learn_rate x RateFactor x delta x input and every bias by
// learn_rate x RateFactor x delta. A bunch adds the contributions of all its rows
// (their sum, not their mean) in one matrix product per weight block.

#include <cstdint>

#include "common/thread_team.h"
#include "engine/momentum.h"
#include "net/network.h"

// `rows` examples (0 <= rows <= BufferRows), bunch layout; rows = 0 changes
// nothing. The bias steps are split by neurons over `team` when there is one.
// With `momentum` (M > 0) every velocity becomes M x itself plus the bunch's
// step, and the weights and biases move by their velocities.
void UpdateBunch(Network& net, float learn_rate, std::int32_t rows, ThreadTeam* team = nullptr,
                 Momentum* momentum = nullptr);

// The same step split in two, for processes that each hold part of a bunch
// and add their parts before anyone moves: ComputeBunchStep writes the step
// of its `rows` rows into `step` (BunchStepSize floats: the weights but the
// fixed last one, laid out as Weights, then one bias per neuron), zeros when
// rows = 0; ApplyBunchStep adds such a step, element by element, to the
// weights and biases. Every process adding the same sums keeps the same bits.
std::int64_t BunchStepSize(const Network& net);
void ComputeBunchStep(Network& net, float learn_rate, std::int32_t rows, float* step);
// With `momentum` (M > 0), ApplyBunchStep first makes each velocity M x
// itself plus the step and moves by the velocities; every process doing so
// with the same sums keeps the replicas identical.
void ApplyBunchStep(Network& net, const float* step, Momentum* momentum = nullptr);

// The bias step over a run of neurons: bias[k] += b x deltas[r x m + k] for
// k = 0..count-1 and r = 0..rows-1 in order, at 4, 8 or 16 lanes (null for a
// width the processor does not run). Every width gives the same bits; the
// step runs the widest. A team splits a layer's biases in runs of
// kBiasSplitNeurons, whole blocks at every width.
inline constexpr int kBiasSplitNeurons = 128;
using BiasRunFn = void (*)(float* bias, float b, const float* deltas, std::int32_t m, std::int64_t count,
                           std::int32_t rows);
BiasRunFn BiasRunAt(int lanes);
