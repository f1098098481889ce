#include "datafile/norms.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/output_file.h"
#include "common/blank.h"
#include "common/printed.h"
#include "common/fixed6.h"
#include "datafile/line_reader.h"

FeatureStats StartFeatureStats(std::int32_t features) {
  FeatureStats stats;
  stats.Means.assign(static_cast<std::size_t>(features), 0.0);
  stats.SquaredDeviations.assign(static_cast<std::size_t>(features), 0.0);
  return stats;
}

void AddRow(FeatureStats& stats, const float* row) {
  AddRowFeatures(stats, row, 1, 0, stats.Means.size());
  ++stats.Rows;
}

namespace {

// AddRowFeatures for `W` features from `first`, their sums kept in registers
// over all the rows: each feature's update waits for its update of the row
// before (a division among them), so several features side by side keep the
// core busy, and no sum goes through memory between rows.
template <std::size_t W>
void AddFeatureGroup(FeatureStats& stats, const float* rows, std::int64_t count, std::size_t first) {
  const std::size_t features = stats.Means.size();
  double means[W], squares[W];
  for (std::size_t k = 0; k < W; ++k) {
    means[k] = stats.Means[first + k];
    squares[k] = stats.SquaredDeviations[first + k];
  }
  for (std::int64_t r = 0; r < count; ++r) {
    const double n = static_cast<double>(stats.Rows + r + 1);
    const float* row = rows + static_cast<std::size_t>(r) * features + first;
    for (std::size_t k = 0; k < W; ++k) {
      const double x = row[k];
      const double delta = x - means[k];
      means[k] += delta / n;
      squares[k] += delta * (x - means[k]);
    }
  }
  for (std::size_t k = 0; k < W; ++k) {
    stats.Means[first + k] = means[k];
    stats.SquaredDeviations[first + k] = squares[k];
  }
}

}  // namespace

void AddRowFeatures(FeatureStats& stats, const float* rows, std::int64_t count, std::size_t first,
                    std::size_t last) {
  std::size_t f = first;
  for (; last - f >= kStatsGroup; f += kStatsGroup) AddFeatureGroup<kStatsGroup>(stats, rows, count, f);
  for (; last - f >= 2; f += 2) AddFeatureGroup<2>(stats, rows, count, f);
  if (f < last) AddFeatureGroup<1>(stats, rows, count, f);
}

Norms FinishNorms(const FeatureStats& stats) {
  Norms norms;
  norms.NumFeatures = static_cast<std::int32_t>(stats.Means.size());
  norms.Means = stats.Means;
  norms.Deviations.resize(stats.Means.size());
  for (std::size_t f = 0; f < stats.Means.size(); ++f) {
    norms.Deviations[f] = std::sqrt(stats.SquaredDeviations[f] / static_cast<double>(stats.Rows));
  }
  return norms;
}

void NormaliseRow(float* row, const Norms& norms) {
  const double* means = norms.Means.data();
  const double* deviations = norms.Deviations.data();
  // Dividing by 1 leaves the centred value as it is: a select of the divisor
  // instead of a branch lets the compiler work on several features at once.
  for (std::int32_t f = 0; f < norms.NumFeatures; ++f) {
    const double divisor = deviations[f] != 0.0 ? deviations[f] : 1.0;
    row[f] = static_cast<float>((static_cast<double>(row[f]) - means[f]) / divisor);
  }
}

void NormaliseRowAsStored(float* row, const Norms& norms) {
  NormaliseRow(row, norms);
  for (std::int32_t f = 0; f < norms.NumFeatures; ++f) row[f] = ReadBackFixed6(row[f]);
}

Status StageNorms(OutputFile& file, const std::string& path, const Norms& norms) {
  if (Status opened = file.Open(path); !opened.ok()) return opened;
  std::fprintf(file.stream(), "%d\n", norms.NumFeatures);
  for (double mean : norms.Means) std::fprintf(file.stream(), "%.17g\n", mean);
  for (double deviation : norms.Deviations) std::fprintf(file.stream(), "%.17g\n", deviation);
  return file.Finish();
}

Status WriteNorms(const std::string& path, const Norms& norms) {
  OutputFile file;
  if (Status staged = StageNorms(file, path, norms); !staged.ok()) return staged;
  return file.Commit();
}

