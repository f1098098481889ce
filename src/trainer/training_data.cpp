#include "trainer/training_data.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/atomic_file.h"
#include "common/cnum.h"
#include "common/printed.h"
#include "trainer/line_reader.h"

namespace {

bool IsBlank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

DataStatus Refuse(DataError error, std::string reason) { return {error, std::move(reason)}; }

DataStatus CannotOpen(const std::string& path) {
  return Refuse(DataError::kCannotOpen, Printed("Cannot open %s: %s", path.c_str(), std::strerror(errno)));
}

// A field shown in a message: long texts are cut, so the line stays one line
// of reasonable length.
std::string FieldText(const char* first, const char* last) {
  constexpr std::ptrdiff_t kShown = 40;
  if (last - first <= kShown) return std::string(first, last);
  return std::string(first, first + kShown) + "...";
}

}  // namespace

DataStatus MeasureDataFile(const std::string& path, DataLayout layout, DataShape& shape) {
  LineReader reader;
  if (!reader.Open(path)) return CannotOpen(path);
  const char* line;
  std::size_t length;
  shape = DataShape();
  bool first = true;
  while (reader.Next(line, length)) {
    if (first) {
      shape.NumFeatures = std::count(line, line + length, ',');
      if (layout == DataLayout::kUnlabelled && length > 0) ++shape.NumFeatures;
    }
    first = false;
    if (length > 0) ++shape.NumRows;
  }
  if (reader.failed()) return Refuse(DataError::kCannotOpen, Printed("Cannot read %s", path.c_str()));
  return {};
}

DataStatus CheckDataShape(const std::string& path, const DataShape& shape, std::int32_t neighbors) {
  const std::int64_t window = (2 * static_cast<std::int64_t>(neighbors) + 1) * shape.NumFeatures;
  if (shape.NumRows > INT_MAX || shape.NumFeatures > INT_MAX || window > INT_MAX) {
    return Refuse(DataError::kTooLarge, Printed("%s is too large: %lld rows, window of %lld values", path.c_str(),
                                               static_cast<long long>(shape.NumRows), static_cast<long long>(window)));
  }
  if (shape.NumRows == 0) return Refuse(DataError::kNoRows, Printed("%s is empty: it holds no data rows", path.c_str()));
  if (shape.NumFeatures == 0) {
    return Refuse(DataError::kNoFeatures,
                  Printed("The first line of %s holds no features: every row needs its values before the class "
                         "number, separated by commas",
                         path.c_str()));
  }
  return {};
}

DataStatus AllocateTrainingData(const DataShape& shape, std::int32_t neighbors, DataLayout layout, TrainingData& data) {
  data.NumFeatures = static_cast<std::int32_t>(shape.NumFeatures);
  data.NumRows = static_cast<std::int32_t>(shape.NumRows);
  data.Neighbors = neighbors;
  data.WindowSize = static_cast<std::int32_t>((2 * std::int64_t{neighbors} + 1) * shape.NumFeatures);
  data.FeatureMatrix = AlignedBuffer<float>::Allocate(
      static_cast<std::size_t>(shape.NumRows + 2 * std::int64_t{neighbors}) * static_cast<std::size_t>(shape.NumFeatures));
  if (!data.FeatureMatrix) return Refuse(DataError::kNoMemory, "Not enough memory for the data rows");
  if (layout == DataLayout::kLabelled) {
    data.RowLabels = AlignedBuffer<std::int32_t>::Allocate(static_cast<std::size_t>(shape.NumRows));
    if (!data.RowLabels) return Refuse(DataError::kNoMemory, "Not enough memory for the row labels");
  }
  return {};
}

float* AppendRowCopies(float* end, std::int64_t features, std::int32_t copies) {
  std::int64_t count = features * copies;
  for (std::int64_t i = 0; i < count; ++i) end[i] = end[i - features];
  return end + count;
}

