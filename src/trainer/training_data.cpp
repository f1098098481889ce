#include "trainer/training_data.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/atomic_file.h"
#include "common/cnum.h"
#include "trainer/line_reader.h"

std::int32_t ClassCounts[kMaxClasses] = {};

namespace {

bool IsBlank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::int64_t CountCommas(const char* line, std::size_t length) {
  return std::count(line, line + length, ',');
}

// The shape of the file: F from the first line, L = the non-empty lines.
bool MeasureDataFile(const std::string& path, std::int64_t& features, std::int64_t& rows) {
  LineReader reader;
  if (!reader.Open(path)) return false;
  const char* line;
  std::size_t length;
  features = 0;
  rows = 0;
  bool first = true;
  while (reader.Next(line, length)) {
    if (first) features = CountCommas(line, length);
    first = false;
    if (length > 0) ++rows;
  }
  return !reader.failed();
}

// Stores N copies of the F floats that end at `end`, float by float from F
// floats back, and returns the new end.
float* AppendCopies(float* end, std::int64_t features, std::int32_t copies) {
  std::int64_t count = features * copies;
  for (std::int64_t i = 0; i < count; ++i) end[i] = end[i - features];
  return end + count;
}

enum class RowStatus { kOk, kFieldCount, kClassRange };

// Splits one line at commas as strtok does (runs of commas are one separator,
// no empty fields) and stores its F features at `out`. The class number is
// the field after the F features; a line with any other number of fields is
// refused, so every accepted row contributes exactly F features.
RowStatus ParseRow(const char* line, std::size_t length, std::int64_t features, float* out, std::int64_t& class_number,
                   std::int64_t& fields) {
  const char* p = line;
  const char* end = line + length;
  fields = 0;
  const char* class_first = nullptr;
  const char* class_last = nullptr;
  for (;;) {
    while (p < end && *p == ',') ++p;
    if (p == end) break;
    const char* stop = fields < features ? ScanPlainDecimalToFloat(p, end, ',', out[fields]) : nullptr;
    if (!stop) {
      const char* comma = static_cast<const char*>(std::memchr(p, ',', end - p));
      stop = comma ? comma : end;
      if (fields < features) {
        out[fields] = CAtofRangeToFloat(p, stop);
      } else {
        class_first = p;
        class_last = stop;
      }
    }
    ++fields;
    p = stop;
  }
  if (fields != features + 1) return RowStatus::kFieldCount;
  class_number = CAtoiRange(class_first, class_last);
  if (class_number < 1 || class_number > kMaxClasses) return RowStatus::kClassRange;
  return RowStatus::kOk;
}

bool ReadRows(const std::string& path, std::int32_t neighbors, TrainingData& data, std::int32_t& highest) {
  LineReader reader;
  if (!reader.Open(path)) {
    std::fputs("\nCannot find file!\n", stdout);
    return false;
  }
  const std::int64_t f = data.NumFeatures;
  float* p = data.FeatureMatrix.data();
  std::int32_t row = 0;
  highest = 0;
  const char* line;
  std::size_t length;
  while (reader.Next(line, length)) {
    if (length == 0) continue;
    // More rows than the counting pass saw: the file grew while loading, and
    // the matrix has no room for them. Counted so the check below refuses it.
    if (row == data.NumRows) {
      ++row;
      break;
    }
    std::int64_t class_number = 0, fields = 0;
    RowStatus status = ParseRow(line, length, f, p, class_number, fields);
    if (status == RowStatus::kFieldCount) {
      std::printf("\nWrong input format in %s at line %ld: %lld fields, the first line has %lld\n", path.c_str(),
                  reader.line_number(), static_cast<long long>(fields), static_cast<long long>(f + 1));
      return false;
    }
    if (status == RowStatus::kClassRange) {
      std::printf("\nWrong class number in %s at line %ld: %lld is not in 1 to %d\n", path.c_str(), reader.line_number(),
                  static_cast<long long>(class_number), kMaxClasses);
      return false;
    }
    p += f;
    if (row == 0) p = AppendCopies(p, f, neighbors);
    std::int32_t index = static_cast<std::int32_t>(class_number - 1);
    ++ClassCounts[index];
    data.RowLabels[row] = index;
    highest = std::max(highest, index);
    ++row;
  }
  if (reader.failed() || row != data.NumRows) {
    std::printf("\nCannot read %s: it changed or could not be read while loading\n", path.c_str());
    return false;
  }
  AppendCopies(p, f, neighbors);
  return true;
}

}  // namespace

