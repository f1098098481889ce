#include "trainer/bunch_rows.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/windows.h"

namespace {

// A bunch in a shuffled order: the windows of its rows, Order[position] on,
// copied into consecutive rows of the block (width = the network's inputs),
// their labels beside them. Rows are independent, so the team splits them.
void GatherBunch(BunchRows& source, std::int32_t rows, ThreadTeam* team) {
  const EpochData& data = *source.Data;
  const std::int64_t* matrix_rows = data.Sharing != nullptr ? data.Sharing->HeldMatrixRows : nullptr;
  const std::int64_t* file_rows = data.Sharing != nullptr ? data.Sharing->HeldFileRows : nullptr;
  const std::int32_t width = source.Width;
  float* block = source.Block.data();
  std::int32_t* labels = source.BlockLabels.data();
  const std::int32_t* order = data.Order + source.Position;
  SplitRange(team, rows, 8, width, Linger::kSpin, [&](std::int64_t begin, std::int64_t end) {
    // Held rows are copied here before a window that crosses is clamped.
    std::vector<float> scratch(data.HeldRows != nullptr ? static_cast<std::size_t>(width) : 0);
    for (std::int64_t k = begin; k < end; ++k) {
      const std::int32_t held = order[k];
      const std::int64_t file_row = file_rows != nullptr ? file_rows[held] : data.FirstFileRow + held;
      if (data.HeldRows != nullptr) {
        CopyHeldWindow(*data.HeldRows, data.Sentences, file_row, data.Stride, source.Neighbors, scratch.data(),
                       block + k * width);
      } else {
        const std::int64_t row = matrix_rows != nullptr ? matrix_rows[held] : held;
        CopyWindow(data.Sentences, file_row, data.FeatureMatrix + row * data.Stride, data.Stride, source.Neighbors,
                   block + k * width);
      }
      labels[k] = data.RowLabels[held];
    }
  });
  source.Position += rows;
}

// A bunch in file order, read where it lies unless a window crosses a
// sentence's end; then the next one starts after its rows (and, for a
// process's slices, the context rows between them).
void BunchInPlace(BunchRows& source, std::int32_t rows, Bunch& bunch, ThreadTeam* team) {
  const EpochData& data = *source.Data;
  const BunchSharing* sharing = data.Sharing;
  // The file row of the bunch's first row matters only to sentences.
  const bool sliced = sharing != nullptr && sharing->FirstHeld;
  const std::int64_t file_row =
      data.Sentences == nullptr ? 0 : data.FirstFileRow + (sliced ? sharing->FirstHeld(source.First) : source.First);
  if (data.HeldRows != nullptr) {
    bunch.Inputs = HeldBunchInputs(*data.HeldRows, data.Sentences, data.FirstFileRow + source.First, rows, data.Stride,
                                   source.Neighbors, source.HeldBlock, source.Block, bunch.Stride, team);
  } else {
    bunch.Inputs = BunchInputs(data.Sentences, source.Input, file_row, rows, data.Stride, source.Neighbors,
                               source.Block, bunch.Stride, team);
  }
  bunch.Labels = source.Labels;
  if (rows > 0) {
    // Held rows have no matrix to step through.
    if (source.Input != nullptr) {
      source.Input += (std::int64_t{rows} + (sharing != nullptr ? sharing->ContextRows : 0)) * data.Stride;
    }
    source.Labels += rows;
  }
}

}  // namespace

void StartBunchRows(BunchRows& source, const Network& net, const EpochData& data, std::int32_t rows) {
  source.Data = &data;
  source.EpochRows = rows;
  source.BunchSize = net.BunchSize;
  source.Width = net.NumInputs;
  source.Neighbors = NeighborsOf(net, data.Stride);
  source.First = 0;
  source.Input = data.FeatureMatrix;
  source.Labels = data.RowLabels;
  source.Position = 0;
  if (data.Order != nullptr) {
    source.Block.assign(static_cast<std::size_t>(net.BunchSize) * net.NumInputs, 0.0f);
    source.BlockLabels.assign(static_cast<std::size_t>(net.BunchSize), 0);
  }
}

bool NextBunch(BunchRows& source, Bunch& bunch, ThreadTeam* team) {
  if (source.First >= source.EpochRows) return false;
  const EpochData& data = *source.Data;
  const std::int32_t rows =
      data.Sharing != nullptr
          ? data.Sharing->RowsHeld(source.First)
          : static_cast<std::int32_t>(std::min<std::int64_t>(source.EpochRows - source.First, source.BunchSize));
  if (data.Order != nullptr) {
    GatherBunch(source, rows, team);
    bunch.Inputs = source.Block.data();
    bunch.Stride = source.Width;
    bunch.Labels = source.BlockLabels.data();
  } else {
    BunchInPlace(source, rows, bunch, team);
  }
  bunch.Rows = rows;
  const bool sliced = data.Sharing != nullptr && data.Sharing->FirstHeld;
  bunch.FirstPosition = sliced ? data.Sharing->FirstHeld(source.First) : source.First;
  source.First += source.BunchSize;
  bunch.EpochRowsDone = std::min<std::int64_t>(source.First, source.EpochRows);
  return true;
}
