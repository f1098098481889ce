#include "trainer/epochs.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "bunch/backward.h"
#include "bunch/forward.h"
#include "bunch/update.h"
#include "net/train_one.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Errors = target - output for `count` values; returns half their summed
// squares, the sum taken in order in single precision.
float StoreErrors(Network& net, const float* target, std::int64_t count) {
  float s = 0.0f;
  for (std::int64_t j = 0; j < count; ++j) {
    float e = target[j] - net.Outputs[j];
    net.Errors[j] = e;
    s += e * e;
  }
  return 0.5f * s;
}

const float* InputOf(const EpochData& data, std::int64_t row) { return data.FeatureMatrix + row * data.Stride; }

}  // namespace

void FillTarget(float* target, std::int32_t outputs, std::int32_t out_type, std::int32_t class_index) {
  const float other = out_type == Tanh ? -1.0f : 0.0f;
  for (std::int32_t o = 0; o < outputs; ++o) target[o] = other;
  target[class_index] = 1.0f;
}

namespace {

// One example at a time in file order; `step` trains one row towards its
// target and returns the row's half squared error.
template <typename Step>
float OnlineEpoch(Network& net, const EpochData& data, std::int32_t rows, Step step) {
  std::vector<float> target(net.NumOutputs);
  const auto start = std::chrono::steady_clock::now();
  float total = 0.0f;
  for (std::int32_t i = 0; i < rows; ++i) {
    FillTarget(target.data(), net.NumOutputs, net.OutType, data.RowLabels[i]);
    total += step(InputOf(data, i), target.data());
  }
  std::printf("Time: %lf\n", SecondsSince(start));
  return total / static_cast<float>(rows);
}

}  // namespace

float TrainEpochOnline(Network& net, const EpochData& data, std::int32_t rows, float rate) {
  return OnlineEpoch(net, data, rows, [&net, rate](const float* input, const float* target) {
    ForwardOneBlas(input, net);
    const float error = StoreErrors(net, target, net.NumOutputs);
    BackwardOneBlas(net);
    UpdateOneBlas(net, rate);
    return error;
  });
}

float TrainEpochOnlineNeurons(Network& net, const EpochData& data, std::int32_t rows, float rate) {
  return OnlineEpoch(net, data, rows, [&net, rate](const float* input, const float* target) {
    return TrainOne(net, input, target, rate);
  });
}

float TrainEpochBunch(Network& net, const EpochData& data, std::int32_t rows, float rate) {
  const std::int32_t bunch = net.BunchSize;
  const std::int32_t outputs = net.NumOutputs;
  std::vector<float> target(static_cast<std::size_t>(bunch) * outputs);
  const auto start = std::chrono::steady_clock::now();
  float total = 0.0f;
  for (std::int32_t done = 0; done < rows;) {
    const std::int32_t m = std::min(rows - done, bunch);
    for (std::int32_t k = 0; k < m; ++k) {
      FillTarget(target.data() + static_cast<std::size_t>(k) * outputs, outputs, net.OutType, data.RowLabels[done + k]);
    }
    ForwardBunch(InputOf(data, done), data.Stride, net, m);
    total += StoreErrors(net, target.data(), static_cast<std::int64_t>(m) * outputs);
    BackwardBunch(net, m);
    UpdateBunch(net, rate, m);
    done += m;
  }
  std::printf("Seconds taken: %lf\n", SecondsSince(start));
  return total / static_cast<float>(rows);
}

std::int32_t ArgMax(const float* values, std::int32_t count) {
  std::int32_t best = 0;
  for (std::int32_t o = 1; o < count; ++o) {
    if (values[o] > values[best]) best = o;
  }
  return best;
}

float ValidationError(Network& net, const EpochData& data, std::int32_t first_row, std::int32_t rows) {
  const std::int32_t outputs = net.NumOutputs;
  const bool layered = net.NumLayers != 0;
  const std::int32_t bunch = layered ? BufferRows(net) : 1;
  float errors = 0.0f;
  for (std::int32_t done = 0; done < rows;) {
    const std::int32_t m = std::min(rows - done, bunch);
    const float* input = InputOf(data, first_row + done);
    const float* out = layered ? ForwardBunch(input, data.Stride, net, m) : ForwardOne(net, input);
    for (std::int32_t k = 0; k < m; ++k) {
      if (ArgMax(out + static_cast<std::size_t>(k) * outputs, outputs) != data.RowLabels[first_row + done + k]) {
        errors += 1.0f;
      }
    }
    done += m;
  }
  return errors / static_cast<float>(rows);
}
