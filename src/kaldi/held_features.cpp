#include "kaldi/held_features.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The utterance that holds `row` (0 <= row < NumRows).
const HeldUtterance& UtteranceOf(const HeldFeatures& held, std::int64_t row) {
  const auto next = std::upper_bound(held.Utterances.begin(), held.Utterances.end(), row,
                                     [](std::int64_t r, const HeldUtterance& u) { return r < u.FirstRow; });
  return *(next - 1);
}

// `count` rows of one utterance from its row `first`.
void CopyUtteranceRows(const HeldFeatures& held, const HeldUtterance& u, std::int64_t first, std::int64_t count,
                       float* out) {
  const std::int64_t f = held.NumFeatures;
  const unsigned char* bytes = held.Bytes.data() + u.Offset;
  if (u.Floats) {
    std::memcpy(out, bytes + first * f * static_cast<std::int64_t>(sizeof(float)),
                static_cast<std::size_t>(count * f) * sizeof(float));
  } else {
    DecompressRows(u.Header, bytes, u.StoredFirstRow + first, count, u.StoredFirstCol, f, out);
  }
  if (held.Normalise == nullptr) return;
  for (std::int64_t r = 0; r < count; ++r) NormaliseRowAsStored(out + r * f, *held.Normalise);
}

}  // namespace

Status HoldUtterance(HeldFeatures& held, const KaldiMatrix& matrix) {
  const CompressedForm& stored = matrix.Compressed;
  HeldUtterance u;
  u.FirstRow = held.NumRows;
  u.Rows = matrix.Rows;
  u.Offset = static_cast<std::int64_t>(held.Bytes.size());
  u.Floats = !stored.Held;
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  if (stored.Held) {
    u.Header = stored.Header;
    u.StoredFirstRow = stored.FirstRow;
    u.StoredFirstCol = stored.FirstCol;
    bytes = stored.Bytes.data();
    size = static_cast<std::size_t>(CompressedDataBytes(stored.Header));
  } else {
    bytes = reinterpret_cast<const unsigned char*>(matrix.Values.data());
    size = matrix.Values.size() * sizeof(float);
  }
  try {
    held.Bytes.insert(held.Bytes.end(), bytes, bytes + size);
    held.Utterances.push_back(u);
  } catch (const std::bad_alloc&) {
    return Refuse(StatusCode::kNoMemory, "Not enough memory for the features held");
  }
  held.NumRows += matrix.Rows;
  return {};
}

void CopyHeldRows(const HeldFeatures& held, std::int64_t first, std::int64_t count, float* out) {
  const std::int64_t f = held.NumFeatures;
  const std::int64_t last = held.NumRows - 1;
  for (std::int64_t i = 0; i < count;) {
    const std::int64_t row = first + i;
    if (row < 0 || row > last) {
      const std::int64_t clamped = std::clamp<std::int64_t>(row, 0, last);
      const HeldUtterance& u = UtteranceOf(held, clamped);
      CopyUtteranceRows(held, u, clamped - u.FirstRow, 1, out + i * f);
      ++i;
      continue;
    }
    const HeldUtterance& u = UtteranceOf(held, row);
    const std::int64_t run = std::min(count - i, u.FirstRow + u.Rows - row);
    CopyUtteranceRows(held, u, row - u.FirstRow, run, out + i * f);
    i += run;
  }
}
