// Whole runs of corvane-kaldi-rows: features of a Kaldi table paired with
// text alignments become rows of layout c; utterances that do not pair are
// left out and counted; bad alignments and outputs on inputs are refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/kaldi_tables.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::Matrix;
using testsupport::RunSplit;
using testsupport::TempDirTest;
using testsupport::WriteKaldiTable;

const std::string kRows = KALDI_ROWS_PATH;

class KaldiRowsTest : public TempDirTest {
 protected:
  // u1 and u2 pair; u3's counts disagree; u4 has no features, u5 no
  // alignment. Two features per frame.
  void WriteCorpus() {
    const std::vector<KaldiMatrix> features = {
        Matrix("u1", 3, {1, 2, 3, 4, 5, 6}), Matrix("u3", 2, {9, 9, 9, 9}), Matrix("u5", 1, {7, 7}),
        Matrix("u2", 1, {0.5f, -0.25f})};
    WriteKaldiTable("ark:" + Path("f.ark"), features);
    WriteKaldiTable("ark,scp:" + Path("g.ark") + "," + Path("g.scp"), features);
    Write("ali.txt", "u2 4\r\nu1 0 1 1\n\nu4 3 3\nu3 0 \n");
  }
};

TEST_F(KaldiRowsTest, PairedUtterancesBecomeRowsAndTheOthersAreLeftOut) {
  WriteCorpus();
  // The same rows from the archive itself and through an scp file.
  for (const std::string features : {"ark:f.ark", "scp:g.scp"}) {
    auto r = RunSplit(dir_, kRows + " --sentences s.txt " + features + " ali.txt o.data");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("o.data"),
              "1.000000,2.000000,1\n3.000000,4.000000,2\n5.000000,6.000000,2\n0.500000,-0.250000,5\n")
        << features;
    EXPECT_EQ(Read("s.txt"), "3\n1\n");
    // In the features' order, then the alignments without features.
    EXPECT_EQ(r.err,
              "corvane-kaldi-rows: warning: utterance u3 has 2 frames of features and 1 of alignment; left out\n"
              "corvane-kaldi-rows: warning: utterance u5 has no alignment; left out\n"
              "corvane-kaldi-rows: warning: utterance u4 has an alignment but no features; left out\n");
    EXPECT_EQ(r.out,
              "Wrote 4 rows of 2 utterances to o.data\n"
              "Left out 3 utterances (1 with frame counts that disagree, 1 without alignment, 1 without features)\n");
  }
  // Indices that are classes already (per-frame phone ids).
  Write("phones.txt", "u1 1 2 4096\nu2 7\n");
  auto r = RunSplit(dir_, kRows + " --one-based ark:f.ark phones.txt p.data");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("p.data"),
            "1.000000,2.000000,1\n3.000000,4.000000,2\n5.000000,6.000000,4096\n0.500000,-0.250000,7\n");
  EXPECT_EQ(r.out, "Wrote 4 rows of 2 utterances to p.data\nLeft out 2 utterances (2 without alignment)\n");
}

