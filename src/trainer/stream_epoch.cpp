#include "trainer/stream_epoch.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <new>
#include <thread>

#include "datafile/selected_rows.h"
#include "trainer/epochs.h"

namespace {

Status ReadBuffer(const StreamedRows& stream, const std::vector<RowRun>& runs, TrainingData& buffer,
                  ThreadTeam* team) {
  try {
    Status status = AllocateSelectedRows(stream.Shape, stream.Plan.Neighbors, DataLayout::kLabelled, runs, buffer);
    if (status.ok()) status = ReadDataRowsAt(stream.Path, DataLayout::kLabelled, stream.Marks, buffer, team);
    return status;
  } catch (const std::bad_alloc&) {
    return Refuse(StatusCode::kNoMemory, "Not enough memory for the data rows");
  }
}

// A thread that is joined however its owner's scope ends.
class JoinedThread {
 public:
  JoinedThread() = default;
  explicit JoinedThread(std::function<void()> work) : thread_(std::move(work)) {}
  JoinedThread(JoinedThread&&) = default;
  JoinedThread& operator=(JoinedThread&& other) {
    Join();
    thread_ = std::move(other.thread_);
    return *this;
  }
  ~JoinedThread() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

using UseBuffer = std::function<void(const TrainingData& rows, const StreamBuffer& buffer, std::size_t number)>;

// Hands each of `buffers` to `use` in turn, each read into one of the two
// buffers while the one before it is used: the first by the team (nothing
// trains yet), the others by a thread of their own. False after a read
// failed (stream.Failure); the buffers before it were used.
bool ForEachBuffer(StreamedRows& stream, const std::vector<StreamBuffer>& buffers, ThreadTeam* team,
                   const UseBuffer& use) {
  if (buffers.empty()) return true;
  Status next = ReadBuffer(stream, buffers[0].Runs, stream.Buffers[0], team);
  for (std::size_t j = 0; j < buffers.size(); ++j) {
    if (!next.ok()) {
      stream.Failure = std::move(next);
      return false;
    }
    JoinedThread reader;
    if (j + 1 < buffers.size()) {
      reader = JoinedThread([&stream, &buffers, &next, j] {
        next = ReadBuffer(stream, buffers[j + 1].Runs, stream.Buffers[(j + 1) % 2], nullptr);
      });
    }
    use(stream.Buffers[j % 2], buffers[j], j);
  }
  return true;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

float TrainStreamedEpoch(StreamedRows& stream, Network& net, const EpochData& rows, float learn_rate) {
  const std::int64_t epoch = stream.Epoch++;
  const StreamPlan& plan = stream.Plan;
  const std::vector<StreamBuffer> buffers = TrainingBuffers(plan, epoch);
  const auto start = std::chrono::steady_clock::now();
  float total = 0.0f;
  ProgressTask task(rows.Reporter, "Training", plan.TrainingRows, ProgressUnit::kRows);
  std::vector<std::int32_t> order;
  std::vector<std::int64_t> matrix_rows;
  std::vector<std::int64_t> file_rows;
  std::int64_t done = 0;
  const bool read = ForEachBuffer(stream, buffers, rows.Team, [&](const TrainingData& held, const StreamBuffer& buffer,
                                                                   std::size_t number) {
    BufferOrder(plan, buffer, epoch, static_cast<std::int64_t>(number), order, matrix_rows, file_rows);
    EpochData data = rows;
    data.FeatureMatrix = held.FeatureMatrix.data();
    data.RowLabels = held.RowLabels.data();
    data.Order = order.data();
    data.MatrixRows = matrix_rows.data();
    data.FileRows = file_rows.data();
    data.FirstFileRow = 0;
    TrainBunches(net, data, static_cast<std::int32_t>(order.size()), learn_rate, task, done, total);
    done += static_cast<std::int64_t>(order.size());
  });
  task.End();
  std::printf("Seconds taken: %lf\n", SecondsSince(start));
  if (!read) return std::numeric_limits<float>::quiet_NaN();
  return total / static_cast<float>(plan.TrainingRows);
}

float StreamedValidationError(StreamedRows& stream, Network& net, const EpochData& rows) {
  const StreamPlan& plan = stream.Plan;
  std::int64_t errors = 0;
  const bool read = ForEachBuffer(stream, ValidationBuffers(plan), rows.Team,
                                  [&](const TrainingData& held, const StreamBuffer& buffer, std::size_t) {
                                    const RowRun& run = buffer.Runs[0];
                                    EpochData data{held.FeatureMatrix.data(), held.RowLabels.data(), rows.Stride,
                                                   rows.Reporter, rows.Team};
                                    data.Sentences = rows.Sentences;
                                    data.FirstFileRow = run.First;
                                    errors += CountValidationErrors(net, data, 0, static_cast<std::int32_t>(run.Count));
                                  });
  if (!read) return std::numeric_limits<float>::quiet_NaN();
  return ErrorFraction(errors, plan.Rows - plan.TrainingRows);
}
