#include "trainer/epochs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/forward_rows.h"
#include "engine/windows.h"
#include "trainer/bunch_rows.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const float* InputOf(const EpochData& data, std::int64_t row) { return data.FeatureMatrix + row * data.Stride; }

}  // namespace

void FillTarget(float* target, std::int32_t outputs, std::int32_t out_type, std::int32_t class_index,
                float smoothing) {
  FillOneHot(target, outputs, class_index, out_type == Tanh ? -1.0f : 0.0f, smoothing);
}

float TrainEpochOnline(Network& net, const EpochData& data, std::int32_t rows, float learn_rate) {
  std::vector<float> target(net.NumOutputs);
  const auto start = std::chrono::steady_clock::now();
  float total = 0.0f;
  ProgressTask task(data.Reporter, "Training", rows, ProgressUnit::kRows);
  OneExampleTrainer steps(net, data.Team, data.Optimiser, data.Dropout);
  // A window that reaches across its sentence's end is clamped into here.
  std::vector<float> scratch;
  const std::int32_t neighbors = NeighborsOf(net, data.Stride);
  for (std::int32_t i = 0; i < rows; ++i) {
    const std::int32_t row = data.Order != nullptr ? data.Order[i] : i;
    FillTarget(target.data(), net.NumOutputs, net.OutType, data.RowLabels[row], data.LabelSmoothing);
    const std::int64_t file_row = data.FirstFileRow + row;
    const float* input =
        data.HeldRows != nullptr
            ? HeldExampleWindow(*data.HeldRows, data.Sentences, file_row, data.Stride, neighbors, scratch)
            : ExampleWindow(data.Sentences, file_row, InputOf(data, row), data.Stride, neighbors, scratch);
    total += steps.Train(input, target.data(), learn_rate);
    task.Advance(i + 1);
  }
  steps.Finish();
  task.End();
  std::printf("Time: %lf\n", SecondsSince(start));
  return total / static_cast<float>(rows);
}

namespace {

// The step of a bunch after its backward pass, and the bunch's error sum.
// Alone, the step is applied in place. Shared, this process's step (the
// error sum travelling with it, one exchange per bunch) is added to the
// other processes' and the sums are applied, and the error is the sum over
// every process. A process whose slice of a bunch is empty still combines
// its zeros, so that every process takes part in every exchange.
// `bunch_rows` counts the bunch's rows over every process (AdamW's mean).
float StepBunch(const NetworkEngine& engine, Network& net, const EpochData& data, float learn_rate,
                std::int32_t rows, std::int32_t bunch_rows, float error, std::vector<float>& shared) {
  if (data.Sharing == nullptr) {
    engine.Bunch->Update(net, learn_rate, rows, data.Team, data.Optimiser);
    return error;
  }
  const std::size_t size = static_cast<std::size_t>(engine.Shared->Size(net));
  shared.resize(size + 1);
  engine.Shared->Compute(net, learn_rate, rows, shared.data(), data.Team, data.Optimiser);
  shared[size] = error;
  data.Sharing->Combine(shared.data(), static_cast<std::int64_t>(size) + 1);
  engine.Shared->Apply(net, shared.data(), data.Optimiser, learn_rate, bunch_rows, data.Team);
  return shared[size];
}

}  // namespace

float TrainEpochBunch(Network& net, const EpochData& data, std::int32_t rows, float learn_rate) {
  const NetworkEngine& engine = EngineOf(net);
  const std::int32_t outputs = net.NumOutputs;
  std::vector<float> target(static_cast<std::size_t>(net.BunchSize) * outputs);
  std::vector<float> shared;
  BunchRows source;
  StartBunchRows(source, net, data, rows);
  BunchDropout dropout;
  if (Drops(data.Dropout)) StartBunchDropout(dropout, net, data.Dropout);
  const auto start = std::chrono::steady_clock::now();
  float total = 0.0f;
  // Counts the rows of the whole epoch, also where this process holds a
  // slice of each bunch: the speed line then reports the job's rate.
  ProgressTask task(data.Reporter, "Training", rows, ProgressUnit::kRows);
  std::int64_t rows_before = 0;
  for (Bunch bunch; NextBunch(source, bunch, data.Team);) {
    const auto bunch_rows = static_cast<std::int32_t>(bunch.EpochRowsDone - rows_before);
    rows_before = bunch.EpochRowsDone;
    for (std::int32_t k = 0; k < bunch.Rows; ++k) {
      FillTarget(target.data() + static_cast<std::size_t>(k) * outputs, outputs, net.OutType, bunch.Labels[k],
                 data.LabelSmoothing);
    }
    dropout.FirstPosition = bunch.FirstPosition;
    engine.Bunch->Forward(net, bunch.Inputs, bunch.Stride, bunch.Rows, data.Team, &dropout);
    const float error = StoreErrors(net, target.data(), static_cast<std::int64_t>(bunch.Rows) * outputs);
    engine.Bunch->Backward(net, bunch.Rows, data.Team, &dropout);
    total += StepBunch(engine, net, data, learn_rate, bunch.Rows, bunch_rows, error, shared);
    task.Advance(bunch.EpochRowsDone);
  }
  task.End();
  std::printf("Seconds taken: %lf\n", SecondsSince(start));
  return total / static_cast<float>(rows);
}

std::int64_t CountValidationErrors(Network& net, const EpochData& data, std::int32_t first_row, std::int32_t rows) {
  const std::int32_t outputs = net.NumOutputs;
  const std::int32_t* labels = data.RowLabels + first_row;
  std::int64_t errors = 0;
  const RowWindows windows{data.FeatureMatrix, data.Stride, data.FirstFileRow, data.Sentences, data.HeldRows};
  ForwardRows(net, windows, first_row, rows, data.Team, data.Reporter, "Validating",
              [&](const float* out, std::int64_t done, std::int32_t m) {
                for (std::int32_t k = 0; k < m; ++k) {
                  if (ArgMax(out + static_cast<std::size_t>(k) * outputs, outputs) != labels[done + k]) ++errors;
                }
                return true;
              });
  return errors;
}

float ValidationError(Network& net, const EpochData& data, std::int32_t first_row, std::int32_t rows) {
  return ErrorFraction(CountValidationErrors(net, data, first_row, rows), rows);
}

float ErrorFraction(std::int64_t errors, std::int64_t rows) {
  return static_cast<float>(errors) / static_cast<float>(rows);
}