namespace {

// The one number of a line, blanks around it allowed; false for anything else.
bool LineNumber(const char* line, std::size_t length, double& value) {
  const char* first = line;
  const char* last = line + length;
  TrimBlanks(first, last);
  if (first == last) return false;
  auto [ptr, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && ptr == last;
}

}  // namespace

Status ReadNorms(const std::string& path, Norms& norms) {
  LineReader reader;
  if (Status opened = reader.Open(path); !opened.ok()) {
    Status refused = Refuse(StatusCode::kCannotOpen, Printed("Cannot open the norms file %s", path.c_str()));
    refused.Cause = std::move(opened.Reason);
    return refused;
  }
  norms = Norms();
  std::int64_t needed = 1;  // the count, then 2F values once it is known
  std::int64_t got = 0;
  const char* line;
  std::size_t length;
  while (reader.Next(line, length)) {
    double value = 0.0;
    if (got == needed) {
      // Blank lines may follow the last value; anything else is too much.
      std::size_t blank = 0;
      while (blank < length && IsBlank(static_cast<unsigned char>(line[blank]))) ++blank;
      if (blank == length) continue;
      return Refuse(StatusCode::kBadFormat,
                    Printed("Norms file %s has more lines than its %d features need, at line %ld", path.c_str(),
                            norms.NumFeatures, reader.line_number()));
    }
    if (!LineNumber(line, length, value) || !std::isfinite(value)) {
      return Refuse(StatusCode::kBadValue,
                    Printed("Wrong norms file %s at line %ld: %.*s is not a finite number", path.c_str(),
                            reader.line_number(), static_cast<int>(std::min<std::size_t>(length, 40)), line));
    }
    if (got == 0) {
      if (value < 1 || value > 1e9 || value != std::floor(value)) {
        return Refuse(StatusCode::kBadFormat,
                      Printed("Wrong norms file %s at line 1: the feature count %.*s is not a whole number above 0",
                              path.c_str(), static_cast<int>(std::min<std::size_t>(length, 40)), line));
      }
      norms.NumFeatures = static_cast<std::int32_t>(value);
      // Nothing is reserved for the F values: the count is not yet backed by
      // any line, and a damaged one would claim gigabytes at once. The
      // values grow with the lines that are there.
      needed = 1 + 2 * std::int64_t{norms.NumFeatures};
    } else if (got <= norms.NumFeatures) {
      norms.Means.push_back(value);
    } else {
      if (value < 0) {
        return Refuse(StatusCode::kBadValue, Printed("Wrong norms file %s at line %ld: the deviation %.17g is negative",
                                                     path.c_str(), reader.line_number(), value));
      }
      norms.Deviations.push_back(value);
    }
    ++got;
  }
  if (reader.failed()) return reader.status();
  if (got == 0) return Refuse(StatusCode::kNoRows, Printed("Norms file %s is empty", path.c_str()));
  if (got < needed) {
    return Refuse(StatusCode::kBadFormat,
                  Printed("Norms file %s ends at line %lld: %d features need %lld lines", path.c_str(),
                          static_cast<long long>(got), norms.NumFeatures, static_cast<long long>(needed)));
  }
  return {};
}

Status CheckNormsRange(const std::string& path, const Norms& norms) {
  for (std::int32_t f = 0; f < norms.NumFeatures; ++f) {
    const double mean = norms.Means[static_cast<std::size_t>(f)];
    const double deviation = norms.Deviations[static_cast<std::size_t>(f)];
    if (std::fabs(mean) > FLT_MAX) {
      return Refuse(StatusCode::kBadValue,
                    Printed("Norms file %s: feature %d has the mean %g, beyond the range of float features, so "
                            "its normalised values would not be finite",
                            path.c_str(), f + 1, mean));
    }
    if (deviation != 0.0 && deviation < FLT_MIN) {
      return Refuse(StatusCode::kBadValue,
                    Printed("Norms file %s: feature %d has the deviation %g, below %g, so its normalised values "
                            "would not be finite",
                            path.c_str(), f + 1, deviation, static_cast<double>(FLT_MIN)));
    }
  }
  return {};
}
