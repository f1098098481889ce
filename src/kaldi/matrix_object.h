#pragma once
// One matrix as Kaldi writes it, from where it starts in a file (behind an
// archive's "key ", or at an scp entry's offset): "\0B" and a binary float,
// double or compressed matrix, or a text matrix "[ ... ]".

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "kaldi/byte_source.h"
#include "kaldi/compressed_matrix.h"

// A compressed matrix as it was stored, kept beside its values for a reader
// that holds features compressed (KaldiMatrixReader::KeepCompressed).
struct CompressedForm {
  // Set when the matrix was compressed and its bytes are here.
  bool Held = false;
  CompressedHeader Header;
  std::vector<unsigned char> Bytes;  // CompressedDataBytes(Header) of them
  // Where the matrix's Rows x Cols start in the stored one (an scp entry's
  // range keeps a part of it).
  std::int64_t FirstRow = 0;
  std::int64_t FirstCol = 0;
};

// One matrix of a table, as every reader and writer of tables hands it on.
struct KaldiMatrix {
  std::string Key;  // the utterance id
  std::int64_t Rows = 0;
  std::int64_t Cols = 0;
  std::vector<float> Values;  // Rows x Cols, row-major
  // A matrix without values is read as 0 x 0, whatever sizes it was
  // written with: Rows > 0 means Cols > 0.
  CompressedForm Compressed;
};

// Room kept from one matrix to the next (double data, compressed bytes).
struct ObjectScratch {
  std::vector<unsigned char> Bytes;
  // Compressed bytes go to KaldiMatrix::Compressed instead, and stay there.
  bool KeepCompressed = false;
};

// Reads the matrix at src's position into `matrix` (its Key left alone).
// `file` and the matrix's key name the place in a refusal:
// "FILE: utterance KEY at byte N: what is wrong". A value that is not a
// finite float (NaN, an infinity, a double beyond float) is kBadValue.
Status ReadMatrixObject(ByteSource& src, const std::string& file, KaldiMatrix& matrix, ObjectScratch& scratch);

// The one line of a damaged table.
Status Damaged(const std::string& file, const std::string& key, std::int64_t offset, const std::string& problem,
               StatusCode code = StatusCode::kBadFormat);

// Bytes as they may be shown in a message: printable ones as they are,
// others as \ooo escapes; at most `limit` bytes, "..." when more.
std::string ShownBytes(const char* bytes, std::size_t size, std::size_t limit = 24);
