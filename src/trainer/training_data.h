#pragma once
// The training data of a run: every row of the data file as floats, widened
// at both ends by copies of the first and last row so that the neighbour
// window of every row is one contiguous run inside the matrix.

#include <cstdint>
#include <string>

#include "common/aligned.h"

inline constexpr int kMaxClasses = 4096;

// Rows of the data file per class number (entry c counts class number c + 1),
// training and validation rows alike. One table for the run, zero at start.
extern std::int32_t ClassCounts[kMaxClasses];

struct TrainingData {
  // (L + 2N) x F floats, row-major: N + 1 copies of data row 0, rows 1 to
  // L - 2, N + 1 copies of row L - 1. The input vector of example t is the
  // W = (2N + 1) x F floats from row t.
  AlignedBuffer<float> FeatureMatrix;
  // Class index (class number - 1) of every data row.
  AlignedBuffer<std::int32_t> RowLabels;
  std::int32_t NumFeatures = 0;   // F
  std::int32_t NumRows = 0;       // L
  std::int32_t NumClasses = 0;    // C
  std::int32_t WindowSize = 0;    // W
};

// Reads the data file, printing the loading messages. On failure the message
// has been printed and false is returned.
bool LoadTrainingData(const std::string& path, std::int32_t neighbors, TrainingData& data);

// Reads `rows` guessed labels (minus one) when the file exists; entries the
// file does not have are -1. Returns an empty buffer when there is no file.
AlignedBuffer<std::int32_t> ReadGuessedLabels(const std::string& path, std::int32_t rows, bool& failed);

// Writes C, the first C class counts and their sum, one per line, whole or
// not at all. False when the file could not be written.
bool WriteClassFrequencies(const std::string& path, std::int32_t classes, const std::int32_t* counts);
