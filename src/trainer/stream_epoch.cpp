#include "trainer/stream_epoch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <new>
#include <thread>

#include "datafile/selected_rows.h"
#include "trainer/epochs.h"

namespace {

// Storage for the largest buffer the plan makes, taken once: storage
// taken again for a larger one would be held beside the old for a moment.
void ReserveBuffer(const StreamPlan& plan, TrainingData& buffer) {
  const std::size_t rows = static_cast<std::size_t>(plan.BufferBlocks * plan.BlockRows);
  const std::size_t values = (rows + 2 * static_cast<std::size_t>(plan.BufferBlocks * plan.Neighbors)) *
                             static_cast<std::size_t>(plan.Features);
  if (buffer.FeatureMatrix.size() < values) {
    buffer.FeatureMatrix = {};
    buffer.FeatureMatrix = AlignedBuffer<float>::Allocate(values);
  }
  if (buffer.RowLabels.size() < rows) {
    buffer.RowLabels = {};
    buffer.RowLabels = AlignedBuffer<std::int32_t>::Allocate(rows);
  }
}

Status ReadBuffer(const StreamedRows& stream, const std::vector<RowRun>& runs, TrainingData& buffer,
                  ThreadTeam* team) {
  try {
    ReserveBuffer(stream.Plan, buffer);
    Status status = AllocateSelectedRows(stream.Shape, stream.Plan.Neighbors, DataLayout::kLabelled, runs, buffer);
    // A process may hold nothing of a buffer (fewer rows than processes).
    if (status.ok() && !runs.empty()) {
      status = stream.Spill.IsOpen() ? stream.Spill.Read(buffer)
                                     : ReadDataRowsAt(stream.Path, DataLayout::kLabelled, stream.Marks, buffer, team);
    }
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
  JoinedThread& operator=(JoinedThread&& other) {
    Join();
    thread_ = std::move(other.thread_);
    return *this;
  }
  JoinedThread(const JoinedThread&) = delete;
  ~JoinedThread() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// The runs buffer `number` reads, its share (when it has one) put into
// `held` first.
using PlanBuffer = std::function<std::vector<RowRun>(std::size_t number, HeldBuffer& held)>;
using UseBuffer = std::function<void(const HeldBuffer& held, std::size_t number)>;

// Hands each of `count` buffers to `use` in turn, each planned and read
// into one of the two buffers while the one before it is used: the first by
// the team (nothing trains yet), the others by a thread of their own. False
// after a read failed (stream.Failure); the buffers before it were used.
bool ForEachBuffer(StreamedRows& stream, std::size_t count, ThreadTeam* team, const PlanBuffer& plan,
                   const UseBuffer& use) {
  if (count == 0) return true;
  const auto read = [&stream, &plan](std::size_t number, ThreadTeam* readers) {
    HeldBuffer& held = stream.Buffers[number % 2];
    try {
      return ReadBuffer(stream, plan(number, held), held.Rows, readers);
    } catch (const std::bad_alloc&) {
      return Refuse(StatusCode::kNoMemory, "Not enough memory for the data rows");
    }
  };
  Status next = read(0, team);
  for (std::size_t j = 0; j < count; ++j) {
    const bool all = stream.Sharing.AllOk ? stream.Sharing.AllOk(next.ok()) : next.ok();
    if (!all) {
      stream.Failure = next.ok() ? Refuse(StatusCode::kReadError, "Another process of the run could not read its rows")
                                 : std::move(next);
      return false;
    }
    JoinedThread reader;
    if (j + 1 < count) reader = JoinedThread([&read, &next, j] { next = read(j + 1, nullptr); });
    use(stream.Buffers[j % 2], j);
  }
  return true;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The epoch of one buffer as this process holds it: its slices of every
// bunch gathered by their windows, the steps added with the other
// processes' when there are others.
void TrainBuffer(const StreamedRows& stream, Network& net, const EpochData& rows, const HeldBuffer& held,
                 float learn_rate, ProgressTask& task, std::int64_t done, float& total) {
  const BufferShare& share = held.Share;
  EpochData data = rows;
  data.FeatureMatrix = held.Rows.FeatureMatrix.data();
  data.RowLabels = held.Rows.RowLabels.data();
  data.Order = share.Order.data();
  data.FirstFileRow = 0;
  BunchSharing sharing;
  if (stream.Sharing.Combine) {
    sharing.RowsHeld = [&share, &stream](std::int64_t first) {
      return share.Slices[static_cast<std::size_t>(first / stream.Plan.BunchSize)];
    };
    sharing.Combine = stream.Sharing.Combine;
    // The place of a slice's first row in the buffer's order, for its
    // rows' dropout masks, as one process draws them.
    sharing.FirstHeld = [&share, &stream](std::int64_t first) {
      const std::int64_t rows = std::min<std::int64_t>(stream.Plan.BunchSize, share.Rows - first);
      return first + ShareOf(rows, stream.Sharing.Processes, stream.Sharing.Rank).First;
    };
    sharing.HeldMatrixRows = share.MatrixRows.data();
    sharing.HeldFileRows = share.FileRows.data();
    data.Sharing = &sharing;
  } else {
    data.MatrixRows = share.MatrixRows.data();
    data.FileRows = share.FileRows.data();
  }
  TrainBunches(net, data, static_cast<std::int32_t>(share.Rows), learn_rate, task, done, total);
}

}  // namespace

float TrainStreamedEpoch(StreamedRows& stream, Network& net, const EpochData& rows, std::int64_t epoch,
                         float learn_rate) {
  const StreamPlan& plan = stream.Plan;
  const StreamSharing& sharing = stream.Sharing;
  const std::vector<StreamBuffer> buffers = TrainingBuffers(plan, epoch);
  const auto start = std::chrono::steady_clock::now();
  float total = 0.0f;
  ProgressTask task(rows.Reporter, "Training", plan.TrainingRows, ProgressUnit::kRows);
  std::int64_t done = 0;
  const bool read = ForEachBuffer(
      stream, buffers.size(), rows.Team,
      [&](std::size_t number, HeldBuffer& held) {
        BufferTrainingRows(plan, buffers[number], epoch, static_cast<std::int64_t>(number), held.TrainingRows);
        ShareOfBuffer(plan, held.TrainingRows, sharing.Processes, sharing.Rank, held.Share);
        return held.Share.Runs;
      },
      [&](const HeldBuffer& held, std::size_t) {
        TrainBuffer(stream, net, rows, held, learn_rate, task, done, total);
        done += held.Share.Rows;
      });
  task.End();
  std::printf("Seconds taken: %lf\n", SecondsSince(start));
  if (sharing.EpochTrained) sharing.EpochTrained(net);
  if (!read) return std::numeric_limits<float>::quiet_NaN();
  return total / static_cast<float>(plan.TrainingRows);
}

float StreamedValidationError(StreamedRows& stream, Network& net, const EpochData& rows) {
  const StreamPlan& plan = stream.Plan;
  const StreamSharing& sharing = stream.Sharing;
  const std::vector<StreamBuffer> buffers = ValidationBuffers(plan);
  std::vector<RowRun> mine(buffers.size());
  std::int64_t errors = 0;
  const bool read = ForEachBuffer(
      stream, buffers.size(), rows.Team,
      [&](std::size_t number, HeldBuffer&) {
        mine[number] = ValidationShare(plan, buffers[number].Runs[0], sharing.Processes, sharing.Rank);
        return mine[number].Count > 0 ? std::vector<RowRun>{mine[number]} : std::vector<RowRun>{};
      },
      [&](const HeldBuffer& held, std::size_t number) {
        const RowRun& run = mine[number];
        if (run.Count == 0) return;
        EpochData data{held.Rows.FeatureMatrix.data(), held.Rows.RowLabels.data(), rows.Stride, rows.Reporter,
                       rows.Team};
        data.Sentences = rows.Sentences;
        data.FirstFileRow = run.First;
        errors += CountValidationErrors(net, data, 0, static_cast<std::int32_t>(run.Count));
      });
  if (sharing.SumCounts) errors = sharing.SumCounts(errors);
  if (!read) return std::numeric_limits<float>::quiet_NaN();
  return ErrorFraction(errors, plan.Rows - plan.TrainingRows);
}
