#include "trainer/stream_plan.h"

#include <algorithm>
#include <numeric>

#include "common/printed.h"
#include "trainer/row_order.h"

namespace {

// Per row held in a buffer besides its floats: the label, its place in the
// order, its matrix row and its file row, and its file row in the order
// the buffer trains.
constexpr std::uint64_t kRowBookkeeping = sizeof(std::int32_t) * 2 + sizeof(std::int64_t) * 3;

// About this many blocks to a buffer: each buffer then draws on as many
// places of the corpus, while the context read twice stays small.
constexpr std::int64_t kBlocksPerBuffer = 16;

// The draws of an epoch's block order and of its buffers' row orders, each
// its own stream of the seed's orders.
std::uint64_t EpochState(const StreamPlan& plan, std::int64_t epoch, std::int64_t buffer) {
  return OrderState(OrderState(plan.Seed, static_cast<std::uint64_t>(epoch)), static_cast<std::uint64_t>(buffer));
}

}  // namespace

std::uint64_t HeldDataBytes(std::int64_t rows, std::int64_t features, std::int32_t neighbors) {
  return static_cast<std::uint64_t>(rows + 2 * std::int64_t{neighbors}) * features * sizeof(float) +
         static_cast<std::uint64_t>(rows) * sizeof(std::int32_t);
}

std::uint64_t BlockBytes(std::int64_t rows, std::int64_t features, std::int32_t neighbors) {
  return static_cast<std::uint64_t>(rows + 2 * std::int64_t{neighbors}) * features * sizeof(float) +
         static_cast<std::uint64_t>(rows) * kRowBookkeeping;
}

std::string PlanStream(std::uint64_t budget, StreamPlan& plan) {
  const std::uint64_t buffer = budget / 2;
  const std::int64_t b = plan.BunchSize;
  const std::uint64_t least = BlockBytes(b, plan.Features, plan.Neighbors);
  if (buffer < least) {
    return Printed("--memory %llu holds no bunch: each of its two buffers (half of it) must hold %d rows with "
                   "%d rows of context, %llu bytes, so it takes at least %llu",
                   static_cast<unsigned long long>(budget), plan.BunchSize, 2 * plan.Neighbors,
                   static_cast<unsigned long long>(least), static_cast<unsigned long long>(2 * least));
  }
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(plan.Features) * sizeof(float) + kRowBookkeeping;
  const std::int64_t buffer_rows = static_cast<std::int64_t>(buffer / row_bytes);
  const std::int64_t training_bunches = std::max<std::int64_t>((plan.TrainingRows + b - 1) / b, 1);
  std::int64_t bunches = std::clamp<std::int64_t>(buffer_rows / (kBlocksPerBuffer * b), 1, training_bunches);
  while (bunches > 1 && BlockBytes(bunches * b, plan.Features, plan.Neighbors) > buffer) --bunches;
  plan.BlockRows = bunches * b;
  plan.BufferBlocks =
      std::max<std::uint64_t>(buffer / BlockBytes(plan.BlockRows, plan.Features, plan.Neighbors), 1);
  return {};
}

std::int64_t TrainingBlocks(const StreamPlan& plan) {
  return (plan.TrainingRows + plan.BlockRows - 1) / plan.BlockRows;
}

RowRun TrainingBlock(const StreamPlan& plan, std::int64_t block) {
  const std::int64_t first = block * plan.BlockRows;
  return {first, std::min(plan.BlockRows, plan.TrainingRows - first)};
}

std::vector<std::int32_t> BlockOrder(const StreamPlan& plan, std::int64_t epoch) {
  RowOrder order;
  StartRowOrder(order, static_cast<std::int32_t>(TrainingBlocks(plan)), EpochState(plan, epoch, 0));
  ShuffleRows(order);
  return std::move(order.Rows);
}

std::vector<StreamBuffer> TrainingBuffers(const StreamPlan& plan, std::int64_t epoch) {
  const std::vector<std::int32_t> order = BlockOrder(plan, epoch);
  std::vector<StreamBuffer> buffers;
  for (std::size_t from = 0; from < order.size(); from += static_cast<std::size_t>(plan.BufferBlocks)) {
    const std::size_t end = std::min(order.size(), from + static_cast<std::size_t>(plan.BufferBlocks));
    std::vector<std::int32_t> blocks(order.begin() + from, order.begin() + end);
    std::vector<std::int32_t> sorted(blocks.size());
    std::iota(sorted.begin(), sorted.end(), 0);
    std::sort(sorted.begin(), sorted.end(), [&](std::int32_t a, std::int32_t b) { return blocks[a] < blocks[b]; });
    StreamBuffer buffer;
    for (const std::int32_t place : sorted) {
      buffer.Runs.push_back(TrainingBlock(plan, blocks[place]));
      buffer.Places.push_back(place);
    }
    buffers.push_back(std::move(buffer));
  }
  return buffers;
}

