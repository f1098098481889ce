// Whole runs of the corvane program: exit status, standard output and the
// files a run leaves behind.

#include <gtest/gtest.h>

#include <sstream>

#include "console/program_info.h"
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::RunIn;
using testsupport::TempDirTest;

const std::string kCorvane = CORVANE_PATH;

const char* const kUsage =
    "Parameters: Trainfile-stem NumHidden IterationNum LearnRate ClassSampOn OutType Neighbors BunchSize\n"
    "IterationNum and LearnRate can be one number or a sequence given as e.g. 10-5-5\n"
    "The first LearnRate>0.5 means cross-validation; In this case the syntax is:\n"
    "   LearnRate: TrainSizeRatio-StartValue-DecayFactor (e.g.: 0.9-0.01-0.5)\n"
    "   IterationNum: the number of maximum iterations with the error not improving\n"
    "ClassSampOn = 0 means full sampling; = 1 means class sampling; values in (0,1) mean\n"
    "frequency-balanced sampling with this weight.\n"
    "OutType: 0=sigmoid 1=softmax 2=linear 3=tanh.\n"
    "Neighbors = x trains on a data window of (t-x; t+x) raws.\n"
    "BunchSize >0 performs batch training on data bunches of the given size. Use 0 for online training.\n";

class CorvaneCliTest : public TempDirTest {};

TEST_F(CorvaneCliTest, WrongArgumentCountPrintsUsageAndFails) {
  for (const char* args : {"a 1 2 3 4 5 6", "a 1 2 3 4 5 6 7 8", ""}) {
    auto r = RunIn(dir_, kCorvane + " " + args);
    EXPECT_EQ(r.out, kUsage) << args;
    EXPECT_EQ(r.status, 1) << args;
  }
}

// --version answers with the toolkit's version and trains nothing, also
// before the eight arguments; --help beside it wins.
TEST_F(CorvaneCliTest, VersionAnswersWithoutARun) {
  Write("t.data", "1,2,1\n3,4,2\n");
  const std::string version = std::string("corvane ") + ToolkitVersion() + "\n";
  for (const char* args : {"--version", "--seed 3 --version t 2 1 0.1 0 1 0 0"}) {
    const auto r = testsupport::RunSplit(dir_, kCorvane + " " + args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out, version) << args;
    EXPECT_EQ(r.err, "") << args;
    EXPECT_FALSE(Exists("t.wts")) << args;
  }
  const auto both = testsupport::RunSplit(dir_, kCorvane + " --version --help");
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.out.rfind(kUsage, 0), 0u) << both.out;
}

// Every refusal exits 1 and leaves no class-frequency file (nor any other).
TEST_F(CorvaneCliTest, RefusalsExitOneAndWriteNothing) {
  const struct {
    const char* data;
    const char* args;
    const char* tail;  // the last line printed
  } cases[] = {
      {nullptr, "t 2 5 0.1 0 1 0 0", "Cannot find file!\n"},
      {"1,1\n", "t 2 5-5 0.9-0.1-0.5 0 1 0 0", "Syntax error with ItNum or LearnRate!\n"},
      {"1,1\n", "t 2 5-5 0.1 0 1 0 0", "ItNum and LearnRate must have the same number of components!\n"},
      {"\n1,2,1\n", "t 2 5 0.1 0 1 0 0",
       "The first line of t.data holds no features: every row needs its values before the class number, separated "
       "by commas\n"},
      {"1,nan,1\n", "t 2 5 0.1 0 1 0 0", "\nWrong value in t.data at line 1, field 2: nan is not a finite number\n"},
      {"1,2,1\n3,1\n", "t 2 5 0.1 0 1 0 0", "Wrong input format in t.data at line 2: 2 fields, the first line has 3\n"},
      {"1,2,1\n3,4,0\n", "t 2 5 0.1 0 1 0 0", "Wrong class number in t.data at line 2: 0 is not in 1 to 4096\n"},
      {"1,2,4097\n", "t 2 5 0.1 0 1 0 0", "Wrong class number in t.data at line 1: 4097 is not in 1 to 4096\n"},
      {"1,1\n2,1\n", "t 2 5 1-0.1-0.5 0 1 0 0",
       "TrainSizeRatio 1.000000 leaves 2 of 2 rows for training; cross-validation needs at least one training and one "
       "validation row!\n"},
      {"1,1\n", "t 2 5 0.9-0.1-0.5 0 1 0 0",
       "TrainSizeRatio 0.900000 leaves 0 of 1 rows for training; cross-validation needs at least one training and one "
       "validation row!\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    if (c.data) Write("t.data", c.data);
    auto r = RunIn(dir_, kCorvane + " " + c.args);
    EXPECT_EQ(r.status, 1) << c.args << "\n" << r.out;
    ASSERT_GE(r.out.size(), std::string(c.tail).size());
    EXPECT_EQ(r.out.substr(r.out.size() - std::string(c.tail).size()), c.tail) << r.out;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()),
              c.data ? 1 : 0)
        << c.args;
  }
}

