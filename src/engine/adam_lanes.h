#pragma once
// The AdamW step of values side by side, written once for every lane width
// (and for one float): both the bunch step (optimiser.cpp) and the panels of
// the one-example step (example_steps.cpp) take it, so the two engines do
// the very same arithmetic on each value.

#include "engine/optimiser.h"
#include "net/f32x16.h"

// m and v take the gradient g; the value w, shrunk by the decay, moves by
// the step. Every operation is rounded as the scalar one, lane by lane.
template <typename F>
inline F AdamLanes(F w, F& m, F& v, F g, const LayerStepFactors& f) {
  m = f.Beta1 * m + f.OneMinusBeta1 * g;
  v = f.Beta2 * v + f.OneMinusBeta2 * (g * g);
  w = w * f.Keep;
  return w + f.StepSize * (m / (SquareRootLanes(v) / f.CorrectionRoot + f.Eps));
}
