#include "engine/output_errors.h"

void FillOneHot(float* target, std::int32_t outputs, std::int32_t class_index, float rest, float smoothing) {
  // At E = 0: rest x 1 + 0 and 1 + 0, the plain row's values exactly.
  const float kept = 1.0f - smoothing;
  const float share = smoothing / static_cast<float>(outputs);
  for (std::int32_t o = 0; o < outputs; ++o) target[o] = rest * kept + share;
  target[class_index] = kept + share;
}

float StoreErrors(Network& net, const float* target, std::int64_t count) {
  float s = 0.0f;
  for (std::int64_t j = 0; j < count; ++j) {
    const float e = target[j] - net.Outputs[j];
    net.Errors[j] = e;
    s = s + e * e;
  }
  return 0.5f * s;
}

std::int32_t ArgMax(const float* values, std::int32_t count) {
  std::int32_t best = 0;
  for (std::int32_t o = 1; o < count; ++o) {
    if (values[o] > values[best]) best = o;
  }
  return best;
}