// Every refusal is one line; the run writes nothing, and an output of an
// earlier run stays as it was.
TEST_F(KaldiRowsTest, RefusalsNameTheFileAndLineAndWriteNothing) {
  WriteCorpus();
  WriteKaldiTable("ark:" + Path("wide.ark"), {Matrix("u1", 3, {1, 2, 3, 4, 5, 6}), Matrix("u2", 1, {1, 2, 3})});
  WriteKaldiTable("ark:" + Path("nan.ark"), {Matrix("u1", 3, {1, 2, 3, 4, 5, std::nanf("")})});
  Write("word.txt", "u1 0 x 1\n");
  Write("fraction.txt", "u1 0 1.5 1\n");
  Write("negative.txt", "u2 0\nu1 0 -1 1\n");
  Write("far.txt", "u1 0 4096 1\n");
  Write("huge.txt", "u1 0 99999999999999999999 1\n");
  Write("twice.txt", "u1 0 0 0\nu2 0\nu1 1 1 1\n");
  Write("empty.txt", "\n\n");
  Write("none.txt", "u7 0\n");
  Write("o.data", "kept\n");
  const struct {
    const char* args;
    const char* err;
  } cases[] = {
      {"ark:f.ark word.txt o.data", "word.txt, line 1: index \"x\" of frame 1 of u1 is not a whole number"},
      {"ark:f.ark fraction.txt o.data", "fraction.txt, line 1: index \"1.5\" of frame 1 of u1 is not a whole number"},
      {"ark:f.ark negative.txt o.data", "negative.txt, line 2: index \"-1\" of frame 1 of u1 is negative"},
      {"ark:f.ark far.txt o.data",
       "far.txt, line 1: index \"4096\" of frame 1 of u1 gives a class beyond the 4096 a data file can hold"},
      {"ark:f.ark huge.txt o.data",
       "huge.txt, line 1: index \"99999999999999999999\" of frame 1 of u1 gives a class beyond the 4096 a data file "
       "can hold"},
      {"--one-based ark:f.ark ali.txt o.data",
       "ali.txt, line 2: index \"0\" of frame 0 of u1 is not a class from 1 to 4096 (--one-based)"},
      {"ark:f.ark twice.txt o.data", "twice.txt, line 3: utterance u1 was given at line 1 already"},
      {"ark:f.ark empty.txt o.data", "empty.txt holds no alignment"},
      {"ark:f.ark missing.txt o.data", "Cannot open missing.txt: No such file or directory"},
      {"ark:f.ark none.txt o.data", "No utterance of ark:f.ark has features and an alignment of as many frames"},
      {"ark:wide.ark ali.txt o.data", "Utterance u2 of ark:wide.ark has 3 features per frame, utterance u1 had 2"},
      {"ark:f.ark ali.txt nofolder/o.data", "Cannot create nofolder/o.data: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = RunSplit(dir_, kRows + " --sentences s.txt " + c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err.substr(r.err.rfind("corvane-kaldi-rows: ")), std::string("corvane-kaldi-rows: ") + c.err + "\n")
        << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(Read("o.data"), "kept\n") << c.args;
    EXPECT_FALSE(Exists("s.txt")) << c.args;
  }
  // The features' reader refuses what it cannot read (a missing archive, a
  // value the data file could not hold), in its own words.
  for (const char* features : {"ark:nothere.ark", "ark:nan.ark"}) {
    auto r = RunSplit(dir_, kRows + " " + features + " ali.txt o.data");
    EXPECT_EQ(r.status, 1) << features;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(Read("o.data"), "kept\n") << features;
  }
}

// The features as a recipe gives them, through a command: the same rows,
// and none at all when the command fails. A range past a matrix's end is
// cut there with a warning, as Kaldi cuts it.
TEST_F(KaldiRowsTest, FeaturesComeThroughCommandsAndRangesAsKaldiReadsThem) {
  WriteCorpus();
  ASSERT_EQ(RunSplit(dir_, kRows + " ark:f.ark ali.txt a.data").status, 0);
  auto piped = RunSplit(dir_, kRows + " 'ark:cat f.ark |' ali.txt o.data");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(Read("o.data"), Read("a.data"));
  std::remove(Path("o.data").c_str());
  auto failed = RunSplit(dir_, kRows + " --sentences s.txt \"ark:sh -c 'cat f.ark; exit 3' |\" ali.txt o.data");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err.substr(failed.err.rfind("corvane-kaldi-rows: ")),
            "corvane-kaldi-rows: Cannot read the table \"ark:sh -c 'cat f.ark; exit 3' |\": the command exited with "
            "status 3\n");
  EXPECT_FALSE(Exists("o.data"));
  EXPECT_FALSE(Exists("s.txt"));

  // u1's three frames, asked for as rows 1 to 4.
  const std::string scp = Read("g.scp");
  Write("r.scp", scp.substr(0, scp.find('\n')) + "[1:4]\n");
  Write("r.txt", "u1 1 1\n");
  auto ranged = RunSplit(dir_, kRows + " scp:r.scp r.txt r.data");
  ASSERT_EQ(ranged.status, 0) << ranged.err;
  EXPECT_EQ(Read("r.data"), "3.000000,4.000000,2\n5.000000,6.000000,2\n");
  EXPECT_EQ(ranged.err, "corvane-kaldi-rows: warning: r.scp line 1: utterance u1: the rows 1:4 end past the matrix's "
                        "3 rows; read as 1:2, as Kaldi reads them\n");
}

TEST_F(KaldiRowsTest, UsageErrorsAndOutputsOnInputsExitTwo) {
  WriteCorpus();
  for (const char* args : {"", "ark:f.ark ali.txt", "ark:f.ark ali.txt o.data x", "--nothing ark:f.ark ali.txt o.data",
                           "--sentences '' ark:f.ark ali.txt o.data", "'' ali.txt o.data", "ark:f.ark '' o.data",
                           "ark:f.ark ali.txt ''"}) {
    auto r = RunSplit(dir_, kRows + " " + args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.err.find('\n'), r.err.find("\nUsage: corvane-kaldi-rows")) << "one line of reason first: " << args;
  }
  const struct {
    const char* args;
    const char* err;
  } cases[] = {
      {"ark:f.ark ali.txt ./ali.txt", "OUTPUT.data ./ali.txt is the same file as ALIGNMENTS ali.txt"},
      {"ark,s,cs:f.ark ali.txt f.ark", "OUTPUT.data f.ark is the same file as FEATS-RSPECIFIER f.ark"},
      {"scp:g.scp ali.txt o.data --sentences g.scp", "--sentences g.scp is the same file as FEATS-RSPECIFIER g.scp"},
  };
  const std::string archive = Read("f.ark");
  for (const auto& c : cases) {
    auto r = RunSplit(dir_, kRows + " " + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.err, std::string("corvane-kaldi-rows: ") + c.err + ": an output must not replace an input\n");
  }
  auto both = RunSplit(dir_, kRows + " --sentences ./o.data ark:f.ark ali.txt o.data");
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err, "corvane-kaldi-rows: OUTPUT.data o.data and --sentences ./o.data are the same file: each output "
                      "needs its own\n");
  EXPECT_EQ(Read("f.ark"), archive);
  EXPECT_EQ(Read("ali.txt"), "u2 4\r\nu1 0 1 1\n\nu4 3 3\nu3 0 \n");

  auto progress = RunSplit(dir_, "CORVANE_PROGRESS=yes " + kRows + " ark:f.ark ali.txt o.data");
  EXPECT_EQ(progress.status, 2);
  EXPECT_EQ(progress.err, "corvane-kaldi-rows: CORVANE_PROGRESS must be 0 or 1, not \"yes\"\n");
  EXPECT_FALSE(Exists("o.data"));

  auto help = RunSplit(dir_, kRows + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: corvane-kaldi-rows", 0), 0u);
  auto version = RunSplit(dir_, kRows + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("corvane-kaldi-rows ", 0), 0u);
}

}  // namespace
