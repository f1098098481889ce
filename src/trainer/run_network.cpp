#include "trainer/run_network.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "common/printed.h"
#include "console/conventions.h"
#include "engine/engine.h"
#include "net/weights_file.h"
#include "trainer/run_notices.h"
#include "trainer/run_options.h"

void PrintOutputLayer(std::int32_t out_type) {
  static const char* const kNames[] = {"Sigmoid", "Softmax", "Linear", "Tanh"};
  std::fputs("Output layer: ", stdout);
  if (out_type >= 0 && out_type < 4) std::printf("%s\n", kNames[out_type]);
}

namespace {

void Initialise(Network& net, const RunParameters& params) {
  if (params.Init == InitKind::kScaled) {
    InitScaled(net, params.Seed);
  } else {
    InitWeights(net);
  }
}

// A loaded network keeps its layers, its types and its values: an option
// that asks for others is refused rather than quietly ignored. Empty when
// none disagrees.
std::string LoadedNetworkConflict(const Network& net, const RunParameters& params, const std::string& path,
                                  bool weights_present) {
  const bool type_given = params.HiddenType != kHiddenTypeFromOutput;
  const bool layer_options = EngineOf(net).LayerOptions;
  if (!layer_options && (type_given || !params.HiddenSizes.empty())) {
    return Printed("%s holds a connection list, whose hidden neurons stay as listed and sigmoid: %s cannot apply!",
                   path.c_str(), type_given ? "--hidden-type" : "--hidden");
  }
  if (!layer_options && (params.AdamW || params.WeightDecay != 0.0f)) {
    return Printed("%s holds a connection list, which steps by SGD alone: %s cannot apply!", path.c_str(),
                   params.AdamW ? "--optimizer adamw" : "--weight-decay");
  }
  if (type_given && net.NumLayers > 2 && HiddenTypeOf(net) != params.HiddenType) {
    return Printed("--hidden-type %s disagrees with %s, whose hidden neurons are %s!",
                   HiddenTypeName(params.HiddenType), path.c_str(), HiddenTypeName(HiddenTypeOf(net)));
  }
  if (!params.HiddenSizes.empty()) {
    // Layered here: a connection list with --hidden was refused above.
    const std::vector<std::int32_t> hidden(net.LayerSizes.begin() + 1, net.LayerSizes.end() - 1);
    if (hidden != params.HiddenSizes) {
      return Printed("--hidden %s disagrees with %s, whose hidden layers are %s!",
                     JoinSizes(params.HiddenSizes).c_str(), path.c_str(),
                     hidden.empty() ? "none" : JoinSizes(hidden).c_str());
    }
  }
  if (params.InitGiven && weights_present) {
    return Printed("--init applies to a new network; %s holds trained weights!", path.c_str());
  }
  if (params.InitGiven && !layer_options) {
    return Printed("--init applies to a layered network; %s holds a connection list!", path.c_str());
  }
  if (params.Dropout != 0.0f && !layer_options) {
    return Printed("--dropout applies to the hidden layers of a layered network; %s holds a connection list!",
                   path.c_str());
  }
  if (params.LabelSmoothing != 0.0f && net.OutType != Softmax) {
    return Printed("--label-smoothing smooths softmax targets; the outputs of %s are of type %d!", path.c_str(),
                   net.OutType);
  }
  return {};
}

// The network of the weights file, checked against the options; a file
// without values (its topology only) gets the run's initialisation.
bool LoadNetwork(Network& net, const RunParameters& params, const RunFiles& files, const TrainingData& data,
                 const RunHooks& hooks) {
  // The reader prints nothing when it succeeds, so the size line can wait
  // until the file proved readable: a refusal (also of a directory, device
  // or FIFO in its place) then stands on its own line. The header is held
  // against the data before any buffer is allocated.
  const NetworkFit fit{data.WindowSize, data.NumClasses};
  bool weights_present = true;
  const Status read = ReadWeights(net, files.Weights, params.BunchSize, &fit, &weights_present);
  const bool incompatible = read.Code == StatusCode::kIncompatible;
  if (!read.ok() && !incompatible) {
    std::printf("%s\n", read.Reason.c_str());
    if (hooks.WritesFiles) PrintCause(hooks.Program, read.Cause);
    return false;
  }
  std::fputs("Loading ANN from weightsfile with size of ", stdout);
  std::printf("%i ", net.NumInputs);
  for (std::int32_t l = 1; l + 1 < net.NumLayers; ++l) std::printf("%i ", net.LayerSizes[l]);
  std::printf("%i\n", net.NumOutputs);
  if (incompatible) {
    PrintOutputLayer(net.OutType);
    std::fputs("Incompatible datafile and weightsfile!!\n", stdout);
    // The fixed message names neither file nor size.
    if (hooks.WritesFiles) PrintNotice(IncompatibilityText(hooks.Program, net, files, data));
    return false;
  }
  const std::string conflict = LoadedNetworkConflict(net, params, files.Weights, weights_present);
  if (!conflict.empty()) {
    std::printf("%s\n", conflict.c_str());
    return false;
  }
  // NumHidden and OutType reshape nothing here: a user who meant a new
  // network would otherwise learn it only from the "Loading ANN" line.
  if (hooks.WritesFiles) PrintNotice(ContinuedNetworkText(net, params, files));
  // The reader drew a topology file's weights from seed 666 already.
  if (!weights_present && params.Init == InitKind::kScaled) InitScaled(net, params.Seed);
  return true;
}

// The layer sizes of a new network: the data's window, the hidden layers of
// --hidden (or the one of NumHidden), the classes.
std::vector<std::int32_t> NewLayerSizes(const RunParameters& params, const TrainingData& data) {
  std::vector<std::int32_t> sizes{data.WindowSize};
  if (params.HiddenSizes.empty()) {
    sizes.push_back(params.NumHidden);
  } else {
    sizes.insert(sizes.end(), params.HiddenSizes.begin(), params.HiddenSizes.end());
  }
  sizes.push_back(data.NumClasses);
  return sizes;
}

// Counts beyond 32 bits end the run as a lack of memory: such a network
// could not be held either.
bool CreateNewNetwork(Network& net, const RunParameters& params, const TrainingData& data) {
  const std::vector<std::int32_t> sizes = NewLayerSizes(params, data);
  std::fputs("Creating ANN of size ", stdout);
  for (std::size_t l = 0; l + 1 < sizes.size(); ++l) std::printf("%i, ", sizes[l]);
  std::printf("%i\n", sizes.back());
  if (!CreateLayeredNetwork(net, sizes, params.OutType, params.HiddenType, params.BunchSize)) {
    std::fputs("Not enough memory!\n", stdout);
    return false;
  }
  Initialise(net, params);
  return true;
}

}  // namespace

bool ObtainNetwork(Network& net, const RunParameters& params, const RunFiles& files, const TrainingData& data,
                   const RunHooks& hooks) {
  if (CheckInputFile(files.Weights) != FileKind::kMissing) return LoadNetwork(net, params, files, data, hooks);
  return CreateNewNetwork(net, params, data);
}
