#include "trainer/sampling.h"

#include <algorithm>

#include "common/generator.h"
#include "trainer/epochs.h"
#include "engine/windows.h"

ClassIndex BuildClassIndex(const std::int32_t* row_labels, std::int32_t rows, std::int32_t classes) {
  ClassIndex index;
  index.Sizes.assign(classes, 0);
  index.Starts.assign(classes, 0);
  index.Rows.resize(rows);
  for (std::int32_t r = 0; r < rows; ++r) ++index.Sizes[row_labels[r]];
  for (std::int32_t c = 1; c < classes; ++c) index.Starts[c] = index.Starts[c - 1] + index.Sizes[c - 1];
  std::vector<std::int32_t> fill(classes, 0);
  for (std::int32_t r = 0; r < rows; ++r) {
    const std::int32_t c = row_labels[r];
    index.Rows[index.Starts[c] + fill[c]++] = r;
  }
  return index;
}

std::vector<float> ClassWeights(const std::int32_t* counts, std::int32_t classes, float s) {
  float total = 0.0f;
  for (std::int32_t c = 0; c < classes; ++c) total += static_cast<float>(counts[c]);
  const float inv = 1.0f / total;
  const float uniform = 1.0f / static_cast<float>(classes);
  std::vector<float> weights(classes);
  for (std::int32_t c = 0; c < classes; ++c) {
    weights[c] = s * uniform + (1.0f - s) * (static_cast<float>(counts[c]) * inv);
  }
  return weights;
}

ClassDistribution BuildClassDistribution(const std::vector<float>& weights) {
  ClassDistribution d;
  d.NumClasses = static_cast<std::int32_t>(weights.size());
  d.Cumulative.resize(weights.size());
  float sum = 0.0f;
  for (std::size_t c = 0; c < weights.size(); ++c) {
    sum = c == 0 ? weights[0] : sum + weights[c];
    d.Cumulative[c] = sum;
  }
  const float last = d.Cumulative.back();
  for (float& value : d.Cumulative) value /= last;
  return d;
}

std::int32_t DrawClass(const ClassDistribution& distribution, Generator& random) {
  const float x = static_cast<float>(NextRandom(random) / 32767.0);
  for (std::int32_t c = 0; c < distribution.NumClasses; ++c) {
    if (x <= distribution.Cumulative[c]) return c;
  }
  // Only reachable when the cumulative values are not numbers (all class
  // weights NaN); the last class then stands in for the draw.
  return distribution.NumClasses - 1;
}

std::time_t CalendarSeconds() { return std::time(nullptr); }

namespace {

// One linear congruential stream per class picks the row within the class;
// its only link to the generator is its initial state.
struct ClassStreams {
  ClassStreams(std::int32_t classes, SamplingRandom& random) : state(classes) {
    if (random.Reseeds) SeedRandom(random.Random, static_cast<std::uint32_t>(random.Clock()));
    for (auto& s : state) s = static_cast<std::uint32_t>(NextRandom(random.Random));
  }
  std::int32_t NextRow(const ClassIndex& index, std::int32_t c) {
    return index.Rows[index.Starts[c] + NextStreamPosition(state[c], static_cast<std::uint32_t>(index.Sizes[c]))];
  }
  std::vector<std::uint32_t> state;
};

// Target of the sampling orders: 1 at the class, 0 everywhere else, whatever
// the output type.
// A row whose window reaches across its sentence's end trains on the
// window clamped into `scratch`; the step copies the inputs it holds back.
float TrainDrawn(OneExampleTrainer& steps, const SamplingData& data, std::vector<float>& target, std::int32_t c,
                 std::int32_t row, float learn_rate, std::vector<float>& scratch) {
  FillOneHot(target.data(), static_cast<std::int32_t>(target.size()), c, 0.0f, data.LabelSmoothing);
  if (data.HeldRows != nullptr) {
    return steps.Train(HeldExampleWindow(*data.HeldRows, data.Sentences, row, data.Stride, data.Neighbors, scratch),
                       target.data(), learn_rate);
  }
  const float* window = data.FeatureMatrix + static_cast<std::int64_t>(row) * data.Stride;
  return steps.Train(ExampleWindow(data.Sentences, row, window, data.Stride, data.Neighbors, scratch), target.data(),
                     learn_rate);
}

// An epoch that trained nothing reports 0 rather than 0/0.
float Average(float total, std::int64_t divisor) {
  return divisor == 0 ? 0.0f : total / static_cast<float>(divisor);
}

}  // namespace

float TrainEpochClassUniform(Network& net, const SamplingData& data, std::int32_t passes, float learn_rate,
                             SamplingRandom& random) {
  const ClassIndex& index = *data.Index;
  const std::int32_t classes = static_cast<std::int32_t>(index.Sizes.size());
  std::vector<float> target(net.NumOutputs);
  ClassStreams streams(classes, random);
  const auto filled = std::count_if(index.Sizes.begin(), index.Sizes.end(), [](std::int32_t n) { return n > 0; });
  ProgressTask task(data.Reporter, "Training", std::int64_t{passes} * filled, ProgressUnit::kRows);
  std::int64_t trained = 0;
  float total = 0.0f;
  OneExampleTrainer steps(net, data.Team, data.Optimiser, data.Dropout);
  std::vector<float> scratch;
  for (std::int32_t pass = 0; pass < passes; ++pass) {
    for (std::int32_t c = 0; c < classes; ++c) {
      if (index.Sizes[c] == 0) continue;
      total += TrainDrawn(steps, data, target, c, streams.NextRow(index, c), learn_rate, scratch);
      task.Advance(++trained);
    }
  }
  steps.Finish();
  return Average(total, static_cast<std::int64_t>(passes) * classes);
}

float TrainEpochFrequencyBalanced(Network& net, const SamplingData& data, std::int32_t draws, float learn_rate,
                                  const ClassDistribution& distribution, SamplingRandom& random) {
  const ClassIndex& index = *data.Index;
  std::vector<float> target(net.NumOutputs);
  ClassStreams streams(static_cast<std::int32_t>(index.Sizes.size()), random);
  // Draws of a class without rows train nothing, so the count of examples
  // trained may end short of the draws.
  ProgressTask task(data.Reporter, "Training", draws, ProgressUnit::kRows);
  std::int64_t trained = 0;
  float total = 0.0f;
  OneExampleTrainer steps(net, data.Team, data.Optimiser, data.Dropout);
  std::vector<float> scratch;
  for (std::int32_t i = 0; i < draws; ++i) {
    const std::int32_t c = DrawClass(distribution, random.Random);
    if (index.Sizes[c] == 0) continue;
    total += TrainDrawn(steps, data, target, c, streams.NextRow(index, c), learn_rate, scratch);
    task.Advance(++trained);
  }
  steps.Finish();
  return Average(total, draws);
}
