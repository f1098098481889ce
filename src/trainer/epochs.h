#pragma once
// The epoch operations of the full database order (the training rows in file
// order) and the validation pass. Input vectors are never copied: each is
// read in place from the feature matrix, consecutive rows one stride apart.

#include <cstdint>
#include <functional>

#include "common/thread_team.h"
#include "engine/engine.h"
#include "engine/output_errors.h"
#include "net/network.h"
#include "trainer/epoch_data.h"

// One example at a time through the network's one-example engine
// (OneExampleTrainer: for a layered network ExampleSteps, with each
// example's weight step held back into the next example's passes); prints
// "Time: ..." and returns the mean over the T rows of half the summed squared
// error.
float TrainEpochOnline(Network& net, const EpochData& data, std::int32_t rows, float learn_rate);
// BunchSize rows at a time through the network's bunch engine (a layered
// network's BLAS passes), the bunches handed on by BunchRows
// (trainer/bunch_rows.h); prints "Seconds taken: ...". With data.Sharing,
// each bunch's step is combined with the other processes' before it is
// applied.
float TrainEpochBunch(Network& net, const EpochData& data, std::int32_t rows, float learn_rate);
// The bunch epoch of a run: corvane's TrainEpochBunch, or corvane-mpi's over
// this process's slices.
using BunchEpochFn = std::function<float(Network&, const EpochData&, std::int32_t rows, float learn_rate)>;

// Fraction of the `rows` rows from `first_row` whose arg-max output differs
// from their class index, through the forward rows of the network's engine
// (engine/forward_rows.h, as corvane-apply classifies).
float ValidationError(Network& net, const EpochData& data, std::int32_t first_row, std::int32_t rows);
// The count behind it: processes that each classify part of the validation
// rows add their counts, which are exact, and divide once.
std::int64_t CountValidationErrors(Network& net, const EpochData& data, std::int32_t first_row, std::int32_t rows);
// errors / rows in single precision, as ValidationError gives it.
float ErrorFraction(std::int64_t errors, std::int64_t rows);

// Target row of the full database order: FillOneHot with -1 for the other
// outputs with tanh outputs, 0 otherwise, smoothed by `smoothing`. (The
// sampling orders use 0 whatever the output type.)
void FillTarget(float* target, std::int32_t outputs, std::int32_t out_type, std::int32_t class_index,
                float smoothing);
