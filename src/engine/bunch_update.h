#pragma once
// The gradient step of a layered network after its backward pass: every
// weight moves by learn_rate x RateFactor x delta x input and every bias by
// learn_rate x RateFactor x delta. A bunch adds the contributions of all its rows
// (their sum, not their mean) in one matrix product per weight block. With
// AdamW (optimiser.h) the product gives the bunch's summed gradient instead,
// and one pass over the values takes its mean into the moments and moves the
// weights and biases.

#include <cstdint>

#include "common/thread_team.h"
#include "engine/optimiser.h"
#include "net/network.h"

// `rows` examples (0 <= rows <= BufferRows), bunch layout; rows = 0 changes
// nothing. The bias steps are split by neurons over `team` when there is one.
// With `optimiser` (null: the plain step) its rule steps: with momentum
// (M > 0) every velocity becomes M x itself plus the bunch's step, and the
// weights and biases move by their velocities; with decay every weight
// first shrinks by rate x L; with AdamW the bunch's mean gradient drives the
// moments.
void UpdateBunch(Network& net, float learn_rate, std::int32_t rows, ThreadTeam* team = nullptr,
                 OptimiserState* optimiser = nullptr);

// The same step split in two, for processes that each hold part of a bunch
// and add their parts before anyone moves: ComputeBunchStep writes the step
// of its `rows` rows into `step` (BunchStepSize floats: the weights but the
// fixed last one, laid out as Weights, then one bias per neuron), zeros when
// rows = 0; ApplyBunchStep adds such a step, element by element, to the
// weights and biases. Every process adding the same sums keeps the same bits.
// Under AdamW the step is the rows' summed gradient, without the rate, and
// ApplyBunchStep takes its mean over `bunch_rows`, the bunch's rows over
// every process.
std::int64_t BunchStepSize(const Network& net);
void ComputeBunchStep(Network& net, float learn_rate, std::int32_t rows, float* step, ThreadTeam* team = nullptr,
                      const OptimiserState* optimiser = nullptr);
// With `optimiser` ApplyBunchStep steps by its rule: with momentum (M > 0)
// each velocity first becomes M x itself plus the step and the values move
// by the velocities; with decay each weight first shrinks by learn_rate x
// RateFactor x L; AdamW counts a step and moves the values by the moments.
// Every process doing so with the same sums keeps the replicas identical.
// The elementwise passes are split over `team`, by values.
void ApplyBunchStep(Network& net, const float* step, OptimiserState* optimiser = nullptr, float learn_rate = 0.0f,
                    std::int32_t bunch_rows = 0, ThreadTeam* team = nullptr);

// The bias step over a run of neurons: bias[k] += b x deltas[r x m + k] for
// k = 0..count-1 and r = 0..rows-1 in order, at 4, 8 or 16 lanes (null for a
// width the processor does not run). Every width gives the same bits; the
// step runs the widest. A team splits a layer's biases in runs of
// kBiasSplitNeurons, whole blocks at every width.
inline constexpr int kBiasSplitNeurons = 128;
using BiasRunFn = void (*)(float* bias, float b, const float* deltas, std::int32_t m, std::int64_t count,
                           std::int32_t rows);
BiasRunFn BiasRunAt(int lanes);
