#pragma once
// The three ways to take one gradient step, as the epoch drivers run them.

#include <cstdint>
#include <vector>

#include "engine/bunch_backward.h"
#include "engine/bunch_forward.h"
#include "engine/bunch_update.h"
#include "net/network.h"
#include "tests/support/one_example.h"
#include "tests/support/one_row_blas.h"

namespace bunchtest {

enum class Path { kTrainOne, kOneBlas, kBunch };

inline const char* Name(Path p) {
  switch (p) {
    case Path::kTrainOne: return "TrainOne";
    case Path::kOneBlas: return "one-example BLAS";
    case Path::kBunch: return "bunch";
  }
  return "";
}

// Errors = target - output over `count` values, as the epoch drivers do.
inline void FillErrors(Network& net, const float* targets, std::int64_t count) {
  for (std::int64_t j = 0; j < count; ++j) net.Errors[j] = targets[j] - net.Outputs[j];
}

// One step on `rows` rows (1 except for the bunch path), row r of the input
// at input + r * stride and of the targets at targets + r * O; the step and
// bunch paths split their own work over `team` when one is given, and drop
// with `dropout` (row r at position r), which the one-example BLAS path
// does not know.
inline void Step(Path path, Network& net, const float* input, std::int32_t stride, const float* targets,
                 std::int32_t rows, float rate, ThreadTeam* team = nullptr, const DropoutDraw& dropout = {}) {
  BunchDropout masks;
  switch (path) {
    case Path::kTrainOne:
      testsupport::TrainOneExample(net, input, targets, rate, team, dropout);
      break;
    case Path::kOneBlas:
      ForwardOneBlas(input, net);
      FillErrors(net, targets, net.NumOutputs);
      BackwardOneBlas(net);
      UpdateOneBlas(net, rate);
      break;
    case Path::kBunch:
      StartBunchDropout(masks, net, dropout);
      ForwardBunch(input, stride, net, rows, team, &masks);
      FillErrors(net, targets, static_cast<std::int64_t>(rows) * net.NumOutputs);
      BackwardBunch(net, rows, team, &masks);
      UpdateBunch(net, rate, rows, team);
      break;
  }
}

// Row r of every neuron layer's outputs and of its deltas, layer by layer.
inline std::vector<float> RowOf(const Network& net, bool deltas, std::int32_t r) {
  std::vector<float> v;
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t m = net.LayerSizes[l];
    const float* block = deltas ? DeltaBlockOf(net, l) : ActivationBlockOf(net, l);
    for (std::int32_t k = 0; k < m; ++k) v.push_back(block[static_cast<std::int64_t>(r) * m + k]);
  }
  return v;
}

}  // namespace bunchtest
