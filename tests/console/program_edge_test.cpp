// What every program gets from the one edge, seen from outside: a repeated
// option is refused (not the last one silently winning), a number with a
// blank around it is refused, and memory running out where no size was
// checked ends the run with the program's message and status 1, not an
// abort. The parser's rules themselves are in command_line_test.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"

namespace {

using testsupport::kAddressSanitizer;
using testsupport::RunSplit;
using testsupport::TempDirTest;

const std::string kApply = APPLY_PATH;
const std::string kNorm = NORM_PATH;
const std::string kRows = KALDI_ROWS_PATH;
const std::string kCorvane = CORVANE_PATH;

class ProgramEdgeTest : public TempDirTest {};

TEST_F(ProgramEdgeTest, RepeatsAndBlankNumbersAreRefusedByEveryProgram) {
  Write("t.data", "1,1\n2,2\n");
  const struct {
    std::string command;
    const char* line;
  } cases[] = {
      {kApply + " --kaldi-in ark:a.ark --kaldi-in ark:b.ark --out o w", "corvane-apply: --kaldi-in is given twice"},
      {kApply + " --out a w d --out b", "corvane-apply: --out is given twice"},
      {kApply + " --train-fraction ' 0.5' w d",
       "corvane-apply: --train-fraction takes a number above 0 and below 1, not \" 0.5\""},
      {kApply + " --bunch-size +8 w d",
       "corvane-apply: --bunch-size takes a whole number from 1 to 1048576, not \"+8\""},
      {kNorm + " --norms a --norms=b t.data o", "corvane-norm: --norms is given twice"},
      {kNorm + " --unlabelled t.data o --unlabelled", "corvane-norm: --unlabelled is given twice"},
      {kNorm + " --train-fraction '0.5 ' t.data o",
       "corvane-norm: --train-fraction takes a number above 0 and at most 1, not \"0.5 \""},
      {kRows + " --sentences a --sentences b ark:f.ark ali.txt o.data",
       "corvane-kaldi-rows: --sentences is given twice"},
      {kRows + " --one-based --one-based ark:f.ark ali.txt o.data", "corvane-kaldi-rows: --one-based is given twice"},
      {kCorvane + " --momentum ' 0.5' t 0 1 0.1 0 1 0 0",
       "corvane: --momentum takes a number of at least 0 and below 1, not \" 0.5\""},
  };
  for (const auto& c : cases) {
    const auto r = RunSplit(dir_, c.command);
    EXPECT_EQ(r.status, 2) << c.command;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line);
    EXPECT_EQ(r.out, "") << c.command;
  }
  EXPECT_FALSE(Exists("o"));
  EXPECT_FALSE(Exists("t.wts"));
}

// Under a limit of the address space, an input that outgrows it: an
// alignment line of 20 million frames, a data row of 5 million features, an
// HTK list line of 40 MB.
TEST_F(ProgramEdgeTest, RunningOutOfMemoryEndsWithTheProgramsMessage) {
  // The sanitizer's shadow memory alone exceeds any such limit.
  if (kAddressSanitizer) GTEST_SKIP() << "address limits do not work under the address sanitizer";
  std::string frames = "u1";
  for (int i = 0; i < 20'000'000; ++i) frames += " 0";
  Write("ali.txt", frames + "\n");
  Write("f.txt", "u1 [ 1 2 ]\n");
  std::string row;
  for (int i = 0; i < 5'000'000; ++i) row += "1,";
  Write("wide.data", row + "1\n" + row + "2\n");
  Write("big.lst", std::string(40'000'000, 'a') + "\n");
  Write("s.data", "0,1\n1,2\n0,1\n1,2\n");
  ASSERT_EQ(RunSplit(dir_, kCorvane + " s 2 1 0.1 0 1 0 0").status, 0);
  const struct {
    const char* limit_kb;  // room for the program itself (corvane-apply's BLAS) but not for the input
    std::string command;
    const char* err;
  } cases[] = {
      {"60000", kRows + " ark:f.txt ali.txt o.data", "corvane-kaldi-rows: Not enough memory!\n"},
      {"60000", kNorm + " wide.data o.data", "corvane-norm: Not enough memory!\n"},
      {"200000", kApply + " --htk big.lst --out o.txt s.wts", "corvane-apply: Not enough memory!\n"},
  };
  for (const auto& c : cases) {
    const auto r = RunSplit(dir_, std::string("ulimit -v ") + c.limit_kb +
                                      " && CORVANE_THREADS=1 OPENBLAS_NUM_THREADS=1 " + c.command);
    EXPECT_EQ(r.status, 1) << c.command;
    EXPECT_EQ(r.err, c.err) << c.command;
    EXPECT_FALSE(Exists("o.data"));
    EXPECT_FALSE(Exists("o.txt"));
  }
}

}  // namespace
