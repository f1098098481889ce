// Tables read as Kaldi reads them: a command named by the specifier runs
// through the shell and its exit status decides whether its table is taken;
// scp ranges that end a row or two past their matrix are cut there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kaldi/kaldi_table.h"
#include "tests/support/kaldi_tables.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::Matrix;
using testsupport::TempDirTest;
using testsupport::WriteKaldiTable;

struct TableRead {
  Status Outcome;
  std::vector<KaldiMatrix> Matrices;
  Notes Warnings;
};

TableRead ReadAll(const std::string& rspecifier, TableCommands commands = TableCommands::kRun) {
  TableRead r;
  KaldiMatrixReader reader;
  r.Outcome = reader.Open(rspecifier, commands);
  KaldiMatrix m;
  bool done = false;
  while (r.Outcome.ok()) {
    r.Outcome = reader.Next(m, done, &r.Warnings);
    if (!r.Outcome.ok() || done) break;
    r.Matrices.push_back(m);
  }
  return r;
}

class TableCommandsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    WriteKaldiTable("ark,scp:" + Path("f.ark") + "," + Path("f.scp"),
                    {Matrix("u1", 4, {1, 2, 3, 4, 5, 6, 7, 8}), Matrix("u2", 1, {9, 10})});
  }
};

TEST_F(TableCommandsTest, ACommandsOutputIsReadAsTheTableItHolds) {
  for (const std::string& spec : {"ark:cat " + Path("f.ark") + " |", "ark,s,cs:cat '" + Path("f.ark") + "'|",
                                 "scp:cat " + Path("f.scp") + " |", "ark:cat " + Path("f.ark") + " | cat |"}) {
    SCOPED_TRACE(spec);
    const TableRead r = ReadAll(spec);
    ASSERT_TRUE(r.Outcome.ok()) << r.Outcome.Reason;
    ASSERT_EQ(r.Matrices.size(), 2u);
    EXPECT_EQ(r.Matrices[0].Values, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(r.Matrices[1].Key, "u2");
  }
}

// A command that fails refuses its table at the end, even when what it
// wrote reads well; one that ended early is named beside the damage.
TEST_F(TableCommandsTest, ACommandsFailureOrEarlyEndRefusesTheTable) {
  const std::string ark = Path("f.ark");
  const struct {
    std::string Command;
    std::size_t MatricesFirst;  // handed on before the refusal
    std::string End;            // the refusal's last words
  } cases[] = {
      {"sh -c 'cat " + ark + "; exit 3'", 2, ": the command exited with status 3"},
      {"false", 0, ": the command exited with status 1"},
      {"cat " + ark + "; kill -9 $$", 2, ": the command was killed by signal 9 (Killed)"},
      {"cat " + ark + "; sh -c 'kill -9 $$'", 2,
       ": the command exited with status 137 (the shell's status for a command killed by signal 9, Killed)"},
      {"no-such-command-here", 0, ": the command exited with status 127 (the shell found no such command)"},
      {"head -c 30 " + ark, 0, "; the output ended there: the command exited with status 0"},
      {"sh -c 'head -c 30 " + ark + "; exit 3'", 0, "; the output ended there: the command exited with status 3"},
  };
  for (const auto& c : cases) {
    const std::string spec = "ark:" + c.Command + " |";
    SCOPED_TRACE(spec);
    const TableRead r = ReadAll(spec);
    EXPECT_EQ(r.Matrices.size(), c.MatricesFirst);
    ASSERT_FALSE(r.Outcome.ok());
    const std::string& reason = r.Outcome.Reason;
    ASSERT_GE(reason.size(), c.End.size());
    EXPECT_EQ(reason.substr(reason.size() - c.End.size()), c.End) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos);
    if (c.MatricesFirst > 0 || c.Command == "false") {
      EXPECT_EQ(r.Outcome.Code, StatusCode::kReadError);
      EXPECT_EQ(reason.rfind("Cannot read the table \"" + spec + "\"", 0), 0u) << reason;
    } else if (c.End[0] == ';') {
      EXPECT_EQ(reason.rfind("the output of \"" + c.Command + "\": utterance u1 at byte ", 0), 0u) << reason;
    }
  }
}

