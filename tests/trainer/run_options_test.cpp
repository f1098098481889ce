#include "trainer/run_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The options of a command line followed by the eight arguments of a run.
struct Parsed {
  ParsedOptions Options;
  RunParameters Params;
};

Parsed Parse(const std::vector<const char*>& options) {
  std::vector<char*> argv{const_cast<char*>("corvane")};
  for (const char* o : options) argv.push_back(const_cast<char*>(o));
  for (const char* a : {"stem", "0", "5", "0.1", "0", "1", "4", "256"}) argv.push_back(const_cast<char*>(a));
  Parsed p;
  p.Options = ParseRunOptions(static_cast<int>(argv.size()), argv.data(), p.Params);
  return p;
}

TEST(ParseRunOptions, GoodValuesFillTheirFields) {
  Parsed p = Parse({"--hidden", "1024,512,3", "--hidden-type=relu", "--seed", "4294967295", "--momentum", "0.9",
                    "--shuffle"});
  ASSERT_EQ(p.Options.Outcome, OptionsOutcome::kRun) << p.Options.Reason;
  EXPECT_EQ(p.Options.FirstPositional, 9);
  EXPECT_EQ(p.Params.HiddenSizes, (std::vector<std::int32_t>{1024, 512, 3}));
  EXPECT_EQ(p.Params.HiddenType, Relu);
  EXPECT_EQ(p.Params.Seed, 4294967295u);
  EXPECT_EQ(p.Params.Momentum, 0.9f);
  EXPECT_TRUE(p.Params.Shuffle);
  EXPECT_EQ(p.Params.Init, InitKind::kScaled);

  // Nothing given: every default, and the first argument is the stem.
  p = Parse({});
  EXPECT_EQ(p.Options.FirstPositional, 1);
  EXPECT_TRUE(p.Params.HiddenSizes.empty());
  EXPECT_EQ(p.Params.HiddenType, kHiddenTypeFromOutput);
  EXPECT_EQ(p.Params.Init, InitKind::kSeed);
  EXPECT_FALSE(p.Params.InitGiven);
  EXPECT_EQ(p.Params.Seed, 1u);
  EXPECT_EQ(p.Params.Momentum, 0.0f);
  EXPECT_FALSE(p.Params.Shuffle);

  // "--" ends the options; what follows is an argument even if it looks
  // like an option.
  p = Parse({"--seed=0", "--"});
  EXPECT_EQ(p.Options.FirstPositional, 3);
  EXPECT_EQ(p.Params.Seed, 0u);
  p = Parse({"--help", "--bogus"});
  EXPECT_EQ(p.Options.Outcome, OptionsOutcome::kRefused);
  p = Parse({"--seed", "3", "--help"});
  EXPECT_EQ(p.Options.Outcome, OptionsOutcome::kHelp);
}

// The initialisation's default follows the network: seed for the network of
// the eight arguments, scaled once it is deep or has ReLU hidden neurons,
// and --init always wins.
TEST(ParseRunOptions, InitDefaultFollowsTheNetwork) {
  const struct {
    std::vector<const char*> options;
    InitKind init;
  } cases[] = {
      {{}, InitKind::kSeed},
      {{"--hidden-type", "tanh"}, InitKind::kSeed},
      {{"--hidden-type", "sigmoid"}, InitKind::kSeed},
      {{"--hidden-type", "relu"}, InitKind::kScaled},
      {{"--hidden", "8"}, InitKind::kScaled},
      {{"--hidden", "8,8", "--init", "seed"}, InitKind::kSeed},
      {{"--init", "scaled"}, InitKind::kScaled},
      {{"--seed", "5"}, InitKind::kSeed},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.options);
    ASSERT_EQ(p.Options.Outcome, OptionsOutcome::kRun) << p.Options.Reason;
    EXPECT_EQ(p.Params.Init, c.init) << c.options.size();
  }
}

