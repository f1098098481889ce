#pragma once
// Kaldi's compressed matrices, decompressed with the same float operations
// in the same order as Kaldi's own CompressedMatrix::CopyToMat, so that every
// value has the bits Kaldi's tools would hand on.
//
// Three layouts follow the token: "CM" (one byte per value, column-major,
// each column with four 16-bit percentiles that the byte is placed between),
// "CM2" (16 bits per value, row-major) and "CM3" (8 bits per value,
// row-major). All of them start with the minimum and range (floats) and the
// row and column counts (int32), little-endian.

#include <cstddef>
#include <cstdint>

enum class CompressedLayout { kByteColumns, kTwoByte, kOneByte };

struct CompressedHeader {
  CompressedLayout Layout = CompressedLayout::kByteColumns;
  float Min = 0;
  float Range = 0;
  std::int32_t Rows = 0;
  std::int32_t Cols = 0;
};

// The bytes behind the 16-byte header: the per-column percentiles and the
// values.
std::int64_t CompressedDataBytes(const CompressedHeader& header);

// Decompresses `data` (CompressedDataBytes of it) into Rows x Cols floats,
// row-major.
void DecompressMatrix(const CompressedHeader& header, const unsigned char* data, float* out);

// The same values of a part only: `rows` rows from `first_row`, `cols`
// columns from `first_col` (all inside the matrix), into rows x cols floats,
// row-major. Every layout stores each value on its own (CM's columns keep
// their percentiles in their own header), so single rows of a matrix held
// compressed decode to the bits the whole matrix would.
void DecompressRows(const CompressedHeader& header, const unsigned char* data, std::int64_t first_row,
                    std::int64_t rows, std::int64_t first_col, std::int64_t cols, float* out);
