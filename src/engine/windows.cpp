#include "engine/windows.h"

#include <algorithm>
#include <cstring>

bool WindowsCross(const SentenceBounds& bounds, std::int64_t first, std::int64_t count, std::int32_t neighbors) {
  if (neighbors == 0 || count <= 0) return false;
  // A window of row t reaches across the start b of a sentence when
  // t - N < b <= t + N.
  const auto b = std::upper_bound(bounds.Starts.begin(), bounds.Starts.end(), first - neighbors);
  return b != bounds.Starts.end() && *b <= first + count - 1 + neighbors;
}

void CopyClampedWindow(const SentenceBounds& bounds, std::int64_t row, const float* window, std::int32_t features,
                       std::int32_t neighbors, float* out) {
  const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(features);
  const auto next = std::upper_bound(bounds.Starts.begin(), bounds.Starts.end(), row);
  const std::int64_t first = next == bounds.Starts.begin() ? 0 : *(next - 1);
  const std::int64_t last = (next == bounds.Starts.end() ? bounds.Rows : *next) - 1;
  for (std::int32_t j = -neighbors; j <= neighbors; ++j) {
    const std::int64_t from = std::clamp(row + j, first, last) - row + neighbors;
    std::memcpy(out + static_cast<std::int64_t>(j + neighbors) * features, window + from * features, bytes);
  }
}

void CopyWindow(const SentenceBounds* bounds, std::int64_t row, const float* window, std::int32_t features,
                std::int32_t neighbors, float* out) {
  if (bounds != nullptr && WindowsCross(*bounds, row, 1, neighbors)) {
    CopyClampedWindow(*bounds, row, window, features, neighbors, out);
  } else {
    std::copy_n(window, (2 * std::int64_t{neighbors} + 1) * features, out);
  }
}

const float* ExampleWindow(const SentenceBounds* bounds, std::int64_t row, const float* window,
                           std::int32_t features, std::int32_t neighbors, std::vector<float>& scratch) {
  if (bounds == nullptr || !WindowsCross(*bounds, row, 1, neighbors)) return window;
  scratch.resize((2 * static_cast<std::size_t>(neighbors) + 1) * static_cast<std::size_t>(features));
  CopyClampedWindow(*bounds, row, window, features, neighbors, scratch.data());
  return scratch.data();
}

// Why a crossing bunch is copied whole rather than read in place and
// split at its sentences' ends: the first layer's product and its weight
// update each read the bunch's inputs as one strided matrix. Cutting them
// at every end would turn one product into several short ones (slower
// in BLAS for a few rows each) and change the order of the update's sums
// with the sentences. Copying the bunch costs W floats per row against the
// W x H multiply-adds each product spends on it (H = 1024: well under 1 %),
// and a bunch inside one sentence is still read in place.
const float* BunchInputs(const SentenceBounds* bounds, const float* windows, std::int64_t first, std::int32_t count,
                         std::int32_t features, std::int32_t neighbors, std::vector<float>& block,
                         std::int32_t& stride, ThreadTeam* team) {
  stride = features;
  if (bounds == nullptr || !WindowsCross(*bounds, first, count, neighbors)) return windows;
  const std::int64_t width = (2 * std::int64_t{neighbors} + 1) * features;
  if (block.size() < static_cast<std::size_t>(count * width)) block.resize(static_cast<std::size_t>(count * width));
  float* out = block.data();
  SplitRange(team, count, 8, width, Linger::kSpin, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t k = begin; k < end; ++k) {
      CopyWindow(bounds, first + k, windows + k * features, features, neighbors, out + k * width);
    }
  });
  stride = static_cast<std::int32_t>(width);
  return out;
}

void CopyHeldWindow(const HeldRowCopier& held, const SentenceBounds* bounds, std::int64_t row, std::int32_t features,
                    std::int32_t neighbors, float* scratch, float* out) {
  const std::int64_t span = 2 * std::int64_t{neighbors} + 1;
  if (bounds != nullptr && WindowsCross(*bounds, row, 1, neighbors)) {
    held(row - neighbors, span, scratch);
    CopyClampedWindow(*bounds, row, scratch, features, neighbors, out);
  } else {
    held(row - neighbors, span, out);
  }
}

const float* HeldExampleWindow(const HeldRowCopier& held, const SentenceBounds* bounds, std::int64_t row,
                               std::int32_t features, std::int32_t neighbors, std::vector<float>& scratch) {
  const std::size_t width = (2 * static_cast<std::size_t>(neighbors) + 1) * static_cast<std::size_t>(features);
  scratch.resize(2 * width);
  CopyHeldWindow(held, bounds, row, features, neighbors, scratch.data() + width, scratch.data());
  return scratch.data();
}

const float* HeldBunchInputs(const HeldRowCopier& held, const SentenceBounds* bounds, std::int64_t first,
                             std::int32_t count, std::int32_t features, std::int32_t neighbors,
                             std::vector<float>& rows, std::vector<float>& block, std::int32_t& stride,
                             ThreadTeam* team) {
  const std::int64_t span = std::int64_t{count} + 2 * std::int64_t{neighbors};
  if (rows.size() < static_cast<std::size_t>(span * features)) rows.resize(static_cast<std::size_t>(span * features));
  float* out = rows.data();
  SplitRange(team, span, 8, features, Linger::kSpin, [&](std::int64_t begin, std::int64_t end) {
    held(first - neighbors + begin, end - begin, out + begin * features);
  });
  return BunchInputs(bounds, out, first, count, features, neighbors, block, stride, team);
}
