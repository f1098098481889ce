// Whole runs of corvane with its options: refusals before the data, deep
// and ReLU networks trained, written, continued and held against the
// options of a later run.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::RunIn;
using testsupport::RunSplit;
using testsupport::TempDirTest;

const std::string kCorvane = CORVANE_PATH;

// 12 rows, 2 features, 3 classes.
const char* const kData =
    "0.10,0.90,1\n0.20,0.80,1\n0.90,0.10,2\n0.80,0.30,2\n0.50,0.50,3\n0.45,0.55,3\n"
    "0.15,0.85,1\n0.85,0.20,2\n0.55,0.45,3\n0.05,0.95,1\n0.95,0.05,2\n0.50,0.60,3\n";

// Rows on a grid over [-1, 1]^2, class 1 where both coordinates have the
// same sign and 2 otherwise: no linear model does better than chance. The
// rows are interleaved so that the validation tail covers every quadrant.
std::string XorRows(int per_side) {
  std::string rows;
  char line[64];
  for (int i = 0; i < per_side; ++i) {
    for (int j = 0; j < per_side; ++j) {
      const double a = -0.95 + 1.9 * ((i * 7 + j * 3) % per_side) / (per_side - 1);
      const double b = -0.95 + 1.9 * ((j * 5 + i) % per_side) / (per_side - 1);
      std::snprintf(line, sizeof line, "%.4f,%.4f,%d\n", a, b, (a > 0) == (b > 0) ? 1 : 2);
      rows += line;
    }
  }
  return rows;
}

// The last validation error a cross-validation run printed.
double LastValidationError(const std::string& out) {
  static const std::regex line("Classification error on validation set: ([0-9.]+)");
  double last = -1.0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
    last = std::stod((*it)[1]);
  }
  return last;
}

class DeepRunTest : public TempDirTest {};