// CORVANE_THREADS takes a whole number of threads from 1 to 256; anything
// else is refused before the data is read.
TEST_F(CorvaneCliTest, RefusesAThreadCountOutOfRange) {
  Write("t.data", "1,2,1\n3,4,2\n");
  for (const char* value : {"0", "-2", "two", "2x", "257"}) {
    auto r = RunIn(dir_, std::string("CORVANE_THREADS=") + value + " " + kCorvane + " t 2 1 0.1 0 1 0 0");
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_EQ(r.out, std::string("CORVANE_THREADS must be a whole number from 1 to 256, not \"") + value + "\"!\n");
    EXPECT_FALSE(Exists("t.wts")) << value;
  }
  auto r = RunIn(dir_, "CORVANE_THREADS=3 " + kCorvane + " t 2 1 0.1 0 1 0 0");
  EXPECT_EQ(r.status, 0) << r.out;
}

// A thread count is digits only, wherever a blank or sign would stand, and
// CORVANE_PROGRESS is 0 or 1 (or unset, or empty): anything else is refused
// the same way, before the data is read.
TEST_F(CorvaneCliTest, RefusesEnvironmentSettingsThatAreNotPlain) {
  Write("t.data", "1,2,1\n3,4,2\n");
  const struct {
    const char* variable;
    const char* value;
    const char* out;
  } cases[] = {
      {"CORVANE_THREADS", " 2", "CORVANE_THREADS must be a whole number from 1 to 256, not \" 2\"!\n"},
      {"CORVANE_THREADS", "+2", "CORVANE_THREADS must be a whole number from 1 to 256, not \"+2\"!\n"},
      {"CORVANE_THREADS", "2 ", "CORVANE_THREADS must be a whole number from 1 to 256, not \"2 \"!\n"},
      {"CORVANE_PROGRESS", "yes", "CORVANE_PROGRESS must be 0 or 1, not \"yes\"!\n"},
      {"CORVANE_PROGRESS", "2", "CORVANE_PROGRESS must be 0 or 1, not \"2\"!\n"},
      {"CORVANE_PROGRESS", " 1", "CORVANE_PROGRESS must be 0 or 1, not \" 1\"!\n"},
  };
  for (const auto& c : cases) {
    auto r = RunIn(dir_, std::string(c.variable) + "='" + c.value + "' " + kCorvane + " t 2 1 0.1 0 1 0 0");
    EXPECT_EQ(r.status, 1) << c.variable << "=" << c.value;
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(Exists("t.wts")) << c.variable << "=" << c.value;
  }
  auto r = RunIn(dir_, "CORVANE_PROGRESS= " + kCorvane + " t 2 1 0.1 0 1 0 0");
  EXPECT_EQ(r.status, 0) << r.out;
}

// "Cannot find file!" stays as scripts know it; the file and the system's
// reason go to standard error.
TEST_F(CorvaneCliTest, AMissingDataFileIsNamedOnStandardError) {
  auto r = testsupport::RunSplit(dir_, kCorvane + " t 2 5 0.1 0 1 0 0");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Cannot find file!\n");
  EXPECT_EQ(r.err, "corvane: Cannot open t.data: No such file or directory\n");
}

// Fields without a number read as 0, as they always have: the run's output
// and files are those of the same file with 0 written there, and one
// warning on standard error names the file, the first such field and the
// count.
TEST_F(CorvaneCliTest, FieldsThatAreNotNumbersGiveOneWarningOnStandardError) {
  std::string rows = "\xEF\xBB\xBF" "1,2,1\n3,abc,2\n";
  rows += std::string("0.5,") + '\0' + "7,1\n";
  Write("t.data", rows + "2,4,2\n");
  Write("z.data", "0,2,1\n3,0,2\n0.5,0,1\n2,4,2\n");
  auto text = testsupport::RunSplit(dir_, kCorvane + " t 2 3 0.1 0 1 0 0");
  auto zeros = testsupport::RunSplit(dir_, kCorvane + " z 2 3 0.1 0 1 0 0");
  EXPECT_EQ(text.status, 0) << text.out;
  // Then the epochs' speed lines, as on every run.
  const std::string warning = "warning: t.data: 3 fields are not numbers and read as 0; the first at line 1, field 1\n";
  EXPECT_EQ(text.err.substr(0, warning.size()), warning);
  EXPECT_EQ(zeros.err.find("warning"), std::string::npos);
  // The lines of the output but its timings.
  const auto untimed = [](const std::string& out) {
    std::istringstream in(out);
    std::string kept, line;
    while (std::getline(in, line)) {
      if (line.rfind("Time: ", 0) != 0) kept += line + "\n";
    }
    return kept;
  };
  EXPECT_EQ(untimed(text.out), untimed(zeros.out));
  EXPECT_EQ(Read("t.wts"), Read("z.wts"));
}

// A data file that fails while it is read (here /proc/self/mem, which reads
// as an I/O error from its first byte) is a failing disk, not a missing
// file: the message says so, names the file, and the run writes nothing.
TEST_F(CorvaneCliTest, AnInputOutputErrorIsNotAMissingFile) {
  std::filesystem::create_symlink("/proc/self/mem", Path("t.data"));
  auto r = RunIn(dir_, kCorvane + " t 2 5 0.1 0 1 0 0");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Cannot read t.data: Input/output error\n");
  EXPECT_FALSE(Exists("t.wts"));
  EXPECT_FALSE(Exists("t.fre"));
}

}  // namespace