bool LoadTrainingData(const std::string& path, std::int32_t neighbors, TrainingData& data) {
  std::int64_t features = 0, rows = 0;
  if (!MeasureDataFile(path, features, rows)) {
    std::fputs("Cannot find file!\n", stdout);
    return false;
  }
  std::printf("Number of features in trainfile: %d\n", static_cast<int>(features));
  std::printf("Number of data lines in trainfile: %d\n", static_cast<int>(rows));
  const std::int64_t window = (2 * static_cast<std::int64_t>(neighbors) + 1) * features;
  if (rows > INT_MAX || features > INT_MAX || window > INT_MAX) {
    std::printf("%s is too large: %lld rows, window of %lld values\n", path.c_str(), static_cast<long long>(rows),
                static_cast<long long>(window));
    return false;
  }
  data.NumFeatures = static_cast<std::int32_t>(features);
  data.NumRows = static_cast<std::int32_t>(rows);
  data.WindowSize = static_cast<std::int32_t>(window);
  data.FeatureMatrix = AlignedBuffer<float>::Allocate(static_cast<std::size_t>(rows + 2 * std::int64_t{neighbors}) *
                                                      static_cast<std::size_t>(features));
  if (!data.FeatureMatrix) {
    std::fputs("Not enough memory!\n", stdout);
    return false;
  }
  data.RowLabels = AlignedBuffer<std::int32_t>::Allocate(static_cast<std::size_t>(rows));
  if (!data.RowLabels) {
    std::fputs("Not enough memory!\n", stdout);
    return false;
  }
  std::fputs("Reading trainfile...", stdout);
  std::int32_t highest = 0;
  if (!ReadRows(path, neighbors, data, highest)) return false;
  std::fputs("done\n", stdout);

  data.NumClasses = highest + 1;
  std::printf("Number of classes in datafile: %i\n", data.NumClasses);
  for (std::int32_t c = 0; c < data.NumClasses; ++c) {
    if (ClassCounts[c] == 0) std::printf("Class %i has no examples!\n", c);
  }
  std::printf("Number of neighboring raws used during training: %d\n", neighbors);
  return true;
}

AlignedBuffer<std::int32_t> ReadGuessedLabels(const std::string& path, std::int32_t rows, bool& failed) {
  failed = false;
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return {};
  std::fputs("Guessed labels found, loading!\n", stdout);
  auto labels = AlignedBuffer<std::int32_t>::Allocate(static_cast<std::size_t>(rows));
  if (!labels && rows > 0) {
    std::fclose(file);
    std::fputs("Not enough memory!\n", stdout);
    failed = true;
    return {};
  }
  std::string token;
  for (std::int32_t i = 0; i < rows; ++i) {
    token.clear();
    int c;
    while ((c = getc_unlocked(file)) != EOF && IsBlank(c)) {
    }
    for (; c != EOF && !IsBlank(c); c = getc_unlocked(file)) token.push_back(static_cast<char>(c));
    // A missing token reads as an empty one: atoi gives 0, the entry -1.
    labels[i] = static_cast<std::int32_t>(std::max<std::int64_t>(std::int64_t{CAtoi(token.c_str())} - 1, INT32_MIN));
  }
  std::fclose(file);
  return labels;
}

bool WriteClassFrequencies(const std::string& path, std::int32_t classes, const std::int32_t* counts) {
  AtomicFile file;
  if (!file.Open(path)) return false;
  std::fprintf(file.stream(), "%i\n", classes);
  std::int32_t sum = 0;
  for (std::int32_t c = 0; c < classes; ++c) {
    std::fprintf(file.stream(), "%i\n", counts[c]);
    sum += counts[c];
  }
  std::fprintf(file.stream(), "%i\n", sum);
  return file.Commit();
}
