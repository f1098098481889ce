#pragma once
// Feature norms: the mean and standard deviation of every feature over the
// training rows, so that a sigmoid network sees inputs of similar scale.
//
// The norms file is text, one number per line:
//
//   F                      the feature count
//   mean 1 ... mean F      F lines
//   dev 1 ... dev F        F lines
//
// Means and deviations are doubles written with 17 significant digits, so
// they read back exactly. A deviation of 0 marks a constant column, which is
// centred but not divided.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/status.h"

struct Norms {
  std::int32_t NumFeatures = 0;
  std::vector<double> Means;
  std::vector<double> Deviations;
};

// Running statistics of the rows seen so far, in double precision. Welford's
// update keeps the squared deviations accurate also when a feature's mean is
// large against its spread (log energies, unnormalised cepstra).
struct FeatureStats {
  std::int64_t Rows = 0;
  std::vector<double> Means;
  std::vector<double> SquaredDeviations;
};

FeatureStats StartFeatureStats(std::int32_t features);
void AddRow(FeatureStats& stats, const float* row);
// AddRow for `count` consecutive rows, on features [first, last) only, so
// that the features can be split over threads: each feature's sums are
// those of AddRow row after row. Leaves Rows to the caller, who adds `count`
// once every feature is done. Features are taken kStatsGroup at a time: a
// split at multiples of it keeps every part at full speed.
inline constexpr std::size_t kStatsGroup = 8;
void AddRowFeatures(FeatureStats& stats, const float* rows, std::int64_t count, std::size_t first,
                    std::size_t last);
// Means and population standard deviations (divided by the row count).
// Needs at least one row.
Norms FinishNorms(const FeatureStats& stats);

// (x - mean) / deviation in double, rounded to float; x - mean where the
// deviation is 0.
void NormaliseRow(float* row, const Norms& norms);

// NormaliseRow, then each value rounded to six decimals exactly as a data
// file written by corvane-norm stores it and the loader reads it back: a
// network trained on that file sees the same inputs from raw features.
void NormaliseRowAsStored(float* row, const Norms& norms);

// Writes the norms file whole or not at all (kCannotWrite with the system's
// reason when it could not be).
Status WriteNorms(const std::string& path, const Norms& norms);
// Writes the norms file to `file` opened on `path` and finishes it; the
// caller's commit then puts it in place. kCannotWrite with the system's
// reason when it could not be written (the target is untouched).
Status StageNorms(OutputFile& file, const std::string& path, const Norms& norms);
// Reads a norms file. Refuses, with one line naming the file and line, a
// file that cannot be opened (kCannotOpen) or read (kReadError), is empty
// (kNoRows), ends early, holds anything but one number per line, a count
// that is not a whole number above 0, or lines beyond the 2F + 1 values
// (kBadFormat), a value that is not finite or a negative deviation
// (kBadValue). Any finite values are read back as they were written; the
// user of the norms holds them against CheckNormsRange.
Status ReadNorms(const std::string& path, Norms& norms);

// Refuses (kBadValue, naming the file at `path` and the feature) norms that
// no float feature could have: a mean beyond the float range, or a deviation
// above 0 but below the smallest normal float (FLT_MIN). Either turns the
// normalised values into infinities: x - mean overflows the float it is
// stored in, or a difference of a few units divided by the deviation does.
// A deviation of 0 (a constant column) is fine, it is not divided by.
Status CheckNormsRange(const std::string& path, const Norms& norms);
