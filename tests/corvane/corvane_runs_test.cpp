// Whole runs of corvane on a small fixture: standard output line by line
// (timing values aside) and the files written, against expected files kept
// beside this test. Set CORVANE_UPDATE_EXPECTED=1 to rewrite them after a
// deliberate change, and review the difference.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "common/generator.h"
#include "tests/support/test_support.h"

// The programs are built as this test is.
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

#if defined(CORVANE_ADDRESS_SANITIZER)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

using testsupport::RunIn;
using testsupport::TempDirTest;

const std::string kCorvane = CORVANE_PATH;
const std::string kExpected = EXPECTED_DIR;

// 12 rows, 2 features, 3 classes.
const char* const kData =
    "0.10,0.90,1\n0.20,0.80,1\n0.90,0.10,2\n0.80,0.30,2\n0.50,0.50,3\n0.45,0.55,3\n"
    "0.15,0.85,1\n0.85,0.20,2\n0.55,0.45,3\n0.05,0.95,1\n0.95,0.05,2\n0.50,0.60,3\n";

std::string MaskTimes(const std::string& out) {
  static const std::regex timing("^(Time|Seconds taken): [0-9.]+$", std::regex::multiline);
  return std::regex_replace(out, timing, "$1: <seconds>");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CorvaneRunTest : public TempDirTest {
 protected:
  void ExpectFile(const std::string& got, const std::string& expected_name) {
    const std::string path = kExpected + "/" + expected_name;
    if (std::getenv("CORVANE_UPDATE_EXPECTED")) {
      std::ofstream(path, std::ios::binary) << got;
      return;
    }
    EXPECT_EQ(got, ReadFile(path)) << expected_name;
  }
};

// A network of zero iterations is written as it was initialised: every
// weight and bias r x 0.2 / 32767 - 0.1 for the generator's draws from seed
// 666 in neuron order, then the fixed 1.0.
TEST_F(CorvaneRunTest, NewNetworkIsWrittenAsInitialised) {
  Write("t.data", kData);
  auto r = RunIn(dir_, kCorvane + " t 3 0 0.1 0 0 1 0");
  ASSERT_EQ(r.status, 0) << r.out;
  const int I = 6, H = 3, C = 3;
  std::string weights, biases;
  Generator random;
  SeedRandom(random, 666);
  char buf[64];
  auto draw = [&] {
    double v = NextRandom(random) * 0.2 / 32767 - 0.1;
    std::snprintf(buf, sizeof buf, "%f ", static_cast<float>(v));
    return std::string(buf);
  };
  std::vector<std::string> hidden_w, hidden_b, out_w, out_b;
  for (int h = 0; h < H; ++h) {
    for (int j = 0; j < I; ++j) weights += draw();
    biases += draw();
  }
  for (int o = 0; o < C; ++o) {
    for (int j = 0; j < H; ++j) weights += draw();
    biases += draw();
  }
  EXPECT_EQ(Read("t.wts"), "6\n3\n6\n28\n3\n3\n1\n0\n" + weights + "1.000000 \n" + biases);
  EXPECT_EQ(Read("t.fre"), "3\n4\n4\n4\n12\n");
}

TEST_F(CorvaneRunTest, MatchesTheExpectedOutputAndFiles) {
  const struct {
    const char* name;
    const char* args;
  } cases[] = {
      {"fixed_online_sigmoid", "t 4 2-3 0.5-0.25 0 0 1 0"},
      {"fixed_bunch_tanh", "t 4 3 0.2 0 3 1 5"},
      {"crossval_bunch_softmax", "t 5 3 0.75-0.5-0.5 0 1 1 4"},
      {"crossval_online_linear", "t 3 2 0.75-0.1-0.5 0 2 0 0"},
      {"elm_fixed_linear", "t 3 0-2 0.3-0.1 0 2 0 0"},
      {"clipped_linear", "t 3 2 0.1 0 4 0 2"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Write("t.data", kData);
    auto r = RunIn(dir_, kCorvane + " " + c.args);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
    ExpectFile(MaskTimes(r.out), std::string(c.name) + ".out");
    ExpectFile(Read("t.wts"), std::string(c.name) + ".wts");
    EXPECT_EQ(Read("t.fre"), "3\n4\n4\n4\n12\n") << c.name;
  }
}

// A second run continues from the weights of the first; its weights file
// keeps the variant it was read in.
TEST_F(CorvaneRunTest, ContinuesFromAnExistingWeightsFile) {
  Write("t.data", kData);
  auto first = RunIn(dir_, kCorvane + " t 4 1 0.5 0 1 1 0");
  ASSERT_EQ(first.status, 0) << first.out;
  auto second = RunIn(dir_, kCorvane + " t 99 1 0.5 0 3 1 4");
  EXPECT_EQ(second.status, 0) << second.out;
  ExpectFile(MaskTimes(second.out), "continued.out");
  ExpectFile(Read("t.wts"), "continued.wts");
}

// A connection-list network trains through the neuron-by-neuron step in
// every mode and is written back as a connection list.
TEST_F(CorvaneRunTest, TrainsAConnectionListNetwork) {
  Write("t.data", kData);
  // Two inputs (no neighbours), one hidden neuron fed by both inputs, three
  // softmax outputs fed by the hidden neuron and input 1.
  Write("t.wts",
        "2\n3\n4\n10\n0\n1\n1\n"
        "2 3 0 0 1 1 2 1 4 2 6 3 \n"
        "2 1 2 2 3 1 9 4 \n"
        "2 1 4 2 5 1 9 5 \n"
        "2 1 6 2 7 1 9 6 \n"
        "0.1 -0.2 0.3 0.05 -0.1 0.2 0.15 -0.25 0.0 1.0 \n0.01 0.02 -0.03 0.04");
  auto r = RunIn(dir_, kCorvane + " t 0 2 0.75-0.3-0.5 0 1 0 8");
  EXPECT_EQ(r.status, 0) << r.out;
  ExpectFile(MaskTimes(r.out), "connections.out");
  ExpectFile(Read("t.wts"), "connections.wts");
}

// Weights so large that the first output overflows: training would carry
// the infinity into NaN weights. 2 inputs, 2 hidden, 3 linear outputs.
const char* const kHugeWeights =
    "2\n3\n5\n11\n3\n2\n1\n2\n"
    "3e38 3e38 3e38 3e38 3e38 3e38 3e38 3e38 3e38 3e38 1\n3e38 3e38 3e38 3e38 3e38";

bool HasTemporaries(const std::filesystem::path& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".tmp") return true;
  }
  return false;
}