std::vector<StreamBuffer> ValidationBuffers(const StreamPlan& plan) {
  std::vector<StreamBuffer> buffers;
  const std::int64_t rows = plan.BlockRows * plan.BufferBlocks;
  for (std::int64_t first = plan.TrainingRows; first < plan.Rows; first += rows) {
    buffers.push_back({{RowRun{first, std::min(rows, plan.Rows - first)}}, {0}});
  }
  return buffers;
}

void BufferTrainingRows(const StreamPlan& plan, const StreamBuffer& buffer, std::int64_t epoch, std::int64_t number,
                        std::vector<std::int64_t>& rows) {
  rows.clear();
  if (plan.Shuffle) {
    // The rows in the runs' file order, so that the shuffle does not
    // depend on the blocks' order.
    for (const RowRun& run : buffer.Runs) {
      for (std::int64_t k = 0; k < run.Count; ++k) rows.push_back(run.First + k);
    }
    ShuffleValues(rows, EpochState(plan, epoch, number + 1));
    return;
  }
  const auto& places = buffer.Places;
  for (std::size_t place = 0; place < buffer.Runs.size(); ++place) {
    const auto at = std::find(places.begin(), places.end(), static_cast<std::int32_t>(place));
    const RowRun& run = buffer.Runs[static_cast<std::size_t>(at - places.begin())];
    for (std::int64_t k = 0; k < run.Count; ++k) rows.push_back(run.First + k);
  }
}

namespace {

// The runs that hold `rows` (ascending, unique), joined across gaps of
// fewer than 2N + 1 rows.
void JoinRuns(const std::vector<std::int64_t>& rows, std::int32_t neighbors, std::vector<RowRun>& runs) {
  runs.clear();
  for (const std::int64_t row : rows) {
    if (!runs.empty() && row - (runs.back().First + runs.back().Count) <= 2 * std::int64_t{neighbors}) {
      runs.back().Count = row - runs.back().First + 1;
    } else {
      runs.push_back({row, 1});
    }
  }
}

}  // namespace

void ShareOfBuffer(const StreamPlan& plan, const std::vector<std::int64_t>& rows, std::int32_t processes,
                   std::int32_t rank, BufferShare& share) {
  share.Rows = static_cast<std::int64_t>(rows.size());
  share.Slices.clear();
  share.Held.clear();
  for (std::int64_t first = 0; first < share.Rows; first += plan.BunchSize) {
    const RowRun slice = ShareOf(std::min<std::int64_t>(plan.BunchSize, share.Rows - first), processes, rank);
    share.Slices.push_back(static_cast<std::int32_t>(slice.Count));
    for (std::int64_t k = 0; k < slice.Count; ++k) {
      share.Held.push_back(rows[static_cast<std::size_t>(first + slice.First + k)]);
    }
  }
  share.Sorted.assign(share.Held.begin(), share.Held.end());
  std::sort(share.Sorted.begin(), share.Sorted.end());
  JoinRuns(share.Sorted, plan.Neighbors, share.Runs);
  // Each run's first index among the held rows, and its block's first
  // matrix row, one after the other.
  share.MatrixRows.clear();
  share.FileRows.clear();
  std::int64_t matrix = 0;
  for (const RowRun& run : share.Runs) {
    for (std::int64_t k = 0; k < run.Count; ++k) {
      share.MatrixRows.push_back(matrix + k);
      share.FileRows.push_back(run.First + k);
    }
    matrix += run.Count + 2 * std::int64_t{plan.Neighbors};
  }
  // FileRows ascends, so a held row's index is where it lies in them.
  share.Order.clear();
  for (const std::int64_t row : share.Held) {
    const auto at = std::lower_bound(share.FileRows.begin(), share.FileRows.end(), row);
    share.Order.push_back(static_cast<std::int32_t>(at - share.FileRows.begin()));
  }
}

RowRun ValidationShare(const StreamPlan& plan, const RowRun& run, std::int32_t processes, std::int32_t rank) {
  const std::int64_t b = plan.BunchSize;
  const RowRun bunches = ShareOf((run.Count + b - 1) / b, processes, rank);
  const std::int64_t first = run.First + bunches.First * b;
  const std::int64_t end = std::min(run.First + (bunches.First + bunches.Count) * b, run.First + run.Count);
  return {first, std::max<std::int64_t>(end - first, 0)};
}
