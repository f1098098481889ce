#include "datafile/sentences.h"

#include <algorithm>
#include <cstring>

#include "common/content_hash.h"
#include "common/input_file.h"
#include "common/printed.h"
#include "datafile/line_reader.h"

namespace {

// A count: digits only, as many as a row count can have.
bool ParseCount(const char* text, std::size_t length, std::int64_t& count) {
  if (length == 0 || length > 18) return false;
  count = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    count = count * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

Status ReadSentenceFile(const std::string& path, std::int64_t rows, SentenceBounds& bounds) {
  bounds = SentenceBounds();
  const FileKind kind = CheckInputFile(path);
  if (kind != FileKind::kRegular && kind != FileKind::kMissing) {
    return Refuse(StatusCode::kNotRegular, NotRegularMessage(path, kind));
  }
  LineReader reader;
  if (Status opened = reader.Open(path); !opened.ok()) {
    Status refused = Refuse(StatusCode::kCannotOpen, Printed("Cannot open the sentence file %s", path.c_str()));
    refused.Cause = std::move(opened.Reason);
    return refused;
  }
  ContentHash hash;
  std::int64_t total = 0;
  long sentences = 0;
  const char* line = nullptr;
  std::size_t length = 0;
  while (reader.Next(line, length)) {
    std::int64_t count = 0;
    if (!ParseCount(line, length, count)) {
      return Refuse(StatusCode::kBadFormat,
                    Printed("Line %ld of the sentence file %s is not a row count: \"%.*s\"", reader.line_number(),
                            path.c_str(), static_cast<int>(std::min<std::size_t>(length, 40)), line));
    }
    // The counts, not the bytes: the same sentences written with other line
    // ends or leading zeros are the same run.
    hash.Add(reinterpret_cast<const char*>(&count), sizeof count);
    if (count > 0 && total > 0) bounds.Starts.push_back(total);
    total += count;
    ++sentences;
    if (total > rows) break;
  }
  if (reader.failed()) return reader.status();
  if (total > rows) {
    return Refuse(StatusCode::kIncompatible,
                  Printed("The sentence file %s counts %lld rows by line %ld, more than the %lld of the data file",
                          path.c_str(), static_cast<long long>(total), sentences, static_cast<long long>(rows)));
  }
  if (total < rows) {
    return Refuse(StatusCode::kIncompatible,
                  Printed("The sentence file %s counts %lld rows in %ld sentences, the data file holds %lld",
                          path.c_str(), static_cast<long long>(total), sentences, static_cast<long long>(rows)));
  }
  bounds.Rows = rows;
  bounds.Hash = hash.Value();
  return {};
}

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
  SplitRange(team, count, 8, width, Linger::kRest, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t k = begin; k < end; ++k) {
      CopyWindow(bounds, first + k, windows + k * features, features, neighbors, out + k * width);
    }
  });
  stride = static_cast<std::int32_t>(width);
  return out;
}
