#include "trainer/run_notices.h"

#include <cstdio>

#include "common/printed.h"
#include "engine/engine.h"

namespace {

const char* OutTypeName(std::int32_t type) {
  static const char* const kNames[] = {"sigmoid", "softmax", "linear", "tanh", "clipped linear"};
  return type >= 0 && type < 5 ? kNames[type] : "unknown";
}

}  // namespace

std::string JoinSizes(const std::vector<std::int32_t>& sizes) {
  std::string text;
  for (std::int32_t size : sizes) {
    if (!text.empty()) text += ',';
    text += std::to_string(size);
  }
  return text;
}

std::string IncompatibilityText(const std::string& program, const Network& net, const RunFiles& files,
                                const TrainingData& data) {
  std::string text;
  if (net.NumInputs != data.WindowSize) {
    std::string fits;
    // The usual cause is the Neighbors argument, not the data: say which
    // one the file was trained with, when one does.
    const std::int32_t f = data.NumFeatures;
    if (f > 0 && net.NumInputs % f == 0 && (net.NumInputs / f) % 2 == 1) {
      fits = Printed("; Neighbors %d would fit it", (net.NumInputs / f - 1) / 2);
    }
    text += Printed("%s: %s has %d inputs, but the window of %s needs %d = (2 x Neighbors %d + 1) x %d features%s\n",
                    program.c_str(), files.Weights.c_str(), net.NumInputs, files.Data.c_str(), data.WindowSize,
                    data.Neighbors, f, fits.c_str());
  }
  if (net.NumOutputs < data.NumClasses) {
    text += Printed("%s: %s has %d outputs, but %s has %d classes: every class needs an output\n", program.c_str(),
                    files.Weights.c_str(), net.NumOutputs, files.Data.c_str(), data.NumClasses);
  }
  return text;
}

std::string ContinuedNetworkText(const Network& net, const RunParameters& params, const RunFiles& files) {
  std::string differs;
  const std::vector<std::int32_t> hidden = EngineOf(net).HiddenSizes(net);
  if (params.HiddenSizes.empty() && hidden != std::vector<std::int32_t>{params.NumHidden}) {
    differs = Printed("hidden layers %s, not NumHidden %d", hidden.empty() ? "none" : JoinSizes(hidden).c_str(),
                      params.NumHidden);
  }
  if (net.OutType != params.OutType) {
    if (!differs.empty()) differs += "; ";
    differs += Printed("OutType %d (%s), not %d (%s)", net.OutType, OutTypeName(net.OutType), params.OutType,
                       OutTypeName(params.OutType));
  }
  if (differs.empty()) return {};
  return Printed(
      "warning: %s exists, so its network is trained further, not a new one of the arguments: %s. Remove %s (or "
      "give another stem) to train a new network\n",
      files.Weights.c_str(), differs.c_str(), files.Weights.c_str());
}

std::string KeptEpochText(const ScheduleState& state, const RunFiles& files) {
  if (state.BestEpoch <= 0) return {};
  return Printed("Kept epoch %d of %d: classification error on validation set %f (in %s)\n", state.BestEpoch,
                 state.EpochsDone, static_cast<double>(state.Best), files.Weights.c_str());
}

void PrintNotice(const std::string& text) {
  if (text.empty()) return;
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
}

std::string DivergedAdvice(const std::string& program, const RunParameters& params, const Network& net,
                           const ScheduleOutcome& outcome) {
  const char* name = CrossValidationOf(params) ? "StartValue" : "LearnRate";
  const double rate = outcome.LearnRate;
  const bool bunches = params.BunchSize > 1 && params.Order.Kind == OrderKind::kFullDatabase && EngineOf(net).Bunch != nullptr;
  if (!bunches) {
    return Printed("%s: the weights grew beyond any number at learning rate %g; try a %s of %g (a tenth)\n",
                   program.c_str(), rate, name, rate / 10);
  }
  const double bunch = params.BunchSize;
  return Printed("%s: the weights grew beyond any number at learning rate %g: the rate is per row and a bunch sums "
                 "the steps of its %d rows, a step of %g (rate x bunch size); try a %s of %g (the rate divided by "
                 "the bunch size)\n",
                 program.c_str(), rate, params.BunchSize, rate * bunch, name, rate / bunch);
}
