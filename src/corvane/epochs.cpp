#include "corvane/epochs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "blas_passes/backward.h"
#include "blas_passes/forward.h"
#include "blas_passes/update.h"
#include "net/pointer_walk.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const float* InputOf(const EpochData& data, std::int64_t row) { return data.FeatureMatrix + row * data.Stride; }

}  // namespace

OneExampleTrainer::OneExampleTrainer(Network& net, ThreadTeam* team) : net_(net) {
  if (IsLayered(net)) steps_.emplace(net, team);
}

float OneExampleTrainer::Train(const float* input, const float* target, float rate) {
  return steps_ ? steps_->Train(input, target, rate) : TrainOne(net_, input, target, rate);
}

void OneExampleTrainer::Finish() {
  if (steps_) steps_->Finish();
}

void FillTarget(float* target, std::int32_t outputs, std::int32_t out_type, std::int32_t class_index) {
  FillOneHot(target, outputs, class_index, out_type == Tanh ? -1.0f : 0.0f);
}

float TrainEpochOnline(Network& net, const EpochData& data, std::int32_t rows, float rate) {
  std::vector<float> target(net.NumOutputs);
  const auto start = std::chrono::steady_clock::now();
  float total = 0.0f;
  ProgressTask task(data.Reporter, "Training", rows, ProgressUnit::kRows);
  OneExampleTrainer steps(net, data.Team);
  for (std::int32_t i = 0; i < rows; ++i) {
    FillTarget(target.data(), net.NumOutputs, net.OutType, data.RowLabels[i]);
    total += steps.Train(InputOf(data, i), target.data(), rate);
    task.Advance(i + 1);
  }
  steps.Finish();
  task.End();
  std::printf("Time: %lf\n", SecondsSince(start));
  return total / static_cast<float>(rows);
}

namespace {

// Adds this process's step of a bunch to the other processes' (the error sum
// travelling with it, one exchange per bunch) and applies the sums; returns
// the bunch's error sum over every process.
float ApplySharedStep(Network& net, float rate, std::int32_t rows, float error, const BunchSharing& sharing,
                      std::vector<float>& step) {
  const std::int64_t size = BunchStepSize(net);
  step.resize(static_cast<std::size_t>(size) + 1);
  ComputeBunchStep(net, rate, rows, step.data());
  step[static_cast<std::size_t>(size)] = error;
  sharing.Combine(step.data(), size + 1);
  ApplyBunchStep(net, step.data());
  return step[static_cast<std::size_t>(size)];
}

}  // namespace

// A process whose slice of a bunch is empty (a bunch of fewer rows than
// processes) still combines its zeros, so that every process takes part in
// every exchange.
float TrainEpochBunch(Network& net, const EpochData& data, std::int32_t rows, float rate) {
  const std::int32_t bunch = net.BunchSize;
  const std::int32_t outputs = net.NumOutputs;
  const BunchSharing* sharing = data.Sharing;
  std::vector<float> target(static_cast<std::size_t>(bunch) * outputs);
  std::vector<float> step;
  const float* input = data.FeatureMatrix;
  const std::int32_t* labels = data.RowLabels;
  const auto start = std::chrono::steady_clock::now();
  float total = 0.0f;
  // Counts the rows of the whole epoch, also where this process holds a
  // slice of each bunch: the speed line then reports the job's rate.
  ProgressTask task(data.Reporter, "Training", rows, ProgressUnit::kRows);
  for (std::int64_t first = 0; first < rows; first += bunch) {
    const std::int32_t m =
        sharing != nullptr ? sharing->RowsHeld(first) : static_cast<std::int32_t>(std::min<std::int64_t>(rows - first, bunch));
    for (std::int32_t k = 0; k < m; ++k) {
      FillTarget(target.data() + static_cast<std::size_t>(k) * outputs, outputs, net.OutType, labels[k]);
    }
    ForwardBunch(input, data.Stride, net, m, data.Team);
    float error = StoreErrors(net, target.data(), static_cast<std::int64_t>(m) * outputs);
    BackwardBunch(net, m, data.Team);
    if (sharing != nullptr) {
      error = ApplySharedStep(net, rate, m, error, *sharing, step);
    } else {
      UpdateBunch(net, rate, m, data.Team);
    }
    total += error;
    if (m > 0) {
      input += (std::int64_t{m} + (sharing != nullptr ? sharing->ContextRows : 0)) * data.Stride;
      labels += m;
    }
    task.Advance(std::min<std::int64_t>(first + bunch, rows));
  }
  task.End();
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

std::int64_t CountValidationErrors(Network& net, const EpochData& data, std::int32_t first_row, std::int32_t rows) {
  const std::int32_t outputs = net.NumOutputs;
  const bool layered = IsLayered(net);
  const std::int32_t bunch = layered ? BufferRows(net) : 1;
  std::int64_t errors = 0;
  ProgressTask task(data.Reporter, "Validating", rows, ProgressUnit::kRows);
  for (std::int32_t done = 0; done < rows;) {
    const std::int32_t m = std::min(rows - done, bunch);
    const float* input = InputOf(data, first_row + done);
    const float* out = layered ? ForwardBunch(input, data.Stride, net, m, data.Team) : ForwardOne(net, input);
    for (std::int32_t k = 0; k < m; ++k) {
      if (ArgMax(out + static_cast<std::size_t>(k) * outputs, outputs) != data.RowLabels[first_row + done + k]) {
        ++errors;
      }
    }
    done += m;
    task.Advance(done);
  }
  return errors;
}

float ValidationError(Network& net, const EpochData& data, std::int32_t first_row, std::int32_t rows) {
  return ErrorFraction(CountValidationErrors(net, data, first_row, rows), rows);
}

float ErrorFraction(std::int64_t errors, std::int64_t rows) {
  return static_cast<float>(errors) / static_cast<float>(rows);
}