TEST(ParseRunOptions, BadValuesAreRefusedWithOneLine) {
  const struct {
    std::vector<const char*> options;
    const char* reason;
  } cases[] = {
      {{"--hidden", "0"}, "--hidden takes sizes of at least 1, separated by commas, not \"0\""},
      {{"--hidden", "3,,3"}, "--hidden takes sizes of at least 1, separated by commas, not \"3,,3\""},
      {{"--hidden", "3,"}, "--hidden takes sizes of at least 1, separated by commas, not \"3,\""},
      {{"--hidden", "-3"}, "--hidden takes sizes of at least 1, separated by commas, not \"-3\""},
      {{"--hidden", "2.5"}, "--hidden takes sizes of at least 1, separated by commas, not \"2.5\""},
      {{"--hidden", "2147483648"}, "--hidden takes sizes of at least 1, separated by commas, not \"2147483648\""},
      {{"--hidden", "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"},
       "--hidden takes at most 16 hidden layers, not \"1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1\""},
      {{"--hidden", "50000,50000"}, "--hidden gives a network of more than 2147483647 weights or neurons, not \"50000,50000\""},
      {{"--hidden-type", "softmax"}, "--hidden-type takes sigmoid, tanh or relu, not \"softmax\""},
      {{"--hidden-type", "ReLU"}, "--hidden-type takes sigmoid, tanh or relu, not \"ReLU\""},
      {{"--hidden-type", "5"}, "--hidden-type takes sigmoid, tanh or relu, not \"5\""},
      {{"--init", "glorot"}, "--init takes seed or scaled, not \"glorot\""},
      {{"--seed", "-1"}, "--seed takes a whole number from 0 to 4294967295, not \"-1\""},
      {{"--seed", "4294967296"}, "--seed takes a whole number from 0 to 4294967295, not \"4294967296\""},
      {{"--seed", "1e3"}, "--seed takes a whole number from 0 to 4294967295, not \"1e3\""},
      {{"--seed="}, "--seed takes a whole number from 0 to 4294967295, not \"\""},
      {{"--momentum", "1"}, "--momentum takes a number of at least 0 and below 1, not \"1\""},
      {{"--momentum", "0.99999999"}, "--momentum takes a number of at least 0 and below 1, not \"0.99999999\""},
      {{"--momentum", "-0.1"}, "--momentum takes a number of at least 0 and below 1, not \"-0.1\""},
      {{"--momentum", "nan"}, "--momentum takes a number of at least 0 and below 1, not \"nan\""},
      {{"--momentum", "0.5x"}, "--momentum takes a number of at least 0 and below 1, not \"0.5x\""},
      {{"--dropout", "1"}, "--dropout takes a number of at least 0 and below 1, not \"1\""},
      {{"--dropout", "-0.2"}, "--dropout takes a number of at least 0 and below 1, not \"-0.2\""},
      {{"--label-smoothing", "1"}, "--label-smoothing takes a number of at least 0 and below 1, not \"1\""},
      {{"--label-smoothing", "0.1 "}, "--label-smoothing takes a number of at least 0 and below 1, not \"0.1 \""},
      {{"--optimizer", "adam"}, "--optimizer takes sgd or adamw, not \"adam\""},
      {{"--adam-betas", "0.9"}, "--adam-betas takes two numbers of at least 0 and below 1, separated by a comma, not \"0.9\""},
      {{"--adam-betas", "0.9,1"}, "--adam-betas takes two numbers of at least 0 and below 1, separated by a comma, not \"0.9,1\""},
      {{"--adam-betas", "-0.1,0.9"}, "--adam-betas takes two numbers of at least 0 and below 1, separated by a comma, not \"-0.1,0.9\""},
      {{"--adam-betas", "0.9,0.99,0.9"}, "--adam-betas takes two numbers of at least 0 and below 1, separated by a comma, not \"0.9,0.99,0.9\""},
      {{"--adam-betas", "0.9, 0.99"}, "--adam-betas takes two numbers of at least 0 and below 1, separated by a comma, not \"0.9, 0.99\""},
      {{"--adam-eps", "0"}, "--adam-eps takes a number above 0 and at most 1, not \"0\""},
      {{"--adam-eps", "-1e-8"}, "--adam-eps takes a number above 0 and at most 1, not \"-1e-8\""},
      {{"--weight-decay", "-0.01"}, "--weight-decay takes a number of at least 0 and at most 1e+06, not \"-0.01\""},
      {{"--weight-decay", "inf"}, "--weight-decay takes a number of at least 0 and at most 1e+06, not \"inf\""},
      {{"--shuffle=yes"}, "--shuffle takes no value"},
      {{"--help=1"}, "--help takes no value"},
      {{"--hiden", "3"}, "unknown option --hiden (see --help)"},
      {{"--seed", "1", "--seed", "2"}, "--seed is given twice"},
      {{"--schedule", "linear"}, "--schedule takes cosine or plateau, not \"linear\""},
      {{"--warmup-epochs", "-1"}, "--warmup-epochs takes a whole number from 0 to 2147483647, not \"-1\""},
      {{"--plateau-patience", "0"}, "--plateau-patience takes a whole number from 1 to 2147483647, not \"0\""},
      {{"--plateau-gain", "1"}, "--plateau-gain takes a number of at least 0 and below 1, not \"1\""},
      {{"--min-rate", "-0.1"}, "--min-rate takes a number of at least 0 and at most 1, not \"-0.1\""},
      {{"--train-fraction", "1"}, "--train-fraction takes a number above 0 and below 1, not \"1\""},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.options);
    EXPECT_EQ(p.Options.Outcome, OptionsOutcome::kRefused) << c.reason;
    EXPECT_EQ(p.Options.Reason, c.reason);
  }
  // A value-taking option at the very end has nothing to take.
  std::vector<char*> argv{const_cast<char*>("corvane"), const_cast<char*>("--seed")};
  RunParameters params;
  const ParsedOptions last = ParseRunOptions(2, argv.data(), params);
  EXPECT_EQ(last.Outcome, OptionsOutcome::kRefused);
  EXPECT_EQ(last.Reason, "--seed needs a value");
}

