#include "trainer/run_options.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include "common/printed.h"

namespace {

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A whole decimal number within [low, high]; false for anything else
// (signs, blanks, exponents and fractions included).
bool WholeNumber(std::string_view text, unsigned long long low, unsigned long long high, unsigned long long& out) {
  if (!AllDigits(text) || text.size() > 19) return false;
  out = std::strtoull(std::string(text).c_str(), nullptr, 10);
  return out >= low && out <= high;
}

const char* ParseHidden(std::string_view text, RunParameters& p) {
  std::vector<std::int32_t> sizes;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    unsigned long long size = 0;
    if (!WholeNumber(piece, 1, INT32_MAX, size)) return "takes sizes of at least 1, separated by commas";
    sizes.push_back(static_cast<std::int32_t>(size));
    if (sizes.size() > static_cast<std::size_t>(kMaxHiddenLayers)) return "takes at most 16 hidden layers";
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // The weights between hidden layers alone must fit the 32-bit counts; the
  // whole network is checked again once the data gives its inputs and outputs.
  std::vector<std::int32_t> layers{1};
  layers.insert(layers.end(), sizes.begin(), sizes.end());
  layers.push_back(1);
  std::int32_t neurons = 0, weights = 0;
  if (!LayeredCounts(layers, neurons, weights)) return "gives a network of more than 2147483647 weights or neurons";
  p.HiddenSizes = sizes;
  return nullptr;
}

const char* ParseHiddenType(std::string_view text, RunParameters& p) {
  for (std::int32_t type : {Sigmoid, Tanh, Relu}) {
    if (text == HiddenTypeName(type)) {
      p.HiddenType = type;
      return nullptr;
    }
  }
  return "takes sigmoid, tanh or relu";
}

const char* ParseInit(std::string_view text, RunParameters& p) {
  if (text != "seed" && text != "scaled") return "takes seed or scaled";
  p.Init = text == "seed" ? InitKind::kSeed : InitKind::kScaled;
  p.InitGiven = true;
  return nullptr;
}

const char* ParseSeed(std::string_view text, RunParameters& p) {
  unsigned long long seed = 0;
  if (!WholeNumber(text, 0, UINT32_MAX, seed)) return "takes a whole number from 0 to 4294967295";
  p.Seed = static_cast<std::uint32_t>(seed);
  p.SeedGiven = true;
  return nullptr;
}

const char* ParseMomentum(std::string_view text, RunParameters& p) {
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const double value = s.empty() ? NAN : std::strtod(s.c_str(), &end);
  // Checked as the float it is kept in: 0.999999999 rounds to 1.
  const float m = static_cast<float>(value);
  if (s.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(m) || !(m >= 0.0f && m < 1.0f)) {
    return "takes a number of at least 0 and below 1";
  }
  p.Momentum = m;
  return nullptr;
}

const char* ParseSentences(std::string_view text, RunParameters& p) {
  if (text.empty()) return "takes the name of a file of sentence lengths";
  p.SentencesFile = std::string(text);
  return nullptr;
}

struct OptionSpec {
  const char* Name;
  // Null for a flag without a value.
  const char* (*Parse)(std::string_view, RunParameters&);
};

const OptionSpec kOptions[] = {
    {"hidden", ParseHidden},     {"hidden-type", ParseHiddenType}, {"init", ParseInit}, {"seed", ParseSeed},
    {"momentum", ParseMomentum}, {"shuffle", nullptr},             {"help", nullptr},
    {"restart", nullptr},        {"version", nullptr},             {"sentences", ParseSentences},
};

const OptionSpec* FindOption(std::string_view name) {
  for (const OptionSpec& o : kOptions) {
    if (name == o.Name) return &o;
  }
  return nullptr;
}

ParsedOptions Refused(int index, std::string reason) {
  ParsedOptions r;
  r.Outcome = OptionsOutcome::kRefused;
  r.FirstPositional = index;
  r.Reason = std::move(reason);
  return r;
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
  std::set<std::string> seen;
  bool help = false;
  bool version = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() <= 2 || arg.substr(0, 2) != "--") break;
    const std::size_t equals = arg.find('=');
    const std::string name(arg.substr(2, equals == std::string_view::npos ? equals : equals - 2));
    const OptionSpec* option = FindOption(name);
    if (!option) return Refused(i, Printed("unknown option --%s (see --help)", name.c_str()));
    if (!seen.insert(name).second) return Refused(i, Printed("--%s is given twice", name.c_str()));
    if (!option->Parse) {
      if (equals != std::string_view::npos) return Refused(i, Printed("--%s takes no value", name.c_str()));
      help = help || name == "help";
      version = version || name == "version";
      params.Shuffle = params.Shuffle || name == "shuffle";
      params.Restart = params.Restart || name == "restart";
      continue;
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return Refused(i, Printed("--%s needs a value", name.c_str()));
    }
    if (const char* why = option->Parse(value, params)) {
      return Refused(i, Printed("--%s %s, not \"%.*s\"", name.c_str(), why, static_cast<int>(value.size()),
                                value.data()));
    }
  }
  ParsedOptions r;
  r.Outcome = help ? OptionsOutcome::kHelp : version ? OptionsOutcome::kVersion : OptionsOutcome::kRun;
  r.FirstPositional = i;
  params.Init = ResolveInit(params);
  return r;
}

bool CheckOptionsAgainstArguments(const RunParameters& params, std::string& reason) {
  if (!params.HiddenSizes.empty() && params.NumHidden != 0) {
    reason = Printed("--hidden gives the hidden layers, so NumHidden must be 0, not %d", params.NumHidden);
    return false;
  }
  if (params.Shuffle && params.Order.Kind != OrderKind::kFullDatabase) {
    reason = Printed("--shuffle orders the full database (ClassSampOn 0); ClassSampOn %g draws its own order",
                     static_cast<double>(params.Order.Factor));
    return false;
  }
  return true;
}

const char* OptionsText() {
  return "Options, before the eight arguments (-- ends them):\n"
         "  --hidden SIZES      hidden layers of a new network, e.g. 1024,1024,1024 (at most 16);\n"
         "                      NumHidden is then 0\n"
         "  --hidden-type TYPE  sigmoid, tanh or relu: every hidden neuron (default: tanh when OutType\n"
         "                      is 3, else sigmoid)\n"
         "  --init KIND         seed: weights and biases within [-0.1, 0.1] from seed 666 (the default\n"
         "                      without --hidden and relu); scaled: each layer's weights within\n"
         "                      sqrt(6/(fan-in+fan-out)), for relu sqrt(6/fan-in), biases 0\n"
         "  --seed N            seed of the run's generators (default 1); with it the sampling orders\n"
         "                      draw from N instead of the clock, so such runs repeat\n"
         "  --momentum M        classical momentum of every step, 0 <= M < 1 (default 0, the plain step)\n"
         "  --shuffle           the training rows in a fresh order every epoch, drawn from --seed\n"
         "                      (full database order only)\n"
         "  --restart           discard STEM.ckpt, the checkpoint an interrupted run left after its\n"
         "                      last epoch, and train from the start (without it such a run resumes)\n"
         "  --sentences FILE    the rows of each sentence, one count per line (plessik --sentences):\n"
         "                      windows stop at each sentence's first and last row\n"
         "  --help              this text\n"
         "  --version           the toolkit's version\n";
}
