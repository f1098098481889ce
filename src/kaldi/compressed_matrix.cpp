#include "kaldi/compressed_matrix.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::int64_t kPercentileBytes = 8;  // four uint16 per column
constexpr std::int64_t kTableRows = 128;

std::uint16_t Uint16At(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// A percentile's value. Kaldi multiplies the range by the float nearest to
// 1/65535 first, then by the percentile, all in float.
float PercentileValue(const CompressedHeader& h, std::uint16_t p) {
  return h.Min + h.Range * 1.52590218966964e-05F * static_cast<float>(p);
}

// The three pieces of a column: bytes 0 to 64 lie between the 0th and 25th
// percentile, 64 to 192 between the 25th and 75th, 192 to 255 between the
// 75th and 100th. The products with 1/64, 1/128 and 1/63 are double (Kaldi
// writes the constants as doubles), and so is the sum with the lower end;
// the result is rounded to float once, at the end. The piece is picked by
// index, not by branches, which random bytes would mispredict; each piece's
// operations are Kaldi's, in Kaldi's order.
struct Column {
  float Low[3];   // P0, P25, P75
  float Span[3];  // P25 - P0, P75 - P25, P100 - P75, in float as Kaldi takes them

  float Value(unsigned char byte) const {
    static constexpr double kScale[3] = {1 / 64.0, 1 / 128.0, 1 / 63.0};
    static constexpr int kFirst[3] = {0, 64, 192};
    const int piece = (byte > 64) + (byte > 192);
    return static_cast<float>(static_cast<double>(Low[piece]) +
                              static_cast<double>(Span[piece] * static_cast<float>(byte - kFirst[piece])) *
                                  kScale[piece]);
  }
};

Column ColumnAt(const CompressedHeader& h, const unsigned char* percentiles, std::int64_t c) {
  const unsigned char* p = percentiles + c * kPercentileBytes;
  const float p0 = PercentileValue(h, Uint16At(p)), p25 = PercentileValue(h, Uint16At(p + 2));
  const float p75 = PercentileValue(h, Uint16At(p + 4)), p100 = PercentileValue(h, Uint16At(p + 6));
  return {{p0, p25, p75}, {p25 - p0, p75 - p25, p100 - p75}};
}

void DecompressByteColumns(const CompressedHeader& h, const unsigned char* data, float* out) {
  const std::int64_t rows = h.Rows, cols = h.Cols;
  const unsigned char* percentiles = data;
  const unsigned char* bytes = data + cols * kPercentileBytes;
  // A column's 256 possible values are worked out once when the column is
  // long enough: each value costs a double sum, a table a load. A short
  // column is cheaper value by value. Both give the same bits.
  float table[256];
  for (std::int64_t c = 0; c < cols; ++c) {
    const Column column = ColumnAt(h, percentiles, c);
    const unsigned char* in = bytes + c * rows;
    float* to = out + c;
    if (rows >= kTableRows) {
      for (int b = 0; b < 256; ++b) table[b] = column.Value(static_cast<unsigned char>(b));
      for (std::int64_t r = 0; r < rows; ++r) to[r * cols] = table[in[r]];
    } else {
      for (std::int64_t r = 0; r < rows; ++r) to[r * cols] = column.Value(in[r]);
    }
  }
}

// A few rows of CM, row by row: the columns' percentiles are worked out once
// for a group of columns and read for every row.
void DecompressByteColumnRows(const CompressedHeader& h, const unsigned char* data, std::int64_t first_row,
                              std::int64_t rows, std::int64_t first_col, std::int64_t cols, float* out) {
  constexpr std::int64_t kGroup = 64;
  const unsigned char* bytes = data + std::int64_t{h.Cols} * kPercentileBytes;
  Column group[kGroup];
  for (std::int64_t c0 = 0; c0 < cols; c0 += kGroup) {
    const std::int64_t width = std::min(kGroup, cols - c0);
    for (std::int64_t c = 0; c < width; ++c) group[c] = ColumnAt(h, data, first_col + c0 + c);
    for (std::int64_t r = 0; r < rows; ++r) {
      const unsigned char* in = bytes + (first_col + c0) * h.Rows + first_row + r;
      float* to = out + r * cols + c0;
      for (std::int64_t c = 0; c < width; ++c) to[c] = group[c].Value(in[c * h.Rows]);
    }
  }
}

// Kaldi rounds the step (range times the double 1/65535 or 1/255) to float
// and then works in float: min + value * step.
// The row-major layouts, a part of the rows and columns at a time.
void DecompressTwoByte(const CompressedHeader& h, const unsigned char* data, std::int64_t first_row,
                       std::int64_t rows, std::int64_t first_col, std::int64_t cols, float* out) {
  const float min = h.Min;
  const float step = static_cast<float>(static_cast<double>(h.Range) * (1.0 / 65535.0));
  for (std::int64_t r = 0; r < rows; ++r) {
    const unsigned char* in = data + 2 * ((first_row + r) * h.Cols + first_col);
    float* to = out + r * cols;
    for (std::int64_t c = 0; c < cols; ++c) to[c] = min + static_cast<float>(Uint16At(in + 2 * c)) * step;
  }
}

void DecompressOneByte(const CompressedHeader& h, const unsigned char* data, std::int64_t first_row,
                       std::int64_t rows, std::int64_t first_col, std::int64_t cols, float* out) {
  const float min = h.Min;
  const float step = static_cast<float>(static_cast<double>(h.Range) * (1.0 / 255.0));
  for (std::int64_t r = 0; r < rows; ++r) {
    const unsigned char* in = data + (first_row + r) * h.Cols + first_col;
    float* to = out + r * cols;
    for (std::int64_t c = 0; c < cols; ++c) to[c] = min + static_cast<float>(in[c]) * step;
  }
}

}  // namespace

std::int64_t CompressedDataBytes(const CompressedHeader& h) {
  const std::int64_t rows = h.Rows, cols = h.Cols;
  switch (h.Layout) {
    case CompressedLayout::kByteColumns:
      return cols * (kPercentileBytes + rows);
    case CompressedLayout::kTwoByte:
      return 2 * rows * cols;
    case CompressedLayout::kOneByte:
      return rows * cols;
  }
  return 0;
}

void DecompressMatrix(const CompressedHeader& h, const unsigned char* data, float* out) {
  switch (h.Layout) {
    case CompressedLayout::kByteColumns:
      DecompressByteColumns(h, data, out);
      return;
    case CompressedLayout::kTwoByte:
      DecompressTwoByte(h, data, 0, h.Rows, 0, h.Cols, out);
      return;
    case CompressedLayout::kOneByte:
      DecompressOneByte(h, data, 0, h.Rows, 0, h.Cols, out);
      return;
  }
}

void DecompressRows(const CompressedHeader& h, const unsigned char* data, std::int64_t first_row, std::int64_t rows,
                    std::int64_t first_col, std::int64_t cols, float* out) {
  switch (h.Layout) {
    case CompressedLayout::kByteColumns:
      DecompressByteColumnRows(h, data, first_row, rows, first_col, cols, out);
      return;
    case CompressedLayout::kTwoByte:
      DecompressTwoByte(h, data, first_row, rows, first_col, cols, out);
      return;
    case CompressedLayout::kOneByte:
      DecompressOneByte(h, data, first_row, rows, first_col, cols, out);
      return;
  }
}
