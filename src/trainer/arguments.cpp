#include "trainer/arguments.h"

#include <cmath>
#include "common/cnum.h"
#include "common/printed.h"
#include "datafile/row_split.h"

RunFiles MakeRunFiles(const std::string& stem) {
  RunFiles f;
  f.Data = stem + ".data";
  f.Weights = stem + ".wts";
  f.Frequencies = stem + ".fre";
  f.Guesses = f.Data + ".guess";
  f.Checkpoint = stem + ".ckpt";
  return f;
}

namespace {

template <typename Convert>
auto ParseDashSequence(const std::string& text, Convert convert) {
  std::vector<decltype(convert(std::string()))> components;
  std::size_t start = 0;
  for (;;) {
    std::size_t dash = text.find('-', start);
    std::string piece = text.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
    components.push_back(convert(piece));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  return components;
}

}  // namespace

std::vector<float> ParseDashSequenceReals(const std::string& text) {
  return ParseDashSequence(text, [](const std::string& p) { return static_cast<float>(CAtof(p.c_str())); });
}

std::vector<std::int32_t> ParseDashSequenceInts(const std::string& text) {
  return ParseDashSequence(text, [](const std::string& p) { return static_cast<std::int32_t>(CAtoi(p.c_str())); });
}

const char* UsageText() {
  return "Parameters: Trainfile-stem NumHidden IterationNum LearnRate ClassSampOn OutType Neighbors BunchSize\n"
      "IterationNum and LearnRate can be one number or a sequence given as e.g. 10-5-5\n"
      "The first LearnRate>0.5 means cross-validation; In this case the syntax is:\n"
      "   LearnRate: TrainSizeRatio-StartValue-DecayFactor (e.g.: 0.9-0.01-0.5)\n"
      "   IterationNum: the number of maximum iterations with the error not improving\n"
      "ClassSampOn = 0 means full sampling; = 1 means class sampling; values in (0,1) mean\n"
      "frequency-balanced sampling with this weight.\n"
      "OutType: 0=sigmoid 1=softmax 2=linear 3=tanh.\n"
      "Neighbors = x trains on a data window of (t-x; t+x) raws.\n"
      "BunchSize >0 performs batch training on data bunches of the given size. Use 0 for online training.\n";
}

namespace {

bool CheckComponentCount(const char* name, std::size_t count, std::string& reason) {
  if (count <= static_cast<std::size_t>(kMaxComponents)) return true;
  reason = Printed("%s has %zu components; at most %d are allowed!", name, count, kMaxComponents);
  return false;
}

bool CheckNotNegative(const char* name, std::int32_t value, std::string& reason) {
  if (value >= 0) return true;
  reason = Printed("%s must not be negative (got %d)!", name, value);
  return false;
}

// NaN passes every comparison the schedules and the sampling make as false,
// and an infinite rate or factor turns the first step into NaN: either would
// train every weight to NaN. A negative ClassSampOn stays meaningful.
bool CheckFinite(const char* name, const char* text, const std::vector<float>& values, std::string& reason) {
  for (float v : values) {
    if (!std::isfinite(v)) {
      reason = Printed("%s must hold finite numbers (got %s)!", name, text);
      return false;
    }
  }
  return true;
}

// The schedule the two sequences describe, once they passed the checks.
RunSchedule DecodeSchedule(std::vector<std::int32_t> iterations, std::vector<float> learn_rates) {
  if (learn_rates[0] > 0.5f) return CrossValidation{learn_rates[0], learn_rates[1], learn_rates[2], iterations[0]};
  return FixedSchedule{std::move(iterations), std::move(learn_rates)};
}

// Compared as a float, so a value that rounds to exactly 1 (0.99999999)
// samples the classes uniformly.
TrainingOrder DecodeOrder(float class_samp_on) {
  if (class_samp_on == 1.0f) return {OrderKind::kClassUniform, class_samp_on};
  if (class_samp_on == 0.0f) return {OrderKind::kFullDatabase, class_samp_on};
  return {OrderKind::kFrequencyBalanced, class_samp_on};
}

}  // namespace

bool ParseRunParameters(char** argv, RunParameters& p, std::string& reason) {
  p.TrainfileStem = argv[1];
  p.NumHidden = CAtoi(argv[2]);
  const float class_samp_on = static_cast<float>(CAtof(argv[5]));
  p.OutType = CAtoi(argv[6]);
  p.Neighbors = CAtoi(argv[7]);
  p.BunchSize = CAtoi(argv[8]);
  std::vector<float> learn_rates = ParseDashSequenceReals(argv[4]);
  std::vector<std::int32_t> iterations = ParseDashSequenceInts(argv[3]);

  // The first rate alone chooses the schedule; the syntax of each is then
  // held to it (a NaN first rate reads as the fixed schedule and is refused
  // below as not finite).
  if (learn_rates[0] > 0.5f) {
    if (learn_rates.size() != 3 || iterations.size() != 1) {
      reason = "Syntax error with ItNum or LearnRate!";
      return false;
    }
  } else if (learn_rates.size() != iterations.size()) {
    reason = "ItNum and LearnRate must have the same number of components!";
    return false;
  }
  if (!CheckComponentCount("LearnRate", learn_rates.size(), reason) ||
      !CheckComponentCount("IterationNum", iterations.size(), reason))
    return false;
  if (!CheckNotNegative("NumHidden", p.NumHidden, reason) || !CheckNotNegative("Neighbors", p.Neighbors, reason) ||
      !CheckNotNegative("BunchSize", p.BunchSize, reason))
    return false;
  if (!CheckFinite("LearnRate", argv[4], learn_rates, reason) ||
      !CheckFinite("ClassSampOn", argv[5], {class_samp_on}, reason))
    return false;
  if (p.OutType < 0 || p.OutType > 4) {
    reason = Printed("OutType must be 0, 1, 2, 3 or 4 (got %d)!", p.OutType);
    return false;
  }
  p.Schedule = DecodeSchedule(std::move(iterations), std::move(learn_rates));
  p.Order = DecodeOrder(class_samp_on);
  return true;
}

bool ValidatesEpochs(const RunParameters& params) {
  return CrossValidationOf(params) != nullptr || params.Rates.TrainFractionGiven;
}

std::int32_t TrainingRowCount(const RunParameters& params, std::int32_t rows) {
  if (const CrossValidation* validation = CrossValidationOf(params)) {
    return TrainingRowCount(validation->TrainFraction, rows);
  }
  if (params.Rates.TrainFractionGiven) return TrainingRowCount(params.Rates.TrainFraction, rows);
  return rows;
}
