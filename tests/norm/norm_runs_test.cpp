// Whole runs of corvane-norm: the files it writes, its messages and exit
// statuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testsupport::RunSplit;
using testsupport::TempDirTest;

const std::string kNorm = NORM_PATH;

class NormRunTest : public TempDirTest {};

TEST_F(NormRunTest, NormalisesInTheConverterLayoutAndWritesTheNorms) {
  Write("t.data", "1,10,1\n\n3,10,2\r\n2,10,4\n6,10,1");
  auto r = RunSplit(dir_, kNorm + " t.data n.data");
  EXPECT_EQ(r.status, 0) << r.err;
  // Column 2 is constant: one warning, centred, not divided.
  EXPECT_EQ(r.err, "corvane-norm: warning: feature 2 is constant (10) over the training rows: centred, not divided\n");
  // Means 3 and 10, deviations sqrt(3.5) and 0.
  EXPECT_EQ(Read("n.data"),
            "-1.069045,0.000000,1\n0.000000,0.000000,2\n-0.534522,0.000000,4\n1.603567,0.000000,1\n");
  EXPECT_EQ(Read("n.data.norms"), "2\n3\n10\n1.8708286933869707\n0\n");
}

TEST_F(NormRunTest, UnlabelledRowsAreAllFeatures) {
  Write("t.data", "1,2\n3,4\n");
  auto r = RunSplit(dir_, kNorm + " --unlabelled --norms u.norms t.data n.data");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("n.data"), "-1.000000,-1.000000\n1.000000,1.000000\n");
  EXPECT_EQ(Read("u.norms"), "2\n2\n3\n1\n1\n");
}

TEST_F(NormRunTest, TrainFractionTakesTheTrainersTrainingRowsOnly) {
  // 0.7 x 5 rows = 3.5: the trainer trains on 3 rows, so the norms come
  // from 1, 2 and 3 (mean 2) and the validation rows 100 and 200 stay out.
  Write("t.data", "1,1\n2,1\n3,1\n100,2\n200,2\n");
  auto r = RunSplit(dir_, kNorm + " --train-fraction 0.7 t.data n.data");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("n.data.norms"), "1\n2\n0.81649658092772603\n");
}

TEST_F(NormRunTest, ApplyingTheNormsOfTheSameFileGivesTheSameOutput) {
  Write("t.data", "0.5,-7,1\n1.25,3,2\n-2,11.5,1\n4,0,3\n");
  ASSERT_EQ(RunSplit(dir_, kNorm + " t.data a.data").status, 0);
  auto r = RunSplit(dir_, kNorm + " --apply a.data.norms t.data b.data");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("a.data"), Read("b.data"));
  EXPECT_FALSE(Exists("b.data.norms"));
}

// Rows of varied widths, so that the parts of the team split the lines at
// uneven places; a few thousand, enough to be split.
std::string VariedRows(int rows) {
  std::string text;
  for (int r = 0; r < rows; ++r) {
    text += std::to_string((r * 37 % 101) * 0.173 - 8) + "," + std::to_string(r % 13) + "," +
            std::to_string(1000.0 + r * 0.011) + "," + std::to_string(r % 5 + 1) + (r % 97 == 0 ? "\n\n" : "\n");
  }
  return text;
}

TEST_F(NormRunTest, OutputIsTheSameForOneAndTwoThreads) {
  Write("t.data", VariedRows(3000));
  for (const char* threads : {"1", "2"}) {
    const std::string env = std::string("CORVANE_THREADS=") + threads + " ";
    const std::string suffix = std::string(".") + threads;
    auto computed = RunSplit(dir_, env + kNorm + " --train-fraction 0.9 --norms n" + suffix + " t.data c" + suffix);
    EXPECT_EQ(computed.status, 0) << computed.err;
    auto applied = RunSplit(dir_, env + kNorm + " --apply n" + suffix + " t.data a" + suffix);
    EXPECT_EQ(applied.status, 0) << applied.err;
  }
  EXPECT_EQ(Read("n.1"), Read("n.2"));
  EXPECT_EQ(Read("c.1"), Read("c.2"));
  EXPECT_EQ(Read("a.1"), Read("a.2"));
  const std::string written = Read("c.1");
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 3000);
}

