// A sentence file (corvane --sentences) against the rows its counts add up
// to, and the windows it clamps: every accepted file must give each row a
// window of rows of its own sentence, in order, each the nearest to the
// unclamped one.

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "datafile/sentences.h"
#include "engine/windows.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteInput("t.sent", data, size);
  // The rows the counts must add up to: their sum, read here as simply as
  // possible (lines of digits), so that accepted files are reached; one row
  // more must be refused.
  std::int64_t sum = 0, count = 0;
  for (std::size_t i = 0; i < size && sum <= 4096; ++i) {
    if (data[i] >= '0' && data[i] <= '9') {
      count = std::min<std::int64_t>(count * 10 + (data[i] - '0'), 1 << 20);
    } else {
      sum += count;
      count = 0;
    }
  }
  sum += count;
  // Past 4096 the sum read here is cut short, and "one row more" could be
  // the file's own sum (4096 + 1): such files are left to the smaller ones.
  if (sum > 4096) return 0;
  const std::int64_t rows = sum;
  SentenceBounds bounds;
  if (ReadSentenceFile(path, rows + 1, bounds).ok()) std::abort();
  for (std::int64_t tried : {rows}) {
    if (!ReadSentenceFile(path, tried, bounds).ok()) continue;
    constexpr std::int32_t kNeighbors = 3;
    // One feature per row, its file row; clamped at the file's ends.
    std::vector<float> matrix(static_cast<std::size_t>(tried + 2 * kNeighbors));
    for (std::int64_t m = 0; m < static_cast<std::int64_t>(matrix.size()); ++m) {
      matrix[m] = static_cast<float>(std::clamp<std::int64_t>(m - kNeighbors, 0, tried - 1));
    }
    float window[2 * kNeighbors + 1];
    for (std::int64_t t = 0; t < tried; ++t) {
      CopyClampedWindow(bounds, t, matrix.data() + t, 1, kNeighbors, window);
      const auto next = std::upper_bound(bounds.Starts.begin(), bounds.Starts.end(), t);
      const std::int64_t first = next == bounds.Starts.begin() ? 0 : *(next - 1);
      const std::int64_t last = (next == bounds.Starts.end() ? tried : *next) - 1;
      for (std::int32_t j = -kNeighbors; j <= kNeighbors; ++j) {
        if (window[j + kNeighbors] != static_cast<float>(std::clamp(t + j, first, last))) std::abort();
      }
      // The file's own ends are no sentence's end to reach across.
      const bool crosses = (first > 0 && t - kNeighbors < first) || (last < tried - 1 && t + kNeighbors > last);
      if (WindowsCross(bounds, t, 1, kNeighbors) != crosses) std::abort();
    }
  }
  return 0;
}
