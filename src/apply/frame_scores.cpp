#include "apply/frame_scores.h"

#include <numeric>

#include "common/output_file.h"
#include "engine/output_errors.h"

FrameScores StartFrameScores(std::int32_t classes) {
  FrameScores scores;
  scores.NumClasses = classes;
  scores.Confusion.assign(static_cast<std::size_t>(classes) * classes, 0);
  return scores;
}

void ScoreRows(FrameScores& scores, const float* outputs, std::int32_t rows, std::int32_t num_outputs,
               const std::int32_t* class_indices) {
  for (std::int32_t r = 0; r < rows; ++r) {
    const std::int32_t guess = ArgMax(outputs + static_cast<std::size_t>(r) * num_outputs, num_outputs);
    ++scores.Confusion[static_cast<std::size_t>(class_indices[r]) * scores.NumClasses + guess];
  }
}

std::int64_t ScoredRows(const FrameScores& scores) {
  return std::accumulate(scores.Confusion.begin(), scores.Confusion.end(), std::int64_t{0});
}

std::int64_t ClassRows(const FrameScores& scores, std::int32_t c) {
  auto row = scores.Confusion.begin() + static_cast<std::ptrdiff_t>(c) * scores.NumClasses;
  return std::accumulate(row, row + scores.NumClasses, std::int64_t{0});
}

std::int64_t ClassErrors(const FrameScores& scores, std::int32_t c) {
  return ClassRows(scores, c) - scores.Confusion[static_cast<std::size_t>(c) * scores.NumClasses + c];
}

float ErrorRate(std::int64_t errors, std::int64_t rows) {
  return rows > 0 ? static_cast<float>(errors) / static_cast<float>(rows) : 0.0f;
}

namespace {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

void PrintConfusion(FILE* out, const FrameScores& scores, const std::vector<std::string>& names) {
  const bool named = !names.empty();
  if (named) {
    std::string head = "class";
    for (const std::string& name : names) head += "," + CsvField(name);
    std::fprintf(out, "%s\n", head.c_str());
  }
  for (std::int32_t t = 0; t < scores.NumClasses; ++t) {
    if (named) std::fprintf(out, "%s,", CsvField(names[static_cast<std::size_t>(t)]).c_str());
    for (std::int32_t g = 0; g < scores.NumClasses; ++g) {
      const std::int64_t count = scores.Confusion[static_cast<std::size_t>(t) * scores.NumClasses + g];
      std::fprintf(out, g + 1 < scores.NumClasses ? "%lld," : "%lld\n", static_cast<long long>(count));
    }
  }
}

Status StageConfusion(OutputFile& file, const std::string& path, const FrameScores& scores,
                      const std::vector<std::string>& names) {
  if (path == "-") {
    file.OpenStandardOutput(path);
  } else if (Status opened = file.Open(path); !opened.ok()) {
    return opened;
  }
  PrintConfusion(file.stream(), scores, names);
  return file.Finish();
}