// The names in the test's folder, sorted.
std::vector<std::string> FolderNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A file of several of the loader's blocks, the training rows ending in a
// middle one: the norms are those of the training rows alone, and the rows
// kept between the passes leave nothing behind, after a success as after a
// refusal in the last block.
TEST_F(NormRunTest, TrainingRowsEndingInAMiddleBlockGiveTheirOwnNorms) {
  const std::string rows = VariedRows(200000);  // about 5 MiB
  std::size_t half = 0;
  for (int kept = 0; kept < 100000; ++half) kept += rows[half] == '\n' && half > 0 && rows[half - 1] != '\n';
  Write("t.data", rows);
  Write("h.data", rows.substr(0, half));
  ASSERT_EQ(RunSplit(dir_, kNorm + " --train-fraction 0.5 --norms t.norms t.data t.out").status, 0);
  ASSERT_EQ(RunSplit(dir_, kNorm + " --norms h.norms h.data h.out").status, 0);
  EXPECT_EQ(Read("t.norms"), Read("h.norms"));
  ASSERT_EQ(RunSplit(dir_, kNorm + " --apply h.norms t.data a.out").status, 0);
  EXPECT_EQ(Read("t.out"), Read("a.out"));
  EXPECT_EQ(FolderNames(dir_),
            (std::vector<std::string>{"a.out", "h.data", "h.norms", "h.out", "t.data", "t.norms", "t.out"}));

  Write("bad.data", rows + "1,2,x\n");
  auto r = RunSplit(dir_, kNorm + " --train-fraction 0.5 bad.data bad.out");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "corvane-norm: Wrong input format in bad.data at line 202063: 3 fields, the first line has 4\n");
  EXPECT_EQ(FolderNames(dir_), (std::vector<std::string>{"a.out", "bad.data", "h.data", "h.norms", "h.out", "t.data",
                                                         "t.norms", "t.out"}));
}

TEST_F(NormRunTest, RefusalsNameTheFileExitOneAndLeaveNoOutput) {
  const struct {
    const char* data;
    const char* norms;  // for --apply, or nullptr
    const char* err;
  } cases[] = {
      {"1,2,1\n3,1\n", nullptr,
       "corvane-norm: Wrong input format in t.data at line 2: 2 fields, the first line has 3\n"},
      {"1,2,1\n3,inf,1\n", nullptr,
       "corvane-norm: Wrong value in t.data at line 2, field 2: inf is not a finite number\n"},
      {"", nullptr, "corvane-norm: t.data is empty: it holds no data rows\n"},
      {"1,2,1\n", "1\n0\n1\n", "corvane-norm: Norms file n.norms holds 1 features, t.data has 2\n"},
      {"1,2,1\n", "2\n0\n1\n", "corvane-norm: Norms file n.norms ends at line 3: 2 features need 5 lines\n"},
      {"1,2,1\n", "2\n0\nx\n1\n1\n", "corvane-norm: Wrong norms file n.norms at line 3: x is not a finite number\n"},
      // Norms no float feature has: every normalised value would be infinite.
      {"1,2,1\n", "2\n0\n0\n1e-310\n1\n",
       "corvane-norm: Norms file n.norms: feature 1 has the deviation 1e-310, below 1.17549e-38, so its normalised "
       "values would not be finite\n"},
      {"1,2,1\n", "2\n0\n1e300\n1\n1\n",
       "corvane-norm: Norms file n.norms: feature 2 has the mean 1e+300, beyond the range of float features, so its "
       "normalised values would not be finite\n"},
      // Norms within range that a value still overflows: -3e38 - 3e38 is
      // beyond the float range. The rows before it are not kept either.
      {"0,2,1\n-3e38,2,1\n", "2\n3e38\n0\n0\n1\n",
       "corvane-norm: Normalising t.data gives a value that is not finite in row 2; its values are too far from the "
       "means for the deviations\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Write("t.data", c.data);
    std::string command = kNorm + " t.data out.data";
    if (c.norms) {
      Write("n.norms", c.norms);
      command = kNorm + " --apply n.norms t.data out.data";
    }
    auto r = RunSplit(dir_, command);
    EXPECT_EQ(r.status, 1) << c.data;
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(Exists("out.data"));
    EXPECT_FALSE(Exists("out.data.norms"));
  }
}

// A norms file that cannot be written fails the run before the normalised
// file it would belong to replaces the one already there.
TEST_F(NormRunTest, UnwritableNormsLeaveTheOutputAsItWas) {
  Write("t.data", "1,1\n3,2\n");
  Write("out.data", "old\n");
  auto r = RunSplit(dir_, kNorm + " --norms missing/n.norms t.data out.data");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "corvane-norm: Cannot write the norms file missing/n.norms\n");
  EXPECT_EQ(Read("out.data"), "old\n");
}

