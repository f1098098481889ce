#include "trainer/run_options.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "common/printed.h"
#include "console/option_values.h"
#include "trainer/rate_rules.h"

namespace {

// --hidden SIZES: the sizes of the hidden layers, joined by commas.
std::string TakeHidden(std::string_view text, RunParameters& p) {
  std::vector<std::int32_t> sizes;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    unsigned long long size = 0;
    if (!ReadWholeNumber(piece, 1, INT32_MAX, size)) {
      return ValueRefusal("takes sizes of at least 1, separated by commas", text);
    }
    sizes.push_back(static_cast<std::int32_t>(size));
    if (sizes.size() > static_cast<std::size_t>(kMaxHiddenLayers)) {
      return ValueRefusal("takes at most 16 hidden layers", text);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // The weights between hidden layers alone must fit the 32-bit counts; the
  // whole network is checked again once the data gives its inputs and outputs.
  std::vector<std::int32_t> layers{1};
  layers.insert(layers.end(), sizes.begin(), sizes.end());
  layers.push_back(1);
  std::int32_t neurons = 0, weights = 0;
  if (!LayeredCounts(layers, neurons, weights)) {
    return ValueRefusal("gives a network of more than 2147483647 weights or neurons", text);
  }
  p.HiddenSizes = sizes;
  return {};
}

// --memory SIZE: bytes, or K, M or G of them (powers of 1024).
std::string TakeMemory(std::string_view text, RunParameters& p) {
  const char* refusal = "takes a size in bytes of at least 1, or with K, M or G after it (e.g. 512M)";
  std::uint64_t unit = 1;
  std::string_view digits = text;
  if (!digits.empty()) {
    const std::string_view suffixes = "KMG";
    if (const std::size_t at = suffixes.find(digits.back()); at != std::string_view::npos) {
      unit = std::uint64_t{1} << (10 * (at + 1));
      digits.remove_suffix(1);
    }
  }
  unsigned long long size = 0;
  if (!ReadWholeNumber(digits, 1, (std::uint64_t{1} << 62) / unit, size)) return ValueRefusal(refusal, text);
  p.MemoryBudget = size * unit;
  return {};
}

// --adam-betas B1,B2: AdamW's two moment factors, each in [0, 1).
std::string TakeBetas(std::string_view text, RunParameters& p) {
  const std::size_t comma = text.find(',');
  float betas[2] = {0.0f, 0.0f};
  const NumberRange below_one{0.0f, true, 1.0f, false};
  const bool read = comma != std::string_view::npos && NumberInto(betas[0], below_one)(text.substr(0, comma)).empty() &&
                    NumberInto(betas[1], below_one)(text.substr(comma + 1)).empty();
  if (!read) return ValueRefusal("takes two numbers of at least 0 and below 1, separated by a comma", text);
  p.AdamBeta1 = betas[0];
  p.AdamBeta2 = betas[1];
  p.AdamBetasGiven = true;
  return {};
}

// The options of a run, taken into `p`.
OptionTable RunOptionTable(RunParameters& p) {
  std::vector<OptionSpec> options = {
      {"hidden", "SIZES", [&p](std::string_view value) { return TakeHidden(value, p); },
       "hidden layers of a new network, e.g. 1024,1024,1024 (at most 16);\n"
       "NumHidden is then 0"},
      {"hidden-type", "TYPE",
       ChoiceInto<std::int32_t>(p.HiddenType, {{"sigmoid", Sigmoid}, {"tanh", Tanh}, {"relu", Relu}}),
       "sigmoid, tanh or relu: every hidden neuron (default: tanh when OutType\n"
       "is 3, else sigmoid)"},
      {"init", "KIND", ChoiceInto(p.Init, {{"seed", InitKind::kSeed}, {"scaled", InitKind::kScaled}}, &p.InitGiven),
       "seed: weights and biases within [-0.1, 0.1] from seed 666 (the default\n"
       "without --hidden and relu); scaled: each layer's weights within\n"
       "sqrt(6/(fan-in+fan-out)), for relu sqrt(6/fan-in), biases 0"},
      {"seed", "N", WholeNumberInto(p.Seed, 0, UINT32_MAX, &p.SeedGiven),
       "seed of the run's generators (default 1); with it the sampling orders\n"
       "draw from N instead of the clock, so such runs repeat"},
      {"momentum", "M", NumberInto(p.Momentum, {0.0f, true, 1.0f, false}),
       "classical momentum of every step, 0 <= M < 1 (default 0, the plain step)"},
      {"optimizer", "RULE", ChoiceInto(p.AdamW, {{"sgd", false}, {"adamw", true}}),
       "sgd: the gradient step, with --momentum (the default); adamw: AdamW,\n"
       "the rate being Adam's step size on each bunch's mean gradient (lr 0.001\n"
       "in PyTorch is a rate of 0.001 here; SGD's rate is per row of the bunch)"},
      {"adam-betas", "B1,B2", [&p](std::string_view value) { return TakeBetas(value, p); },
       "AdamW's moment factors, each 0 <= B < 1 (default 0.9,0.999)"},
      {"adam-eps", "E", NumberInto(p.AdamEps, {0.0f, false, 1.0f, true}, &p.AdamEpsGiven),
       "AdamW's eps, 0 < E <= 1 (default 1e-8)"},
      {"weight-decay", "L", NumberInto(p.WeightDecay, {0.0f, true, 1e6f, true}),
       "decoupled weight decay, L >= 0 (default 0): before each step every\n"
       "weight, never a bias, shrinks by rate x L x itself, the rate being the\n"
       "step's (for SGD the per-row rate: L = bunch size x PyTorch's decay)"},
      {"shuffle", nullptr, FlagInto(p.Shuffle),
       "the training rows in a fresh order every epoch, drawn from --seed\n"
       "(full database order only)"},
      {"restart", nullptr, FlagInto(p.Restart),
       "discard STEM.ckpt, the checkpoint an interrupted run left after its\n"
       "last epoch, and train from the start (without it such a run resumes)"},
      {"dropout", "P", NumberInto(p.Dropout, {0.0f, true, 1.0f, false}),
       "while training, drops each hidden neuron's output with probability P\n"
       "and scales the kept ones by 1/(1-P), 0 <= P < 1 (default 0, none);\n"
       "the masks come from --seed; validation and the weights are unmasked"},
      {"label-smoothing", "E", NumberInto(p.LabelSmoothing, {0.0f, true, 1.0f, false}),
       "softmax outputs only: targets of 1-E+E/K at the class and E/K at the\n"
       "other outputs (K outputs), 0 <= E < 1 (default 0, one-hot); the\n"
       "average error is then taken against these targets"},
      SentencesOption(p.SentencesFile,
                      "the rows of each sentence, one count per line (plessik --sentences):\n"
                      "windows stop at each sentence's first and last row",
                      "takes the name of a file of sentence lengths, not \"\""),
      {"kaldi-feats", "TABLE", NameInto(p.KaldiFeats),
       "train on this Kaldi feature table, an rspecifier (ark:FILE, scp:FILE,\n"
       "...) instead of STEM.data, which is then not read; needs --alignments.\n"
       "Each utterance is a sentence; a compressed table stays compressed"},
      {"alignments", "FILE", NameInto(p.AlignmentsFile),
       "the table's frame alignments, the text of ali-to-pdf: class = pdf id + 1"},
      {"norms", "FILE", NameInto(p.NormsFile),
       "normalise the table's features with this norms file (corvane-norm)\n"
       "as they are read"},
      {"schedule", "RULE",
       ChoiceInto(p.Rates.Rule, {{"cosine", RateRule::kCosine}, {"plateau", RateRule::kPlateau}}),
       "how the rate moves (default: the arguments' rule). cosine: a fixed\n"
       "schedule of one pair, from its rate down to --min-rate over its\n"
       "epochs; plateau: cross-validation whose rate decays by DecayFactor\n"
       "after --plateau-patience epochs without a relative gain"},
      {"warmup-epochs", "W", WholeNumberInto(p.Rates.WarmupEpochs, 0, INT32_MAX, &p.Rates.WarmupGiven),
       "cosine: the first W epochs rise linearly to the rate, epoch e at\n"
       "rate x e / W (e from 1); the cosine runs over the epochs after them"},
      {"plateau-patience", "K",
       WholeNumberInto(p.Rates.PlateauPatience, 1, INT32_MAX, &p.Rates.PlateauPatienceGiven),
       "plateau: decay after every K epochs in a row\n"
       "without a gain (default 2)"},
      {"plateau-gain", "G", NumberInto(p.Rates.PlateauGain, {0.0f, true, 1.0f, false}, &p.Rates.PlateauGainGiven),
       "plateau: an epoch gains when its validation error is below (1 - G)\n"
       "times the error of the last epoch that gained, 0 <= G < 1 (default 0.01)"},
      {"min-rate", "R", NumberInto(p.Rates.MinRate, {0.0f, true, 1.0f, true}, &p.Rates.MinRateGiven),
       "the cosine's last rate, the plateau's floor (default 0)"},
      TrainFractionOption(p.Rates.TrainFraction, p.Rates.TrainFractionGiven, false,
                          "fixed schedule: train on the first share R of the rows (0 < R < 1),\n"
                          "validate the rest after every epoch, keep the best epoch's weights"),
      {"memory", "SIZE", [&p](std::string_view value) { return TakeMemory(value, p); },
       "the memory the rows may take (K, M, G: 1024, 1024^2, 1024^3 bytes);\n"
       "when they do not fit, each epoch streams the data file (or the table,\n"
       "read once into a scratch file in the stem's folder) through two\n"
       "buffers of SIZE/2 in blocks drawn from --seed (bunches in the full\n"
       "database order only)"},
  };
  return {.Options = std::move(options),
          .Placement = OptionPlacement::kBeforeArguments,
          .HelpColumn = 22,
          .UnknownPointsToHelp = true};
}

}  // namespace

const char* HiddenTypeName(std::int32_t type) {
  switch (type) {
    case Sigmoid: return "sigmoid";
    case Tanh: return "tanh";
    case Relu: return "relu";
    default: return "";
  }
}

InitKind ResolveInit(const RunParameters& p) {
  if (p.InitGiven) return p.Init;
  return !p.HiddenSizes.empty() || p.HiddenType == Relu ? InitKind::kScaled : InitKind::kSeed;
}

ParsedOptions ParseRunOptions(int argc, char** argv, RunParameters& params) {
  const ParsedOptions parsed = ParseOptions(RunOptionTable(params), argc, argv);
  params.Init = ResolveInit(params);
  return parsed;
}

namespace {

// A table comes with its alignments, is its own sentences, and alone is
// normalised as it is read.
bool CheckTableOptions(const RunParameters& params, std::string& reason) {
  const bool table = !params.KaldiFeats.empty();
  if (table != !params.AlignmentsFile.empty()) {
    reason = table ? "--kaldi-feats needs --alignments, the classes of its frames"
                   : "--alignments goes with --kaldi-feats, the table whose frames it aligns";
    return false;
  }
  if (table && !params.SentencesFile.empty()) {
    reason = "--sentences is for a data file; a table's utterances are its sentences";
    return false;
  }
  if (!table && !params.NormsFile.empty()) {
    reason = "--norms normalises a table (--kaldi-feats); normalise a data file with corvane-norm";
    return false;
  }
  return true;
}

}  // namespace

bool CheckOptionsAgainstArguments(const RunParameters& params, std::string& reason) {
  if (!params.HiddenSizes.empty() && params.NumHidden != 0) {
    reason = Printed("--hidden gives the hidden layers, so NumHidden must be 0, not %d", params.NumHidden);
    return false;
  }
  if (params.MemoryBudget != 0 && (params.BunchSize == 0 || params.Order.Kind != OrderKind::kFullDatabase)) {
    reason = "--memory streams bunches in the full database order: BunchSize must be above 0 and ClassSampOn 0";
    return false;
  }
  if (params.LabelSmoothing != 0.0f && params.OutType != Softmax) {
    reason = Printed("--label-smoothing smooths softmax targets (OutType 1); OutType %d has other targets",
                     params.OutType);
    return false;
  }
  if (!params.AdamW && (params.AdamBetasGiven || params.AdamEpsGiven)) {
    reason = Printed("%s applies to --optimizer adamw", params.AdamBetasGiven ? "--adam-betas" : "--adam-eps");
    return false;
  }
  if (params.AdamW && params.Momentum != 0.0f) {
    reason = "--momentum applies to --optimizer sgd; AdamW keeps moments of its own (--adam-betas)";
    return false;
  }
  if (params.Shuffle && params.Order.Kind != OrderKind::kFullDatabase) {
    reason = Printed("--shuffle orders the full database (ClassSampOn 0); ClassSampOn %g draws its own order",
                     static_cast<double>(params.Order.Factor));
    return false;
  }
  if (!CheckTableOptions(params, reason)) return false;
  reason = RateScheduleFault(params);
  return reason.empty();
}

std::string OptionsText() {
  RunParameters scratch;
  return "Options, before the eight arguments (-- ends them):\n" + OptionHelp(RunOptionTable(scratch));
}