// --memory counts bytes, K, M and G being powers of 1024; anything else,
// a size of 0 included, is refused with the option's one line.
TEST(ParseRunOptions, MemoryTakesBytesOrPowersOf1024) {
  const struct {
    const char* value;
    std::uint64_t bytes;  // 0: refused
  } cases[] = {{"1", 1},  {"4096", 4096}, {"8K", 8192}, {"512M", 512ull << 20}, {"24G", 24ull << 30},
               {"0", 0},  {"0K", 0},      {"1.5G", 0},  {"2T", 0},            {"G", 0},
               {"1g", 0}, {"-1M", 0},     {" 1M", 0},   {"1M ", 0},           {"99999999999G", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Parsed p = Parse({"--memory", c.value});
    if (c.bytes == 0) {
      EXPECT_EQ(p.Options.Outcome, OptionsOutcome::kRefused);
      EXPECT_EQ(p.Options.Reason, std::string("--memory takes a size in bytes of at least 1, or with K, M or G after "
                                              "it (e.g. 512M), not \"") + c.value + "\"");
    } else {
      ASSERT_EQ(p.Options.Outcome, OptionsOutcome::kRun) << p.Options.Reason;
      EXPECT_EQ(p.Params.MemoryBudget, c.bytes);
    }
  }
  // A stream is of bunches in the full database order.
  Parsed p = Parse({"--memory", "1G"});
  p.Params.BunchSize = 256;
  std::string reason;
  EXPECT_TRUE(CheckOptionsAgainstArguments(p.Params, reason)) << reason;
  for (const auto& [bunch, order] : {std::pair{0, OrderKind::kFullDatabase}, std::pair{256, OrderKind::kClassUniform}}) {
    p.Params.BunchSize = bunch;
    p.Params.Order.Kind = order;
    EXPECT_FALSE(CheckOptionsAgainstArguments(p.Params, reason));
    EXPECT_EQ(reason, "--memory streams bunches in the full database order: BunchSize must be above 0 and ClassSampOn 0");
  }
  // A table streams as a data file does.
  p.Params.BunchSize = 256;
  p.Params.Order.Kind = OrderKind::kFullDatabase;
  p.Params.KaldiFeats = "ark:feats.ark";
  p.Params.AlignmentsFile = "ali.txt";
  EXPECT_TRUE(CheckOptionsAgainstArguments(p.Params, reason)) << reason;
}

TEST(CheckOptionsAgainstArguments, HiddenWantsNumHiddenZeroAndShuffleTheFullDatabase) {
  RunParameters p;
  std::string reason;
  p.NumHidden = 150;
  EXPECT_TRUE(CheckOptionsAgainstArguments(p, reason));
  p.HiddenSizes = {8, 8};
  EXPECT_FALSE(CheckOptionsAgainstArguments(p, reason));
  EXPECT_EQ(reason, "--hidden gives the hidden layers, so NumHidden must be 0, not 150");
  p.NumHidden = 0;
  EXPECT_TRUE(CheckOptionsAgainstArguments(p, reason));
  // A shuffled order is the full database's; a sampling order draws its own.
  p.Shuffle = true;
  EXPECT_TRUE(CheckOptionsAgainstArguments(p, reason));
  p.Order = {OrderKind::kFrequencyBalanced, 0.5f};
  EXPECT_FALSE(CheckOptionsAgainstArguments(p, reason));
  EXPECT_EQ(reason, "--shuffle orders the full database (ClassSampOn 0); ClassSampOn 0.5 draws its own order");
}

// The regularisers' values reach their fields, 0 when not given; label
// smoothing asks for softmax outputs, which the arguments' OutType names.
TEST(CheckOptionsAgainstArguments, LabelSmoothingWantsSoftmaxOutputs) {
  Parsed p = Parse({"--dropout", "0.2", "--label-smoothing=0.1"});
  ASSERT_EQ(p.Options.Outcome, OptionsOutcome::kRun) << p.Options.Reason;
  EXPECT_EQ(p.Params.Dropout, 0.2f);
  EXPECT_EQ(p.Params.LabelSmoothing, 0.1f);
  EXPECT_EQ(Parse({}).Params.Dropout, 0.0f);
  EXPECT_EQ(Parse({}).Params.LabelSmoothing, 0.0f);

  std::string reason;
  p.Params.OutType = Softmax;
  EXPECT_TRUE(CheckOptionsAgainstArguments(p.Params, reason)) << reason;
  for (std::int32_t type : {Sigmoid, Linear, Tanh, ClippedLinear}) {
    p.Params.OutType = type;
    EXPECT_FALSE(CheckOptionsAgainstArguments(p.Params, reason));
    EXPECT_EQ(reason, "--label-smoothing smooths softmax targets (OutType 1); OutType " + std::to_string(type) +
                          " has other targets");
  }
  // Dropout takes any output type.
  p.Params.LabelSmoothing = 0.0f;
  EXPECT_TRUE(CheckOptionsAgainstArguments(p.Params, reason)) << reason;
}

// The optimiser's options fill their fields; without them a run steps by
// SGD with PyTorch's AdamW defaults at hand and no decay.
TEST(ParseRunOptions, TheOptimiserFillsItsFields) {
  Parsed p = Parse({"--optimizer", "adamw", "--adam-betas", "0.8,0.99", "--adam-eps=1e-6", "--weight-decay", "0.05"});
  ASSERT_EQ(p.Options.Outcome, OptionsOutcome::kRun) << p.Options.Reason;
  EXPECT_TRUE(p.Params.AdamW);
  EXPECT_EQ(p.Params.AdamBeta1, 0.8f);
  EXPECT_EQ(p.Params.AdamBeta2, 0.99f);
  EXPECT_EQ(p.Params.AdamEps, 1e-6f);
  EXPECT_EQ(p.Params.WeightDecay, 0.05f);
  p = Parse({});
  EXPECT_FALSE(p.Params.AdamW);
  EXPECT_EQ(p.Params.AdamBeta1, 0.9f);
  EXPECT_EQ(p.Params.AdamBeta2, 0.999f);
  EXPECT_EQ(p.Params.AdamEps, 1e-8f);
  EXPECT_EQ(p.Params.WeightDecay, 0.0f);
}

}  // namespace
