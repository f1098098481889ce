#pragma once
// The features of a table held as they were stored: a compressed matrix
// keeps its bytes (CM: about one byte a value, a quarter of the floats), a
// matrix that was not compressed its floats. Rows are decompressed when
// they are read, a few at a time, with the one decompression Kaldi's
// tables are read with (compressed_matrix.h), so every row has the bits
// the decompressed table would give.

#include <cstdint>
#include <vector>

#include "common/status.h"
#include "datafile/norms.h"
#include "kaldi/compressed_matrix.h"
#include "kaldi/matrix_object.h"

struct HeldUtterance {
  std::int64_t FirstRow = 0;  // among the rows of every utterance held
  std::int64_t Rows = 0;
  std::int64_t Offset = 0;    // of its bytes in HeldFeatures::Bytes
  bool Floats = false;        // its Rows x F floats, not compressed bytes
  CompressedHeader Header;
  // Where its rows and columns start in the stored matrix (an scp range).
  std::int64_t StoredFirstRow = 0;
  std::int64_t StoredFirstCol = 0;
};

struct HeldFeatures {
  std::int32_t NumFeatures = 0;  // F
  std::int64_t NumRows = 0;      // of every utterance, one after the other
  std::vector<HeldUtterance> Utterances;
  std::vector<unsigned char> Bytes;
  // Applied to every row as it is decompressed (NormaliseRowAsStored), as
  // the loader of floats applies them once; null: the rows as stored.
  const Norms* Normalise = nullptr;
};

// Appends the utterance `matrix` (Cols == F, Rows > 0): its stored bytes
// when it was read with them (KaldiMatrix::Compressed), else its floats.
// kNoMemory when the bytes do not fit.
Status HoldUtterance(HeldFeatures& held, const KaldiMatrix& matrix);

// Rows first to first + count - 1, each index clamped to the rows held (as
// the widened feature matrix holds copies of the first and last row beyond
// the ends), F floats each into `out`. Reads `held` only: parts of a
// thread team may copy at once.
void CopyHeldRows(const HeldFeatures& held, std::int64_t first, std::int64_t count, float* out);