// A refused option is one line on standard error and status 2, before the
// data file is read: nothing on standard output, no file written.
TEST_F(DeepRunTest, OptionRefusalsComeBeforeTheData) {
  Write("t.data", kData);
  const struct {
    const char* args;
    const char* line;
  } cases[] = {
      {"--hidden 0 t 0 1 0.1 0 1 0 0", "corvane: --hidden takes sizes of at least 1, separated by commas, not \"0\"\n"},
      {"--hidden-type softmax t 3 1 0.1 0 1 0 0", "corvane: --hidden-type takes sigmoid, tanh or relu, not \"softmax\"\n"},
      {"--momentum 1 t 3 1 0.1 0 1 0 0", "corvane: --momentum takes a number of at least 0 and below 1, not \"1\"\n"},
      {"--frobnicate t 3 1 0.1 0 1 0 0", "corvane: unknown option --frobnicate (see --help)\n"},
      {"--adam-betas 0.9,1 t 3 1 0.1 0 1 0 0",
       "corvane: --adam-betas takes two numbers of at least 0 and below 1, separated by a comma, not \"0.9,1\"\n"},
      {"--optimizer adamw --adam-eps 0 t 3 1 0.1 0 1 0 0",
       "corvane: --adam-eps takes a number above 0 and at most 1, not \"0\"\n"},
      {"--weight-decay -1 t 3 1 0.1 0 1 0 0",
       "corvane: --weight-decay takes a number of at least 0 and at most 1e+06, not \"-1\"\n"},
      {"--adam-eps 1e-6 t 3 1 0.1 0 1 0 0", "corvane: --adam-eps applies to --optimizer adamw\n"},
      {"--optimizer adamw --momentum 0.9 t 3 1 0.1 0 1 0 0",
       "corvane: --momentum applies to --optimizer sgd; AdamW keeps moments of its own (--adam-betas)\n"},
      {"--hidden 4,4 t 3 1 0.1 0 1 0 0", "corvane: --hidden gives the hidden layers, so NumHidden must be 0, not 3\n"},
      {"--plateau-gain 2 t 3 1 0.1 0 1 0 0",
       "corvane: --plateau-gain takes a number of at least 0 and below 1, not \"2\"\n"},
      {"--schedule plateau t 3 5 0.1 0 1 0 0",
       "corvane: --schedule plateau decays the rate of cross-validation, and LearnRate 0.1 (at most 0.5) gives a "
       "fixed schedule\n"},
  };
  for (const auto& c : cases) {
    const auto r = RunSplit(dir_, kCorvane + " " + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_FALSE(Exists("t.wts")) << c.args;
    EXPECT_FALSE(Exists("t.fre")) << c.args;
  }
}

TEST_F(DeepRunTest, HelpListsTheOptionsAfterTheUsage) {
  const auto r = RunSplit(dir_, kCorvane + " --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Parameters: Trainfile-stem NumHidden", 0), 0u) << r.out;
  for (const char* option : {"--hidden SIZES", "--hidden-type", "--init", "--seed N", "--momentum M", "--shuffle",
                             "--optimizer RULE", "--adam-betas B1,B2", "--adam-eps E", "--weight-decay L"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

// "--" ends the options: the run is the run without it, byte for byte.
TEST_F(DeepRunTest, DoubleDashEndsTheOptions) {
  Write("t.data", kData);
  const auto plain = RunIn(dir_, kCorvane + " t 3 0 0.1 0 0 1 0");
  const std::string wts = Read("t.wts");
  std::filesystem::remove(Path("t.wts"));
  const auto dashed = RunIn(dir_, kCorvane + " -- t 3 0 0.1 0 0 1 0");
  EXPECT_EQ(dashed.status, 0);
  EXPECT_EQ(dashed.out, plain.out);
  EXPECT_EQ(Read("t.wts"), wts);
}

// The optimiser's defaults spelt out are the run without them, byte for
// byte, on-line, in bunches with momentum and in a sampling order.
TEST_F(DeepRunTest, TheDefaultOptimiserIsTheRunWithoutOptions) {
  Write("t.data", kData);
  const std::regex timing("^(Time|Seconds taken): [0-9.]+$", std::regex::multiline);
  for (const std::string args : {"t 3 2 0.1 0 0 1 0", "--momentum 0.5 t 3 2 0.1 0 1 1 4", "--seed 3 t 3 2 0.1 0.5 1 1 0"}) {
    std::string out[2], wts[2];
    for (int spelt = 0; spelt < 2; ++spelt) {
      std::filesystem::remove(Path("t.wts"));
      const auto r = RunIn(dir_, kCorvane + (spelt ? " --optimizer sgd --weight-decay 0 " : " ") + args);
      EXPECT_EQ(r.status, 0) << args;
      out[spelt] = std::regex_replace(r.out, timing, "$1: <seconds>");
      wts[spelt] = Read("t.wts");
    }
    EXPECT_EQ(out[1], out[0]) << args;
    EXPECT_EQ(wts[1], wts[0]) << args;
  }
}

// Three hidden layers of ReLU neurons learn XOR through the bunch passes:
// a fault of the backward pass below the top layer leaves the validation
// error near chance. The file keeps the ReLU type, and a later run without
// options continues the same network.
TEST_F(DeepRunTest, DeepReluNetworkLearnsXorAndContinues) {
  Write("t.data", XorRows(30));
  const auto r = RunIn(dir_, kCorvane + " --hidden 6,6,6 --hidden-type relu --seed 3 t 0 8 0.9-0.01-0.7 0 1 0 8");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Creating ANN of size 2, 6, 6, 6, 2\n"), std::string::npos) << r.out;
  EXPECT_LE(LastValidationError(r.out), 0.1) << r.out;
  const std::string typed = "2\n2\n20\n97\n5\n6\n6\n6\n1\n-1\n5\n1\n";
  EXPECT_EQ(Read("t.wts").substr(0, typed.size()), typed);

  const auto again = RunIn(dir_, kCorvane + " t 0 1 0.001 0 1 0 8");
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("Loading ANN from weightsfile with size of 2 6 6 6 2\n"), std::string::npos) << again.out;
  EXPECT_EQ(Read("t.wts").substr(0, typed.size()), typed);
}

// A loaded network keeps its layers, types and values: options that ask for
// others end the run with the driver's message (status 1), and the file is
// left as it was. Options that agree are accepted.
TEST_F(DeepRunTest, OptionsThatDisagreeWithALoadedNetworkAreRefused) {
  Write("t.data", kData);
  ASSERT_EQ(RunIn(dir_, kCorvane + " --hidden 4,3 --hidden-type relu t 0 0 0.1 0 1 0 0").status, 0);
  const std::string wts = Read("t.wts");
  const struct {
    const char* options;
    const char* line;
  } cases[] = {
      {"--hidden-type tanh", "--hidden-type tanh disagrees with t.wts, whose hidden neurons are relu!\n"},
      {"--hidden 4,4", "--hidden 4,4 disagrees with t.wts, whose hidden layers are 4,3!\n"},
      {"--init scaled", "--init applies to a new network; t.wts holds trained weights!\n"},
  };
  for (const auto& c : cases) {
    const auto r = RunIn(dir_, kCorvane + " " + c.options + " t 0 1 0.1 0 1 0 0");
    EXPECT_EQ(r.status, 1) << c.options;
    ASSERT_GE(r.out.size(), std::string(c.line).size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - std::string(c.line).size()), c.line) << r.out;
    EXPECT_EQ(Read("t.wts"), wts) << c.options;
  }
  EXPECT_EQ(RunIn(dir_, kCorvane + " --hidden 4,3 --hidden-type relu --seed 9 t 0 1 0.1 0 1 0 0").status, 0);

  // A connection list keeps its sigmoid hidden neurons.
  Write("t.wts",
        "2\n3\n4\n6\n0\n1\n1\n2 3 0 0 1 1 2 1 3 2 4 3 \n1 1 2 2 5 4 \n1 1 3 2 5 5 \n1 1 4 2 5 6 \n"
        "0.5 -0.25 0.75 0.125 -0.5 1 \n0.1 -0.2 0.3 0.1 ");
  const auto list = RunIn(dir_, kCorvane + " --hidden-type sigmoid t 0 1 0.1 0 1 0 0");
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.out.find("t.wts holds a connection list, whose hidden neurons stay as listed and sigmoid: "
                          "--hidden-type cannot apply!\n"),
            std::string::npos)
      << list.out;
  // Nor does it step by AdamW or decay.
  for (const char* option : {"--optimizer adamw", "--weight-decay 0.1"}) {
    const auto refused = RunIn(dir_, kCorvane + " " + option + " t 0 1 0.1 0 1 0 0");
    EXPECT_EQ(refused.status, 1) << option;
    EXPECT_NE(refused.out.find(std::string("t.wts holds a connection list, which steps by SGD alone: ") +
                               (option[2] == 'o' ? "--optimizer adamw" : "--weight-decay") + " cannot apply!\n"),
              std::string::npos)
        << refused.out;
  }
}