// Fields without a number read as 0 as they always have, with one warning
// for the file; the output is what it was without the warning.
TEST_F(NormRunTest, FieldsThatAreNotNumbersAreCountedInOneWarning) {
  const struct {
    const char* Name;
    std::string Data;
    const char* Err;  // after "corvane-norm: warning: t.data: "
  } cases[] = {
      {"byte-order mark before the first value", "\xEF\xBB\xBF" "1,2,1\n3,4,2\n",
       "1 field is not a number and reads as 0, at line 1, field 1\n"},
      {"text and a NUL", std::string("1,2,1\nabc,4,2\n5,") + '\0' + ",1\n7,x,2\n",
       "3 fields are not numbers and read as 0; the first at line 2, field 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Write("t.data", c.Data);
    for (const char* options : {"", "--unlabelled "}) {
      auto r = RunSplit(dir_, kNorm + " " + options + "t.data n.data");
      EXPECT_EQ(r.status, 0) << r.err;
      const std::string warning = std::string("corvane-norm: warning: t.data: ") + c.Err;
      EXPECT_EQ(r.err.substr(0, warning.size()), warning) << options;
    }
  }
  Write("t.data", "1,2,1\n3,4,2\n");
  auto clean = RunSplit(dir_, kNorm + " t.data n.data");
  EXPECT_EQ(clean.err, "");
}

TEST_F(NormRunTest, UsageErrorsExitTwoAndHelpExitsZero) {
  for (const char* args : {"", "t.data", "--apply a.norms --norms b t.data o", "--train-fraction 0 t.data o",
                           "--train-fraction x t.data o", "--bogus t.data o",
                           // An empty name is refused, not taken for the option left out.
                           "--norms '' t.data o", "--apply '' t.data o", "'' o", "t.data ''",
                           // The table's form takes its three options and nothing else.
                           "--kaldi-feats ark:f.ark --norms n", "--kaldi-feats ark:f.ark --alignments a",
                           "--kaldi-feats ark:f.ark --alignments a --norms n t.data o",
                           "--kaldi-feats ark:f.ark --alignments a --norms n --apply x",
                           "--kaldi-feats ark:f.ark --alignments a --norms n --unlabelled", "--alignments a t.data o"}) {
    auto r = RunSplit(dir_, kNorm + " " + args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("Usage: corvane-norm"), std::string::npos) << args;
    EXPECT_EQ(r.out, "");
  }
  for (const char* threads : {"0", "x", "257"}) {
    Write("t.data", "1,1\n");
    auto r = RunSplit(dir_, std::string("CORVANE_THREADS=") + threads + " " + kNorm + " t.data o");
    EXPECT_EQ(r.status, 2) << threads;
    EXPECT_EQ(r.err, std::string("corvane-norm: CORVANE_THREADS must be a whole number from 1 to 256, not \"") +
                         threads + "\"\n");
    EXPECT_FALSE(Exists("o"));
  }
  auto help = RunSplit(dir_, kNorm + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: corvane-norm", 0), 0u);
  auto version = RunSplit(dir_, kNorm + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("corvane-norm ", 0), 0u);
}

// OUT or the norms file on an input would destroy it while it is read, and
// OUT on the norms file leaves one of the two: refused with one line and
// status 2 before anything is read or written.
TEST_F(NormRunTest, OutputsNeverReplaceAnInputOrEachOther) {
  const std::string rows = "1,1\n3,2\n";
  const std::string norms = "1\n2\n1\n";
  Write("t.data", rows);
  Write("n.norms", norms);
  const struct {
    const char* args;
    const char* err;
  } cases[] = {
      {"t.data ./t.data", "OUT ./t.data is the same file as DATA t.data: an output must not replace an input"},
      {"--norms t.data t.data o",
       "--norms t.data is the same file as DATA t.data: an output must not replace an input"},
      {"--apply n.norms t.data n.norms",
       "OUT n.norms is the same file as --apply n.norms: an output must not replace an input"},
      {"--norms o t.data o", "OUT o and --norms o are the same file: each output needs its own"},
      {"n.norms.norms n.norms",
       "--norms n.norms.norms is the same file as DATA n.norms.norms: an output must not replace an input"},
  };
  Write("n.norms.norms", rows);
  for (const auto& c : cases) {
    auto r = RunSplit(dir_, kNorm + " " + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.err, std::string("corvane-norm: ") + c.err + "\n") << c.args;
    EXPECT_EQ(Read("t.data"), rows) << c.args;
    EXPECT_EQ(Read("n.norms"), norms) << c.args;
    EXPECT_EQ(Read("n.norms.norms"), rows) << c.args;
    EXPECT_FALSE(Exists("o")) << c.args;
  }
}

}  // namespace
