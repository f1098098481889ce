#include "trainer/epochs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/bunch_backward.h"
#include "engine/bunch_forward.h"
#include "engine/bunch_update.h"
#include "engine/pointer_walk.h"
#include "engine/windows.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const float* InputOf(const EpochData& data, std::int64_t row) { return data.FeatureMatrix + row * data.Stride; }

// N of the network's window over rows of `stride` features.
std::int32_t NeighborsOf(const Network& net, std::int32_t stride) {
  return stride > 0 ? (net.NumInputs / stride - 1) / 2 : 0;
}


}  // namespace

OneExampleTrainer::OneExampleTrainer(Network& net, ThreadTeam* team, Momentum* momentum)
    : net_(net), momentum_(momentum) {
  if (IsLayered(net)) steps_.emplace(net, team, momentum);
}

float OneExampleTrainer::Train(const float* input, const float* target, float rate) {
  return steps_ ? steps_->Train(input, target, rate) : TrainOne(net_, input, target, rate, momentum_);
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
  OneExampleTrainer steps(net, data.Team, data.Velocity);
  // A window that reaches across its sentence's end is clamped into here.
  std::vector<float> scratch;
  const std::int32_t neighbors = NeighborsOf(net, data.Stride);
  for (std::int32_t i = 0; i < rows; ++i) {
    const std::int32_t row = data.Order != nullptr ? data.Order[i] : i;
    FillTarget(target.data(), net.NumOutputs, net.OutType, data.RowLabels[row]);
    const float* input =
        ExampleWindow(data.Sentences, data.FirstFileRow + row, InputOf(data, row), data.Stride, neighbors, scratch);
    total += steps.Train(input, target.data(), rate);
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
                      Momentum* momentum, std::vector<float>& step) {
  const std::int64_t size = BunchStepSize(net);
  step.resize(static_cast<std::size_t>(size) + 1);
  ComputeBunchStep(net, rate, rows, step.data());
  step[static_cast<std::size_t>(size)] = error;
  sharing.Combine(step.data(), size + 1);
  ApplyBunchStep(net, step.data(), momentum);
  return step[static_cast<std::size_t>(size)];
}

// A bunch in a shuffled order: the windows of its rows, Order[position] on,
// copied into consecutive rows of `block` (width = the network's inputs),
// their labels into `labels`. Rows are independent, so the team splits them.
void GatherBunch(const EpochData& data, std::int64_t position, std::int32_t rows, std::int32_t width,
                 std::int32_t neighbors, float* block, std::int32_t* labels) {
  const std::int64_t* matrix_rows = data.Sharing != nullptr ? data.Sharing->HeldMatrixRows : nullptr;
  const std::int64_t* file_rows = data.Sharing != nullptr ? data.Sharing->HeldFileRows : nullptr;
  SplitRange(data.Team, rows, 8, width, Linger::kRest, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t k = begin; k < end; ++k) {
      const std::int32_t held = data.Order[position + k];
      const std::int64_t row = matrix_rows != nullptr ? matrix_rows[held] : held;
      const std::int64_t file_row = file_rows != nullptr ? file_rows[held] : data.FirstFileRow + held;
      CopyWindow(data.Sentences, file_row, InputOf(data, row), data.Stride, neighbors, block + k * width);
      labels[k] = data.RowLabels[held];
    }
  });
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
  // A shuffled order reads each bunch from the gathered block instead.
  const bool gathered = data.Order != nullptr;
  const std::int32_t width = net.NumInputs;
  std::vector<float> block(gathered ? static_cast<std::size_t>(bunch) * width : 0);
  std::vector<std::int32_t> block_labels(gathered ? bunch : 0);
  // In file order a bunch whose windows reach across a sentence's end is
  // copied here with its windows clamped (datafile/sentences.h says why).
  std::vector<float> clamped;
  const std::int32_t neighbors = NeighborsOf(net, data.Stride);
  std::int64_t position = 0;
  const auto start = std::chrono::steady_clock::now();
  float total = 0.0f;
  // Counts the rows of the whole epoch, also where this process holds a
  // slice of each bunch: the speed line then reports the job's rate.
  ProgressTask task(data.Reporter, "Training", rows, ProgressUnit::kRows);
  for (std::int64_t first = 0; first < rows; first += bunch) {
    const std::int32_t m = sharing != nullptr ? sharing->RowsHeld(first)
                                              : static_cast<std::int32_t>(std::min<std::int64_t>(rows - first, bunch));
    if (gathered) {
      GatherBunch(data, position, m, width, neighbors, block.data(), block_labels.data());
      position += m;
    }
    const std::int32_t* bunch_labels = gathered ? block_labels.data() : labels;
    for (std::int32_t k = 0; k < m; ++k) {
      FillTarget(target.data() + static_cast<std::size_t>(k) * outputs, outputs, net.OutType, bunch_labels[k]);
    }
    if (gathered) {
      ForwardBunch(block.data(), width, net, m, data.Team);
    } else {
      // The file row of the bunch's first row matters only to sentences.
      const bool sliced = sharing != nullptr && sharing->FirstHeld;
      const std::int64_t file_row =
          data.Sentences == nullptr ? 0 : data.FirstFileRow + (sliced ? sharing->FirstHeld(first) : first);
      std::int32_t stride = data.Stride;
      const float* inputs =
          BunchInputs(data.Sentences, input, file_row, m, data.Stride, neighbors, clamped, stride, data.Team);
      ForwardBunch(inputs, stride, net, m, data.Team);
    }
    float error = StoreErrors(net, target.data(), static_cast<std::int64_t>(m) * outputs);
    BackwardBunch(net, m, data.Team);
    if (sharing != nullptr) {
      error = ApplySharedStep(net, rate, m, error, *sharing, data.Velocity, step);
    } else {
      UpdateBunch(net, rate, m, data.Team, data.Velocity);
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

std::int64_t CountValidationErrors(Network& net, const EpochData& data, std::int32_t first_row, std::int32_t rows) {
  const std::int32_t outputs = net.NumOutputs;
  const bool layered = IsLayered(net);
  const std::int32_t bunch = layered ? BufferRows(net) : 1;
  std::int64_t errors = 0;
  std::vector<float> clamped;
  const std::int32_t neighbors = NeighborsOf(net, data.Stride);
  ProgressTask task(data.Reporter, "Validating", rows, ProgressUnit::kRows);
  for (std::int32_t done = 0; done < rows;) {
    const std::int32_t m = std::min(rows - done, bunch);
    std::int32_t stride = data.Stride;
    const float* input = BunchInputs(data.Sentences, InputOf(data, first_row + done),
                                     data.FirstFileRow + first_row + done, m, data.Stride, neighbors, clamped, stride,
                                     data.Team);
    const float* out = layered ? ForwardBunch(input, stride, net, m, data.Team) : ForwardOne(net, input);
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
