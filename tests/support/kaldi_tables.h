#pragma once
// Kaldi tables for tests of the programs that read and write them: written
// and read through the library's own writer and reader, so that a test
// states its matrices and not their bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kaldi/kaldi_table.h"

namespace testsupport {

// Writes `matrices` to `wspecifier` ("ark:FILE", "ark,scp:FILE,SCPFILE").
inline void WriteKaldiTable(const std::string& wspecifier, const std::vector<KaldiMatrix>& matrices) {
  KaldiMatrixWriter writer;
  ASSERT_TRUE(writer.Open(wspecifier).ok()) << wspecifier;
  for (const KaldiMatrix& m : matrices) {
    ASSERT_TRUE(writer.Write(m.Key, m.Values.data(), m.Rows, m.Cols).ok()) << m.Key;
  }
  ASSERT_TRUE(writer.Commit().ok()) << wspecifier;
}

// Every matrix of the table `rspecifier`, in its order; empty after a
// failure, which the test is told of.
inline std::vector<KaldiMatrix> ReadKaldiTable(const std::string& rspecifier) {
  std::vector<KaldiMatrix> matrices;
  KaldiMatrixReader reader;
  Status status = reader.Open(rspecifier);
  EXPECT_TRUE(status.ok()) << status.Reason;
  for (bool done = false; status.ok();) {
    KaldiMatrix m;
    status = reader.Next(m, done);
    EXPECT_TRUE(status.ok()) << status.Reason;
    if (!status.ok() || done) break;
    matrices.push_back(std::move(m));
  }
  if (!status.ok()) matrices.clear();
  return matrices;
}

// A matrix of `rows` rows from its values, row after row.
inline KaldiMatrix Matrix(const std::string& key, std::int64_t rows, std::vector<float> values) {
  KaldiMatrix m;
  m.Key = key;
  m.Rows = rows;
  m.Cols = rows == 0 ? 0 : static_cast<std::int64_t>(values.size()) / rows;
  m.Values = std::move(values);
  return m;
}

// One compressed matrix of an archive, "\0B" and its token onwards: a
// header of `min`, `range`, `rows` and `cols`, then bytes drawn from
// `seed`: for "CM" every column's four percentiles, ascending, and its
// bytes; for "CM2" and "CM3" the values. Any such bytes are a valid
// compressed matrix, which decompresses to values that Kaldi's tools
// would hand on (there is no compressor here, and none is needed).
inline std::string CompressedObject(const std::string& token, float min, float range, std::int32_t rows,
                                    std::int32_t cols, std::uint32_t seed) {
  std::string bytes = std::string("\0B", 2) + token + " ";
  const auto put = [&bytes](const void* p, std::size_t n) { bytes.append(static_cast<const char*>(p), n); };
  put(&min, 4);
  put(&range, 4);
  put(&rows, 4);
  put(&cols, 4);
  std::uint32_t state = seed;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const std::int64_t values = std::int64_t{rows} * cols;
  if (token == "CM") {
    for (std::int32_t c = 0; c < cols; ++c) {
      std::uint16_t p[4];
      p[0] = static_cast<std::uint16_t>(next() % 20000);
      for (int k = 1; k < 4; ++k) p[k] = static_cast<std::uint16_t>(p[k - 1] + next() % 15000);
      put(p, sizeof p);
    }
    for (std::int64_t i = 0; i < values; ++i) bytes.push_back(static_cast<char>(next() & 0xff));
  } else {
    const int width = token == "CM2" ? 2 : 1;
    for (std::int64_t i = 0; i < values * width; ++i) bytes.push_back(static_cast<char>(next() & 0xff));
  }
  return bytes;
}

// Writes an archive of one compressed matrix per entry: key, rows, cols.
struct CompressedEntry {
  std::string Key;
  std::int32_t Rows = 0;
  std::int32_t Cols = 0;
};
inline void WriteCompressedArchive(const std::string& path, const std::string& token,
                                   const std::vector<CompressedEntry>& entries, std::uint32_t seed) {
  std::ofstream out(path, std::ios::binary);
  for (const CompressedEntry& e : entries) {
    out << e.Key << ' ' << CompressedObject(token, -3.5f, 9.25f, e.Rows, e.Cols, seed++);
  }
}

}  // namespace testsupport