DataStatus ParseDataRow(const RowParser& parser, const char* line, std::size_t length, long line_number,
                        float* features, std::int32_t& class_index) {
  const std::int64_t f = parser.NumFeatures;
  const bool labelled = parser.Layout == DataLayout::kLabelled;
  const char* p = line;
  const char* end = line + length;
  std::int64_t fields = 0;
  const char* class_first = nullptr;
  const char* class_last = nullptr;
  for (;;) {
    while (p < end && *p == ',') ++p;
    if (p == end) break;
    const char* stop = fields < f ? ScanPlainDecimalToFloat(p, end, ',', features[fields]) : nullptr;
    if (!stop) {
      const char* comma = static_cast<const char*>(std::memchr(p, ',', end - p));
      stop = comma ? comma : end;
      if (fields < f) {
        // Only the slow path can meet an exponent, "inf" or "nan": the plain
        // decimals of the fast path are always finite floats.
        features[fields] = CAtofRangeToFloat(p, stop);
        if (!std::isfinite(features[fields])) {
          return Refuse(DataError::kBadValue,
                        Printed("Wrong value in %s at line %ld, field %lld: %s is not a finite number",
                               parser.Path.c_str(), line_number, static_cast<long long>(fields + 1),
                               FieldText(p, stop).c_str()));
        }
      } else {
        class_first = p;
        class_last = stop;
      }
    }
    ++fields;
    p = stop;
  }
  const std::int64_t expected = labelled ? f + 1 : f;
  if (fields != expected) {
    return Refuse(DataError::kFieldCount,
                  Printed("Wrong input format in %s at line %ld: %lld fields, the first line has %lld",
                         parser.Path.c_str(), line_number, static_cast<long long>(fields),
                         static_cast<long long>(expected)));
  }
  if (!labelled) return {};
  const std::int64_t class_number = CAtoiRange(class_first, class_last);
  if (class_number < 1 || class_number > kMaxClasses) {
    return Refuse(DataError::kClassRange, Printed("Wrong class number in %s at line %ld: %lld is not in 1 to %d",
                                                 parser.Path.c_str(), line_number,
                                                 static_cast<long long>(class_number), kMaxClasses));
  }
  class_index = static_cast<std::int32_t>(class_number - 1);
  return {};
}

DataStatus ReadDataRows(const std::string& path, DataLayout layout, TrainingData& data) {
  LineReader reader;
  if (!reader.Open(path)) return CannotOpen(path);
  const RowParser parser{path, data.NumFeatures, layout};
  const bool labelled = layout == DataLayout::kLabelled;
  const std::int64_t f = data.NumFeatures;
  std::vector<std::int32_t> counts(labelled ? kMaxClasses : 0, 0);
  float* p = data.FeatureMatrix.data();
  std::int32_t row = 0;
  std::int32_t highest = 0;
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
    std::int32_t index = 0;
    DataStatus status = ParseDataRow(parser, line, length, reader.line_number(), p, index);
    if (!status.ok()) return status;
    p += f;
    if (row == 0) p = AppendRowCopies(p, f, data.Neighbors);
    if (labelled) {
      ++counts[index];
      data.RowLabels[row] = index;
      highest = std::max(highest, index);
    }
    ++row;
  }
  if (reader.failed() || row != data.NumRows) {
    return Refuse(DataError::kChanged,
                  Printed("Cannot read %s: it changed or could not be read while loading", path.c_str()));
  }
  AppendRowCopies(p, f, data.Neighbors);
  if (labelled) {
    data.NumClasses = highest + 1;
    data.ClassCounts.assign(counts.begin(), counts.begin() + data.NumClasses);
  }
  return {};
}

DataStatus LoadDataFile(const std::string& path, DataLayout layout, std::int32_t neighbors, TrainingData& data) {
  DataShape shape;
  DataStatus status = MeasureDataFile(path, layout, shape);
  if (status.ok()) status = CheckDataShape(path, shape, neighbors);
  if (status.ok()) status = AllocateTrainingData(shape, neighbors, layout, data);
  if (status.ok()) status = ReadDataRows(path, layout, data);
  return status;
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
