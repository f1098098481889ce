#pragma once
// What every training engine does alike at the outputs: the target row of an
// example, and the errors against it. The one-example step on panels, the
// pointer walk and the bunch passes all take them from here, so that each
// engine computes its errors, and so its reported error sums, the same way.

#include <cstdint>

#include "net/network.h"

// A target row: 1 at the class, `rest` at every other output. With label
// smoothing E (0 <= E < 1), (1 - E) times that row plus E / K at each of
// the K outputs: with rest 0, 1 - E + E/K at the class and E/K elsewhere,
// the targets of PyTorch's CrossEntropyLoss(label_smoothing=E). E = 0 gives
// the plain row to the bit. Every training order builds its targets here.
void FillOneHot(float* target, std::int32_t outputs, std::int32_t class_index, float rest, float smoothing);

// Errors[j] = target[j] - Outputs[j] for `count` values (one row or a bunch of
// rows); returns half their summed squares, the sum taken in order in single
// precision. The error is against the targets given, smoothed or not: that
// is the error an epoch reports.
float StoreErrors(Network& net, const float* target, std::int64_t count);

// The class an output row picks: the index of the largest of `count` values.
// The first of equal maxima wins, and a NaN never takes over from an earlier
// value. corvane's validation and corvane-apply's frame scores both count
// with it, so that they agree on every row.
std::int32_t ArgMax(const float* values, std::int32_t count);