// Commands run only for a caller that asks; one inside an scp file never,
// and a "|" anywhere but at the end of what is read is a mistake.
TEST_F(TableCommandsTest, CommandsElsewhereAreRefusedWithTheWayToPipe) {
  const std::string ark = Path("f.ark");
  const TableRead asked = ReadAll("ark:cat " + ark + " |", TableCommands::kRefused);
  EXPECT_EQ(asked.Outcome.Code, StatusCode::kBadFormat);
  EXPECT_EQ(asked.Outcome.Reason,
            "Cannot read the table \"ark:cat " + ark +
                " |\": commands are not run here; give a file, or pipe into ark:-");

  Write("c.scp", "u1 cat " + ark + " |\n");
  const TableRead inside = ReadAll("scp:" + Path("c.scp"));
  EXPECT_EQ(inside.Outcome.Code, StatusCode::kBadFormat);
  EXPECT_EQ(inside.Outcome.Reason, Path("c.scp") + ": utterance u1 at byte 0: line 1: commands inside scp files are "
                                                   "not run (\"cat " + ark + " |\"); read the table through a "
                                                   "command instead: \"ark:copy-feats scp:" + Path("c.scp") +
                                                   " ark:- |\"");
  // Nor when the scp list itself comes from a command.
  EXPECT_NE(ReadAll("scp:cat " + Path("c.scp") + " |").Outcome.Reason.find("commands inside scp files are not run"),
            std::string::npos);

  for (const char* spec : {"ark:| gzip -c", "ark:cat f.ark | ", "ark:a|b"}) {
    SCOPED_TRACE(spec);
    const TableRead r = ReadAll(spec);
    EXPECT_EQ(r.Outcome.Code, StatusCode::kBadFormat);
    EXPECT_EQ(r.Outcome.Reason, std::string("Cannot read the table \"") + spec +
                                    "\": a \"|\" in the wrong place; a command to read from ends with it "
                                    "(ark:COMMAND |)");
  }
  for (const std::string& spec : {"ark:| gzip -c > " + Path("o.ark.gz"), "ark:" + Path("o.ark") + " |"}) {
    SCOPED_TRACE(spec);
    KaldiMatrixWriter writer;
    const Status opened = writer.Open(spec);
    EXPECT_EQ(opened.Code, StatusCode::kBadFormat);
    EXPECT_EQ(opened.Reason, "Cannot write the table \"" + spec + "\": output commands are not run; write to ark:- "
                             "and pipe standard output into the command");
    EXPECT_TRUE(KaldiMatrixWriter::TargetsOf(spec).empty());
  }
  EXPECT_FALSE(Exists("o.ark.gz"));
  EXPECT_FALSE(Exists("o.ark"));
}

// A 5 x 3 matrix under every kind of range: Kaldi takes a last row up to
// three past the matrix's last (cut there, with a warning), no column past it, and
// neither an empty range nor an empty part.
TEST_F(TableCommandsTest, ScpRangesAreReadWithKaldisTolerance) {
  std::vector<float> values(15);
  for (int i = 0; i < 15; ++i) values[i] = static_cast<float>(i);
  WriteKaldiTable("ark:" + Path("m.ark"), {Matrix("m", 5, values)});
  const struct {
    std::string Range;
    std::int64_t Rows, Cols;  // 0: refused
    float First;              // the first value kept
    bool Warned;
  } cases[] = {
      {"[0:4]", 5, 3, 0, false},      {"[3:4]", 2, 3, 9, false},     {"[3:5]", 2, 3, 9, true},
      {"[3:6]", 2, 3, 9, true},       {"[3:7]", 2, 3, 9, true},      {"[4:6,1:2]", 1, 2, 13, true},
      {"[:,1:2]", 5, 2, 1, false},    {"[:]", 5, 3, 0, false},       {"[3:8]", 0, 0, 0, false},
      {"[5:6]", 0, 0, 0, false},      {"[0:1,0:3]", 0, 0, 0, false}, {"[]", 0, 0, 0, false},
      {"[,0:1]", 0, 0, 0, false},     {"[0:1,]", 0, 0, 0, false},    {"[2:1]", 0, 0, 0, false},
      {"[0:-1]", 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Range);
    Write("r.scp", "m " + Path("m.ark") + ":2" + c.Range + "\n");
    const TableRead r = ReadAll("scp:" + Path("r.scp"));
    if (c.Rows == 0) {
      EXPECT_EQ(r.Outcome.Code, StatusCode::kBadFormat);
      EXPECT_NE(r.Outcome.Reason.find("line 1: the range "), std::string::npos) << r.Outcome.Reason;
      continue;
    }
    ASSERT_TRUE(r.Outcome.ok()) << r.Outcome.Reason;
    ASSERT_EQ(r.Matrices.size(), 1u);
    EXPECT_EQ(r.Matrices[0].Rows, c.Rows);
    EXPECT_EQ(r.Matrices[0].Cols, c.Cols);
    EXPECT_EQ(r.Matrices[0].Values.front(), c.First);
    EXPECT_EQ(r.Warnings.Texts.size(), c.Warned ? 1u : 0u);
  }
  Write("r.scp", "m " + Path("m.ark") + ":2[3:6]\n");
  EXPECT_EQ(JoinedNotes(ReadAll("scp:" + Path("r.scp")).Warnings),
            Path("r.scp") + " line 1: utterance m: the rows 3:6 end past the matrix's 5 rows; read as 3:4, as Kaldi "
                            "reads them\n");
  Write("r.scp", "m " + Path("m.ark") + ":2[]\n");
  EXPECT_EQ(ReadAll("scp:" + Path("r.scp")).Outcome.Reason,
            Path("r.scp") + ": utterance m at byte 0: line 1: the range \"[]\" is empty (leave the brackets out for "
                            "the whole matrix)");
  Write("r.scp", "m " + Path("m.ark") + ":2[3:8]\n");
  EXPECT_EQ(ReadAll("scp:" + Path("r.scp")).Outcome.Reason,
            Path("r.scp") + ": utterance m at byte 0: line 1: the range [3:8,0:2] is outside the 5 x 3 matrix (its "
                            "last row may be up to 3 past the matrix's last, its columns none)");
}

}  // namespace