// The scaled initialisation repeats for one seed and changes with it; a
// topology file (no values) takes it too, with biases 0.
TEST_F(DeepRunTest, ScaledInitialisationFollowsTheSeed) {
  Write("t.data", kData);
  auto initial = [&](const std::string& options) {
    std::filesystem::remove(Path("t.wts"));
    EXPECT_EQ(RunIn(dir_, kCorvane + " " + options + " t 0 0 0.1 0 1 0 0").status, 0) << options;
    return Read("t.wts");
  };
  const std::string seven = initial("--hidden 5,5 --seed 7");
  EXPECT_EQ(initial("--hidden 5,5 --seed 7"), seven);
  EXPECT_NE(initial("--hidden 5,5 --seed 8"), seven);
  EXPECT_NE(initial("--hidden 5,5 --init seed --seed 7"), seven);

  Write("t.wts", "2\n3\n5\n11\n3\n2\n0\n1\n");
  ASSERT_EQ(RunIn(dir_, kCorvane + " --init scaled --seed 7 t 0 0 0.1 0 1 0 0").status, 0);
  const std::string biases = "\n0.000000 0.000000 0.000000 0.000000 0.000000 ";
  const std::string scaled = Read("t.wts");
  ASSERT_GE(scaled.size(), biases.size());
  EXPECT_EQ(scaled.substr(scaled.size() - biases.size()), biases) << scaled;
}

}  // namespace
