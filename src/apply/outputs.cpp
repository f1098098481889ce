#include "apply/outputs.h"

#include <charconv>
#include <cmath>

#include "common/blank.h"
#include "common/printed.h"
#include "common/status.h"
#include "datafile/line_reader.h"

namespace {

// The one integer of a line (blanks around it allowed), or false.
bool LineInteger(const char* line, std::size_t length, std::int64_t& value) {
  const char* first = line;
  const char* last = line + length;
  TrimBlanks(first, last);
  auto [ptr, ec] = std::from_chars(first, last, value);
  return first != last && ec == std::errc() && ptr == last;
}

}  // namespace

Status ReadLogPriors(const std::string& path, std::int32_t outputs, std::vector<float>& log_priors) {
  LineReader reader;
  if (Status opened = reader.Open(path); !opened.ok()) {
    return Refuse(StatusCode::kCannotOpen, Printed("Cannot open the priors file %s", path.c_str()));
  }
  std::vector<std::int64_t> values;
  const char* line;
  std::size_t length;
  while (reader.Next(line, length)) {
    std::int64_t value = 0;
    if (length == 0 && !values.empty()) continue;
    if (!LineInteger(line, length, value) || value < 0) {
      return Refuse(StatusCode::kBadFormat,
                    Printed("Wrong priors file %s at line %ld: a class-frequency file holds one count per line",
                            path.c_str(), reader.line_number()));
    }
    values.push_back(value);
  }
  if (reader.failed()) return reader.status();
  // An empty file is said in the words it has always had.
  if (values.empty()) return Refuse(StatusCode::kNoRows, Printed("Cannot read the priors file %s", path.c_str()));
  // Counts are never negative, and a count near the int64 limit must not
  // overflow when the two further lines are added: unsigned sums.
  const std::int64_t classes = values[0];
  if (static_cast<std::int64_t>(values.size()) - 2 != classes) {
    return Refuse(StatusCode::kBadFormat,
                  Printed("Wrong priors file %s: it announces %lld classes and holds %lld lines instead of %llu",
                          path.c_str(), static_cast<long long>(classes), static_cast<long long>(values.size()),
                          static_cast<unsigned long long>(classes) + 2));
  }
  std::int64_t sum = 0;
  for (std::int64_t c = 1; c <= classes; ++c) sum += values[c];
  if (sum != values.back() || sum == 0) {
    return Refuse(StatusCode::kBadValue,
                  Printed("Wrong priors file %s: its counts add up to %lld, its last line says %lld", path.c_str(),
                          static_cast<long long>(sum), static_cast<long long>(values.back())));
  }
  if (classes != outputs) {
    return Refuse(StatusCode::kIncompatible, Printed("Priors file %s holds %lld classes, the network has %d outputs",
                                                     path.c_str(), static_cast<long long>(classes), outputs));
  }
  log_priors.resize(static_cast<std::size_t>(classes));
  for (std::int64_t c = 0; c < classes; ++c) {
    const double count = values[c + 1] > 0 ? static_cast<double>(values[c + 1]) : 1.0;
    log_priors[c] = static_cast<float>(std::log(count / static_cast<double>(sum)));
  }
  return {};
}

void TransformOutputs(float* values, std::int32_t rows, std::int32_t outputs, OutputKind kind,
                      const std::vector<float>& log_priors) {
  if (kind == OutputKind::kPosteriors) return;
  const bool scaled = kind == OutputKind::kScaledLikelihoods;
  for (std::int32_t r = 0; r < rows; ++r) {
    float* row = values + static_cast<std::size_t>(r) * outputs;
    for (std::int32_t o = 0; o < outputs; ++o) {
      // A NaN stays a NaN: the floor must not hide a broken network.
      const float p = row[o] < kPosteriorFloor ? kPosteriorFloor : row[o];
      row[o] = std::log(p) - (scaled ? log_priors[o] : 0.0f);
    }
  }
}

void WriteOutputRows(BlockWriter& out, const float* values, std::int32_t rows, std::int32_t outputs) {
  // The shortest round-trip form of a float takes at most 16 characters.
  constexpr std::size_t kValueChars = 24;
  for (std::int32_t r = 0; r < rows; ++r) {
    const float* row = values + static_cast<std::size_t>(r) * outputs;
    for (std::int32_t o = 0; o < outputs; ++o) {
      char* p = out.Room();
      p = std::to_chars(p, p + kValueChars, row[o]).ptr;
      *p++ = o + 1 < outputs ? ',' : '\n';
      out.Commit(p);
    }
  }
}
