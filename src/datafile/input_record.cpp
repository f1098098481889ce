#include "datafile/input_record.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "common/input_file.h"
#include "common/printed.h"
#include "datafile/line_reader.h"

namespace {

constexpr const char* kForm = "corvane-input 1";
constexpr std::int64_t kMostFeatures = 1000000000;

// The words of one line, split at blanks.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool WholeNumber(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  value = v;
  return true;
}

bool FiniteNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(value);
}

// The header items in their order: name, lowest and highest value.
struct HeaderItem {
  const char* Name;
  std::int64_t Low;
  std::int64_t High;
};
constexpr HeaderItem kHeader[] = {
    {"features", 1, kMostFeatures}, {"neighbors", 0, kMostFeatures}, {"sentences", 0, 1}, {"rows", 1, INT64_MAX}};

Status BadLine(const std::string& name, std::size_t line, const std::string& what) {
  return Refuse(StatusCode::kBadFormat,
                Printed("Wrong input record %s at line %zu: %s", name.c_str(), line, what.c_str()));
}

}  // namespace

std::string InputRecordPath(const std::string& weights_path) { return weights_path + ".input"; }

std::string InputRecordText(const InputRecord& record) {
  std::string text = std::string(kForm) + "\n";
  text += Printed("features %d\nneighbors %d\nsentences %d\nrows %lld\n", record.NumFeatures, record.Neighbors,
                  record.Sentences ? 1 : 0, static_cast<long long>(record.Rows));
  for (std::size_t f = 0; f < record.Means.size(); ++f) {
    text += Printed("%.17g %.17g\n", record.Means[f], record.Deviations[f]);
  }
  return text;
}

Status ParseInputRecord(const std::string& text, const std::string& name, InputRecord& record) {
  record = InputRecord();
  std::istringstream in(text);
  std::string line;
  std::size_t number = 0;
  std::int64_t values[4] = {};
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> words = Words(line);
    if (number == 1) {
      if (line != kForm) return BadLine(name, number, "not a record of the form \"" + std::string(kForm) + "\"");
      continue;
    }
    if (number <= 5) {
      const HeaderItem& item = kHeader[number - 2];
      if (words.size() != 2 || words[0] != item.Name ||
          !WholeNumber(words[1], item.Low, item.High, values[number - 2])) {
        return BadLine(name, number, Printed("\"%s\" followed by a whole number from %lld to %lld expected",
                                             item.Name, static_cast<long long>(item.Low),
                                             static_cast<long long>(item.High)));
      }
      continue;
    }
    if (record.Means.size() == static_cast<std::size_t>(values[0])) {
      if (words.empty()) continue;
      return BadLine(name, number, Printed("more lines than its %lld features", static_cast<long long>(values[0])));
    }
    double mean = 0.0;
    double deviation = 0.0;
    if (words.size() != 2 || !FiniteNumber(words[0], mean) || !FiniteNumber(words[1], deviation) || deviation < 0) {
      return Refuse(StatusCode::kBadValue,
                    Printed("Wrong input record %s at line %zu: a finite mean and a deviation of 0 or more expected",
                            name.c_str(), number));
    }
    record.Means.push_back(mean);
    record.Deviations.push_back(deviation);
  }
  if (number < 5 || record.Means.size() != static_cast<std::size_t>(values[0])) {
    return Refuse(StatusCode::kBadFormat, Printed("Input record %s ends early, at line %zu", name.c_str(), number));
  }
  record.NumFeatures = static_cast<std::int32_t>(values[0]);
  record.Neighbors = static_cast<std::int32_t>(values[1]);
  record.Sentences = values[2] == 1;
  record.Rows = values[3];
  return {};
}

Status StageInputRecord(OutputFile& file, const std::string& path, const InputRecord& record) {
  if (Status opened = file.Open(path); !opened.ok()) return opened;
  std::fputs(InputRecordText(record).c_str(), file.stream());
  return file.Finish();
}

Status ReadInputRecordBeside(const std::string& weights_path, InputRecord& record, bool& found) {
  const std::string path = InputRecordPath(weights_path);
  found = CheckInputFile(path) != FileKind::kMissing;
  if (!found) return {};
  LineReader reader;
  if (Status opened = reader.Open(path); !opened.ok()) {
    Status refused = Refuse(StatusCode::kCannotOpen, Printed("Cannot open the input record %s", path.c_str()));
    refused.Cause = std::move(opened.Reason);
    return refused;
  }
  std::string text;
  const char* line;
  std::size_t length;
  while (reader.Next(line, length)) {
    text.append(line, length);
    text += '\n';
  }
  if (reader.failed()) return reader.status();
  return ParseInputRecord(text, path, record);
}

InputRecord MakeInputRecord(const FeatureStats& stats, std::int32_t neighbors, bool sentences) {
  const Norms scale = FinishNorms(stats);
  return {scale.NumFeatures, neighbors, sentences, stats.Rows, scale.Means, scale.Deviations};
}

Status CheckRecordedFeatures(const InputRecord& record, std::int64_t features, const std::string& rows_name,
                             const std::string& weights_path) {
  if (features == record.NumFeatures) return {};
  return Refuse(StatusCode::kFieldCount,
                Printed("%s has %lld features per row; the network of %s was trained on %d", rows_name.c_str(),
                        static_cast<long long>(features), weights_path.c_str(), record.NumFeatures));
}

namespace {

// How far the feature's seen scale is from the trained one, in the units of
// the rule: above 1 is far. 0 when nothing can be said (no spread at all).
double Farness(double trained_mean, double trained_dev, double mean, double dev) {
  double far = 0.0;
  const double spread = std::max(trained_dev, dev);
  if (spread > 0) far = std::fabs(mean - trained_mean) / (kScaleMeanDeviations * spread);
  if (trained_dev > 0 && dev > 0) {
    const double ratio = dev > trained_dev ? dev / trained_dev : trained_dev / dev;
    far = std::max(far, ratio / kScaleDeviationFactor);
  }
  return far;
}

}  // namespace

std::string ScaleWarning(const InputRecord& record, const FeatureStats& seen, const std::string& rows_name,
                         const std::string& weights_path) {
  if (seen.Rows == 0 || seen.Means.size() != record.Means.size()) return {};
  const Norms scale = FinishNorms(seen);
  std::size_t worst = 0;
  double farthest = 1.0;
  for (std::size_t f = 0; f < record.Means.size(); ++f) {
    const double far = Farness(record.Means[f], record.Deviations[f], scale.Means[f], scale.Deviations[f]);
    if (far > farthest) {
      farthest = far;
      worst = f + 1;
    }
  }
  if (worst == 0) return {};
  const std::size_t f = worst - 1;
  return Printed("feature %zu of %s has mean %.4g and deviation %.4g, far from the mean %.4g and deviation %.4g of "
                 "the rows the network of %s was trained on (norms missing, or applied twice?)",
                 worst, rows_name.c_str(), scale.Means[f], scale.Deviations[f], record.Means[f],
                 record.Deviations[f], weights_path.c_str());
}