// A NaN in any epoch of any order and schedule stops the run at once: its
// message once, exit 1, and the files the run started from as they were.
TEST_F(CorvaneRunTest, NaNDuringTrainingStopsTheRunAndWritesNothing) {
  const struct {
    const char* name;
    const char* args;
  } cases[] = {
      {"full order, on-line", "t 2 3 0.5 0 2 0 0"},
      {"full order, bunches", "t 2 3 0.5 0 2 0 4"},
      {"uniform class sampling", "t 2 3 0.5 1 2 0 0"},
      {"frequency-balanced sampling", "t 2 3 0.5 0.5 2 0 0"},
      {"cross-validation", "t 2 3 0.75-0.5-0.5 0 2 0 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("t.data", kData);
    Write("t.wts", kHugeWeights);
    Write("t.fre", "old class counts\n");
    auto r = RunIn(dir_, kCorvane + " " + c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string message = "ISNAN found after iteration 1: training stopped, no file written!\n";
    ASSERT_GE(r.out.size(), message.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message) << r.out;
    EXPECT_EQ(r.out.find("ISNAN"), r.out.rfind("ISNAN")) << r.out;
    EXPECT_EQ(Read("t.wts"), kHugeWeights);
    EXPECT_EQ(Read("t.fre"), "old class counts\n");
    EXPECT_FALSE(HasTemporaries(dir_));
  }
}

// The weights are renamed into place only after the class-frequency file was
// written: a directory in place of STEM.fre fails the run before the weights
// are touched, whether the run started from weights or not.
TEST_F(CorvaneRunTest, WeightsAndClassCountsCommitTogether) {
  for (bool had_weights : {true, false}) {
    SCOPED_TRACE(had_weights ? "continued" : "new");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Write("t.data", kData);
    std::string weights;
    if (had_weights) {
      auto first = RunIn(dir_, kCorvane + " t 3 0 0.1 0 0 1 0");
      ASSERT_EQ(first.status, 0) << first.out;
      weights = Read("t.wts");
      std::filesystem::remove(dir_ / "t.fre");
    }
    std::filesystem::create_directory(dir_ / "t.fre");
    auto r = RunIn(dir_, kCorvane + " t 3 1 0.1 0 0 1 0");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Cannot write the class-frequency file t.fre!\n"), std::string::npos) << r.out;
    EXPECT_EQ(Exists("t.wts"), had_weights);
    if (had_weights) {
      EXPECT_EQ(Read("t.wts"), weights);
    }
    EXPECT_FALSE(HasTemporaries(dir_));
  }
}

// A run killed while writing leaves STEM.wts.tmp or STEM.fre.tmp behind; the
// next run writes over them instead of adding new names.
TEST_F(CorvaneRunTest, LeftoverTemporariesAreReplaced) {
  Write("t.data", kData);
  Write("t.wts.tmp", "half a weights file from a killed run");
  Write("t.fre.tmp", "3\n4\n");
  auto r = RunIn(dir_, kCorvane + " t 3 0 0.1 0 0 1 0");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Read("t.fre"), "3\n4\n4\n4\n12\n");
  EXPECT_EQ(Read("t.wts").rfind("6\n3\n6\n28\n3\n3\n1\n0\n", 0), 0u);
  EXPECT_FALSE(HasTemporaries(dir_));
}

// Every input of a run must be a regular file: a directory, a FIFO (which
// would block the opening) or a device (which never ends) is refused with
// one line naming it, and nothing is written.
TEST_F(CorvaneRunTest, InputsThatAreNotRegularFilesAreRefused) {
  const struct {
    const char* file;
    const char* kind;
  } cases[] = {
      {"t.data", "directory"}, {"t.data", "FIFO"}, {"t.data", "device"},
      {"t.wts", "directory"},  {"t.wts", "FIFO"},  {"t.wts", "device"},
      {"t.data.guess", "directory"}, {"t.data.guess", "FIFO"}, {"t.data.guess", "device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.kind);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    if (std::string(c.file) != "t.data") Write("t.data", kData);
    const std::filesystem::path path = dir_ / c.file;
    const std::string kind = c.kind;
    if (kind == "directory") std::filesystem::create_directory(path);
    if (kind == "FIFO") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    if (kind == "device") std::filesystem::create_symlink("/dev/zero", path);
    // The time limit only keeps a hang from stalling the suite.
    auto r = RunIn(dir_, "timeout 60 " + kCorvane + " t 3 1 0.1 0 0 1 0");
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string line =
        std::string("Cannot read ") + c.file + ": it is a " + kind + ", not a regular file!\n";
    ASSERT_GE(r.out.size(), line.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line) << r.out;
    EXPECT_FALSE(Exists("t.fre"));
    if (std::string(c.file) != "t.wts") {
      EXPECT_FALSE(Exists("t.wts"));
    }
  }
}

// A weights file that does not fit the data, or cannot describe a network,
// ends the run before any training; the file stays as it was.
TEST_F(CorvaneRunTest, UnusableWeightsFileIsLeftAlone) {
  const struct {
    const char* wts;
    const char* message;
  } cases[] = {
      {"3\n3\n3\n10\n2\n0\n0\n",
       "Loading ANN from weightsfile with size of 3 3\nOutput layer: Sigmoid\nIncompatible datafile and weightsfile!!\n"},
      {"2\n3\n3\n9\n2\n1\n0\n0.1 0.2\n",
       "Number of neighboring raws used during training: 0\nCannot use the weights file t.wts: "},
      // Held against the data before anything is allocated.
      {"3\n3\n20000000\n119999983\n3\n19999997\n0\n0\n",
       "Loading ANN from weightsfile with size of 3 19999997 3\nOutput layer: Sigmoid\n"
       "Incompatible datafile and weightsfile!!\n"},
      {"2\n3\n3\n7\n2\n1\n0\n0.1 0.2 0.3 0.4 0.5 nan 1\n0.1 0.2 0.3",
       "Cannot use the weights file t.wts: the value nan at line 8, column 21 is not a finite number!\n"},
  };
  for (const auto& c : cases) {
    Write("t.data", kData);
    Write("t.wts", c.wts);
    auto r = RunIn(dir_, kCorvane + " t 4 1 0.5 0 1 0 0");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(Read("t.wts"), c.wts);
    EXPECT_FALSE(Exists("t.fre"));
  }
}

// A network beyond the memory ends the run with the trainer's message; no
// file is written.
TEST_F(CorvaneRunTest, NetworkBeyondTheMemoryEndsTheRun) {
  Write("t.data", kData);
  auto r = RunIn(dir_, kCorvane + " t 500000000 1 0.5 0 1 0 0");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Creating ANN of size 2, 500000000, 3\nNot enough memory!\n"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists("t.wts"));
  EXPECT_FALSE(Exists("t.fre"));
}

// Under an address-space limit, as batch schedulers set, the BLAS library's
// threads and the run's own must fit or be fewer: every run ends (no hang
// at exit, no abort when a thread cannot be had), with the weights of a run
// without the limit (products this small the library never splits), and a
// refusal or a lack of memory is said as always.
TEST_F(CorvaneRunTest, AnAddressSpaceLimitEndsEveryRun) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's shadow memory fits no address-space limit";
  Write("t.data", kData);
  ASSERT_EQ(RunIn(dir_, kCorvane + " t 5 3 0.5 0 1 1 4").status, 0);
  const std::string weights = ReadFile(Path("t.wts"));
  const struct {
    const char* args;
    int status;
    const char* last_line;
  } cases[] = {
      {"t 5 3 0.5 0 1 1 4", 0, "Average error after iteration 3: "},
      {"none 5 3 0.5 0 1 1 4", 1, "Cannot find file!\n"},
      {"t 500000000 1 0.5 0 1 0 0", 1, "Not enough memory!\n"},
  };
  for (const auto& c : cases) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(std::string(c.args) + ", run " + std::to_string(run));
      std::filesystem::remove(Path("t.wts"));
      // timeout ends a run that hangs with 124 rather than the test.
      auto r = RunIn(dir_, "ulimit -v 2000000; timeout 60 " + kCorvane + " " + c.args);
      EXPECT_EQ(r.status, c.status) << r.out;
      EXPECT_NE(r.out.find(c.last_line), std::string::npos) << r.out;
      if (c.status == 0) {
        EXPECT_EQ(ReadFile(Path("t.wts")), weights);
      }
    }
  }
}

// A guesses file beside the data is read and announced (its labels are not
// used by any order); the run is otherwise the same.
TEST_F(CorvaneRunTest, GuessedLabelsAreAnnounced) {
  Write("t.data", kData);
  Write("t.data.guess", "1 2 3\n");
  auto r = RunIn(dir_, kCorvane + " t 2 1 0.5 0 1 0 0");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("used during training: 0\nGuessed labels found, loading!\nCreating ANN of size 2, 2, 3\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
