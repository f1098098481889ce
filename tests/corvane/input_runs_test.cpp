// What a run of corvane says about its input and its command line on
// standard error, beside the lines of standard output: the record of what
// the network was trained on, written with the weights and held against a
// continued run's data; what to change after a run that diverged; what is
// wrong with a command line of other than eight arguments.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"

namespace {

using testsupport::RunSplit;
using testsupport::TempDirTest;

const std::string kCorvane = CORVANE_PATH;

// 60 rows of 3 features around 0 with spread about 1, 3 classes.
std::string MakeData(int features, double scale, double shift) {
  std::string text;
  std::uint32_t s = 7;
  for (int r = 0; r < 60; ++r) {
    for (int f = 0; f < features; ++f) {
      s = s * 1664525u + 1013904223u;
      const double u = static_cast<double>((s >> 8) % 2000) / 1000.0 - 1.0;
      text += std::to_string(shift + scale * 1.7 * u) + ",";
    }
    text += std::to_string(r % 3 + 1) + "\n";
  }
  return text;
}

class InputRunsTest : public TempDirTest {};

TEST_F(InputRunsTest, TheRunRecordsWhatItTrainedOnBesideTheWeights) {
  Write("t.data", MakeData(3, 1, 0));
  const auto r = RunSplit(dir_, kCorvane + " t 4 2 0.75-0.05-0.5 0 1 1 8");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string record = Read("t.wts.input");
  // Cross-validation trains on the first 45 rows only.
  EXPECT_EQ(record.rfind("corvane-input 1\nfeatures 3\nneighbors 1\nsentences 0\nrows 45\n", 0), 0u) << record;
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 5 + 3) << record;
}

// A continued run holds the data against the record: another feature count
// is refused before anything is trained or written; another scale trains
// with a warning; a network without a record trains as it always did.
TEST_F(InputRunsTest, AContinuedRunHoldsItsDataAgainstTheRecord) {
  Write("t.data", MakeData(3, 1, 0));
  ASSERT_EQ(RunSplit(dir_, kCorvane + " t 4 1 0.05 0 1 1 8").status, 0);
  const std::string weights = Read("t.wts");
  const std::string record = Read("t.wts.input");

  // 9 features in a window of one row fit the 9 inputs of 3 x 3.
  Write("t.data", MakeData(9, 1, 0));
  const auto other = RunSplit(dir_, kCorvane + " t 4 1 0.05 0 1 0 8");
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.out.find("t.data has 9 features per row; the network of t.wts was trained on 3!\n"),
            std::string::npos)
      << other.out;
  EXPECT_EQ(Read("t.wts"), weights);
  EXPECT_EQ(Read("t.wts.input"), record);

  Write("t.data", MakeData(3, 20, 50));
  const auto raw = RunSplit(dir_, kCorvane + " t 4 1 0.05 0 1 1 8");
  EXPECT_EQ(raw.status, 0) << raw.out;
  EXPECT_NE(raw.err.find("corvane: warning: feature "), std::string::npos) << raw.err;
  EXPECT_EQ(raw.err.find("warning"), raw.err.rfind("warning")) << raw.err;

  // The raw run recorded its own rows: the record of the first is put back.
  Write("t.wts.input", record);
  Write("t.data", MakeData(3, 1.1, 0.1));
  const auto same = RunSplit(dir_, kCorvane + " t 4 1 0.05 0 1 1 8");
  EXPECT_EQ(same.status, 0) << same.out;
  EXPECT_EQ(same.err.find("warning"), std::string::npos) << same.err;

  std::filesystem::remove(dir_ / "t.wts.input");
  Write("t.data", MakeData(9, 1, 0));
  const auto unrecorded = RunSplit(dir_, kCorvane + " t 4 1 0.05 0 1 0 8");
  EXPECT_EQ(unrecorded.status, 0) << unrecorded.out;
  EXPECT_EQ(Read("t.wts.input").find("features 9\n"), 16u) << "the new record is of this run's data";

  Write("t.wts.input", "corvane-input 1\nfeatures 9\n");
  const auto damaged = RunSplit(dir_, kCorvane + " t 4 1 0.05 0 1 0 8");
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.out.find("Input record t.wts.input ends early"), std::string::npos) << damaged.out;
}

// After the fixed line, a line on standard error says what to change: the
// step of a summed bunch and a rate to try, named as the schedule names it.
TEST_F(InputRunsTest, ADivergedRunSaysWhatRateToTry) {
  const char* const huge =
      "2\n3\n5\n11\n3\n2\n1\n2\n"
      "3e38 3e38 3e38 3e38 3e38 3e38 3e38 3e38 3e38 3e38 1\n3e38 3e38 3e38 3e38 3e38";
  const struct {
    const char* args;
    const char* advice;
  } cases[] = {
      {"t 2 3 0.5 0 2 0 4", "a step of 2 (rate x bunch size); try a LearnRate of 0.125 (the rate divided by"},
      {"t 2 3 0.5 0 2 0 0", "at learning rate 0.5; try a LearnRate of 0.05 (a tenth)\n"},
      {"t 2 3 0.75-0.5-0.5 0 2 0 8", "its 8 rows, a step of 4 (rate x bunch size); try a StartValue of 0.0625"},
      {"t 2 3 0.5 0.5 2 0 8", "try a LearnRate of 0.05 (a tenth)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Write("t.data", "0.1,0.9,1\n0.9,0.1,2\n0.2,0.8,1\n0.8,0.2,2\n");
    Write("t.wts", huge);
    const auto r = RunSplit(dir_, kCorvane + " " + c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ISNAN found after iteration 1"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("corvane: the weights grew beyond any number"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.advice), std::string::npos) << r.err;
  }
}

// The usage text on standard output stays as it is; standard error says
// what is wrong, in one line.
TEST_F(InputRunsTest, UsageErrorsSayWhatIsWrong) {
  const struct {
    const char* args;
    const char* said;
  } cases[] = {
      {"", "corvane: 0 arguments given, eight needed\n"},
      {"t 1 2 3 4 5 6", "corvane: 7 arguments given, eight needed\n"},
      {"-h", "corvane: -h is not an option; --help lists the options\n"},
      {"t 4 1 0.05 0 1 1 8 --seed 3", "corvane: --seed comes after the arguments; options go before the eight "
                                      "arguments\n"},
      {"--seed 3 t 4 -5 0.05 0 1 1", "corvane: 7 arguments given, eight needed\n"},
  };
  const std::string usage = RunSplit(dir_, kCorvane).out;
  ASSERT_EQ(usage.rfind("Parameters: Trainfile-stem", 0), 0u) << usage;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = RunSplit(dir_, kCorvane + " " + c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, c.said);
  }
}

}  // namespace
