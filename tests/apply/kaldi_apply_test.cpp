// corvane-apply on Kaldi tables: each utterance classified on its own as an
// HTK file is, one matrix of outputs per utterance, and the refusals of
// tables given where they do not fit or over an input.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/kaldi_tables.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::Matrix;
using testsupport::ReadKaldiTable;
using testsupport::RunSplit;
using testsupport::TempDirTest;
using testsupport::WriteKaldiTable;

const std::string kApply = APPLY_PATH;

// A softmax network of 6 inputs (two features, one neighbour on each side)
// straight to 3 outputs, in the layered weights-file variant.
std::string WindowNetwork() {
  std::ostringstream s;
  s << "6\n3\n3\n19\n2\n1\n1\n";
  for (int i = 0; i < 18; ++i) s << (i * 7 % 5 - 2) * 0.3 << " ";
  s << "1\n0.1 -0.2 0.05\n";
  return s.str();
}

// A little-endian HTK file of frames of two values.
std::string HtkFile(const std::vector<float>& values) {
  std::string bytes;
  const auto put = [&bytes](const void* p, std::size_t n) { bytes.append(static_cast<const char*>(p), n); };
  const std::int32_t frames = static_cast<std::int32_t>(values.size() / 2), period = 100000;
  const std::int16_t size = 8, kind = 6;
  put(&frames, 4);
  put(&period, 4);
  put(&size, 2);
  put(&kind, 2);
  for (float v : values) put(&v, 4);
  return bytes;
}

std::vector<float> CsvValues(const std::string& text) {
  std::vector<float> values;
  std::istringstream in(text);
  std::string field;
  while (std::getline(in, field, '\n')) {
    std::istringstream row(field);
    while (std::getline(row, field, ',')) values.push_back(std::stof(field));
  }
  return values;
}

class KaldiApplyTest : public TempDirTest {
 protected:
  // Utterances of 4, 1 and 2 frames: windows clamped at both ends, and an
  // utterance whose window is its one frame three times.
  void WriteInputs() {
    utterances_ = {Matrix("u1", 4, {1, -1, 2, 0.5f, -3, 1, 0.25f, 2}), Matrix("u2", 1, {4, -2}),
                   Matrix("u3", 2, {0, 0, -1, 3})};
    Write("n.wts", WindowNetwork());
    Write("n.norms", "2\n0.5\n-0.25\n2\n0.75\n");
    Write("t.fre", "3\n5\n3\n2\n10\n");
    std::filesystem::create_directories(dir_ / "feat");
    std::filesystem::create_directories(dir_ / "out");
    std::string list;
    for (const KaldiMatrix& m : utterances_) {
      Write("feat/" + m.Key, HtkFile(m.Values));
      list += "feat/" + m.Key + "\n";
    }
    Write("list", list);
    WriteKaldiTable("ark,scp:" + Path("f.ark") + "," + Path("f.scp"), utterances_);
  }
  std::vector<KaldiMatrix> utterances_;
};

TEST_F(KaldiApplyTest, TablesGiveWhatHtkFilesOfTheSameFramesGive) {
  WriteInputs();
  const std::string common = kApply + " --norms n.norms --output scaled-likelihoods --priors t.fre ";
  auto htk = RunSplit(dir_, common + "--htk list --out-dir out --kaldi-out ark:h.ark --out h.csv n.wts");
  ASSERT_EQ(htk.status, 0) << htk.err;
  // The rows alone, without files per utterance.
  ASSERT_EQ(RunSplit(dir_, common + "--htk list --out rows.csv n.wts").status, 0);
  EXPECT_EQ(Read("rows.csv"), Read("h.csv"));
  for (const std::string table : {"ark:f.ark", "scp:f.scp"}) {
    // The scp file names the archive as given: absolute, so that it reads
    // from here too.
    auto r = RunSplit(dir_, common + "--kaldi-in " + table + " --kaldi-out ark,scp:" + Path("k.ark") + ",k.scp" +
                                " --out k.csv n.wts");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Read("k.csv"), Read("h.csv")) << table;
    EXPECT_EQ(Read("k.ark"), Read("h.ark")) << table;
  }
  auto piped = RunSplit(dir_, "cat f.ark | " + common + "--kaldi-in ark:- --out - n.wts");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, Read("h.csv"));
  // To standard output, as a decoder reads it (ark:-).
  auto streamed = RunSplit(dir_, common + "--kaldi-in ark:f.ark --kaldi-out ark:- n.wts > s.ark");
  EXPECT_EQ(streamed.status, 0) << streamed.err;
  EXPECT_EQ(Read("s.ark"), Read("h.ark"));

  // The matrices hold the rows of --out, utterance after utterance, and
  // the HTK files the same values.
  const std::vector<float> rows = CsvValues(Read("k.csv"));
  ASSERT_EQ(rows.size(), 7u * 3);
  const std::vector<KaldiMatrix> written = ReadKaldiTable("ark:" + Path("k.ark"));
  ASSERT_EQ(written.size(), utterances_.size());
  std::size_t at = 0;
  for (std::size_t u = 0; u < written.size(); ++u) {
    const KaldiMatrix& m = written[u];
    EXPECT_EQ(m.Key, utterances_[u].Key);
    EXPECT_EQ(m.Rows, utterances_[u].Rows);
    ASSERT_EQ(m.Cols, 3);
    const std::vector<float> expected(rows.begin() + at, rows.begin() + at + m.Values.size());
    EXPECT_EQ(m.Values, expected) << m.Key;
    const std::string htk_file = Read("out/" + m.Key);
    ASSERT_EQ(htk_file.size(), 12 + 4 * m.Values.size());
    EXPECT_EQ(std::memcmp(htk_file.data() + 12, m.Values.data(), 4 * m.Values.size()), 0) << m.Key;
    at += m.Values.size();
  }
  const std::vector<KaldiMatrix> indexed = ReadKaldiTable("scp:" + Path("k.scp"));
  ASSERT_EQ(indexed.size(), written.size());
  for (std::size_t u = 0; u < written.size(); ++u) EXPECT_EQ(indexed[u].Values, written[u].Values);
}

// An HTK file's matrix is keyed by its base name without the extension, as
// Kaldi's tables of the same corpus key it (a decoder pairing the outputs
// with the features finds every utterance); its HTK output file keeps the
// whole name. Two files of one id would give a table with a key twice.
TEST_F(KaldiApplyTest, HtkFilesAreKeyedByTheirUtteranceIds) {
  WriteInputs();
  std::filesystem::create_directories(dir_ / "other");
  Write("feat/utt001.mfc", HtkFile(utterances_[0].Values));
  Write("feat/utt.002.plp", HtkFile(utterances_[1].Values));
  Write("other/utt001.plp", HtkFile(utterances_[2].Values));
  Write("ids", "feat/utt001.mfc\nfeat/utt.002.plp\n");
  auto r = RunSplit(dir_, kApply + " --htk ids --out-dir out --kaldi-out ark,scp:" + Path("i.ark") + ",i.scp n.wts");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> keys;
  for (const KaldiMatrix& m : ReadKaldiTable("scp:" + Path("i.scp"))) keys.push_back(m.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"utt001", "utt.002"}));
  EXPECT_TRUE(Exists("out/utt001.mfc"));
  EXPECT_TRUE(Exists("out/utt.002.plp"));

  Write("twice", "feat/utt001.mfc\nother/utt001.plp\n");
  Write("t.ark", "kept");
  auto twice = RunSplit(dir_, kApply + " --htk twice --kaldi-out ark:t.ark n.wts");
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err,
            "corvane-apply: List twice names feat/utt001.mfc and other/utt001.plp, both utterance utt001 of "
            "--kaldi-out ark:t.ark\n");
  EXPECT_EQ(Read("t.ark"), "kept");
  // Without a table their outputs do not collide.
  auto files = RunSplit(dir_, kApply + " --htk twice --out-dir out n.wts");
  EXPECT_EQ(files.status, 0) << files.err;
  EXPECT_TRUE(Exists("out/utt001.plp"));
}

// Kaldi's recipes hand features on as commands ("ark:apply-cmvn ... |"):
// they run through the shell, and the table is taken only when the command
// exits with status 0. Output commands are refused before anything runs.
TEST_F(KaldiApplyTest, CommandsOfTheCommandLineRunAndTheirFailureRefusesTheTable) {
  WriteInputs();
  ASSERT_EQ(RunSplit(dir_, kApply + " --kaldi-in ark:f.ark --out a.csv n.wts").status, 0);
  for (const char* table : {"'ark:cat f.ark |'", "'scp:cat f.scp |'", "'ark,s,cs:cat f.ark | cat|'"}) {
    auto r = RunSplit(dir_, kApply + " --kaldi-in " + table + " --out c.csv n.wts");
    ASSERT_EQ(r.status, 0) << table << r.err;
    EXPECT_EQ(r.err, "") << table;
    EXPECT_EQ(Read("c.csv"), Read("a.csv")) << table;
  }
  Write("o.ark", "kept");
  Write("cmd.scp", "u1 cat f.ark |\n");
  const struct {
    const char* args;
    int status;
    const char* err;
  } cases[] = {
      {"--kaldi-in \"ark:sh -c 'cat f.ark; exit 3' |\" --kaldi-out ark:o.ark --out o.csv", 1,
       "Cannot read the table \"ark:sh -c 'cat f.ark; exit 3' |\": the command exited with status 3"},
      {"--kaldi-in 'ark:false |' --kaldi-out ark:o.ark --out o.csv", 1,
       "Cannot read the table \"ark:false |\": the command exited with status 1"},
      {"--kaldi-in 'ark:cat f.ark; kill -9 $$ |' --kaldi-out ark:o.ark --out o.csv", 1,
       "Cannot read the table \"ark:cat f.ark; kill -9 $$ |\": the command was killed by signal 9 (Killed)"},
      {"--kaldi-in 'ark:head -c 40 f.ark |' --kaldi-out ark:o.ark --out o.csv", 1,
       "the output of \"head -c 40 f.ark\": utterance u1 at byte 18: the file ends inside a 4 x 2 float matrix; "
       "the output ended there: the command exited with status 0"},
      {"--kaldi-in scp:cmd.scp --kaldi-out ark:o.ark --out o.csv", 1,
       "cmd.scp: utterance u1 at byte 0: line 1: commands inside scp files are not run (\"cat f.ark |\"); read the "
       "table through a command instead: \"ark:copy-feats scp:cmd.scp ark:- |\""},
      {"--kaldi-in ark:f.ark --kaldi-out 'ark:| gzip -c > o.ark' --out o.csv", 2,
       "--kaldi-out does not run commands (ark:| gzip -c > o.ark): give ark:- and pipe corvane-apply's standard "
       "output into the command"},
  };
  for (const auto& c : cases) {
    // Each case names the outputs a run of it would write over.
    auto r = RunSplit(dir_, kApply + " " + c.args + " n.wts");
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), std::string("corvane-apply: ") + c.err + "\n") << c.args;
    EXPECT_EQ(Read("o.ark"), "kept") << c.args;
    EXPECT_FALSE(Exists("o.csv")) << c.args;
  }
}

// An scp range that ends a row or up to three past its matrix (as tools
// that write end-exclusive ranges give them) is cut at the matrix's end,
// with one warning; an empty range is refused, as Kaldi refuses it.
TEST_F(KaldiApplyTest, ScpRangesPastTheEndAreCutWithAWarning) {
  WriteInputs();
  const std::string u1 = Read("f.scp").substr(0, Read("f.scp").find('\n'));
  Write("cut.scp", u1 + "[2:3]\n");
  Write("past.scp", u1 + "[2:5]\n");
  Write("empty.scp", u1 + "[]\n");
  ASSERT_EQ(RunSplit(dir_, kApply + " --kaldi-in scp:cut.scp --out cut.csv n.wts").status, 0);
  auto past = RunSplit(dir_, kApply + " --kaldi-in scp:past.scp --out past.csv n.wts");
  ASSERT_EQ(past.status, 0) << past.err;
  EXPECT_EQ(past.err, "corvane-apply: warning: past.scp line 1: utterance u1: the rows 2:5 end past the matrix's 4 "
                      "rows; read as 2:3, as Kaldi reads them\n");
  EXPECT_EQ(Read("past.csv"), Read("cut.csv"));
  auto empty = RunSplit(dir_, kApply + " --kaldi-in scp:empty.scp --out empty.csv n.wts");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "corvane-apply: empty.scp: utterance u1 at byte 0: line 1: the range \"[]\" is empty (leave "
                       "the brackets out for the whole matrix)\n");
  EXPECT_FALSE(Exists("empty.csv"));
}

TEST_F(KaldiApplyTest, TablesWhereTheyDoNotFitAreUsageErrors) {
  for (const char* args :
       {"--kaldi-in ark:f.ark w d", "--kaldi-in ark:f.ark w", "--kaldi-out ark:o.ark w d", "--kaldi-in f.ark --out o w",
        "--kaldi-in ark:f.ark --kaldi-out o.ark w", "--kaldi-in ark:f.ark --kaldi-out ark,t:o.ark w",
        "--kaldi-in ark:f.ark --htk l --out-dir o w", "--kaldi-in ark:f.ark --out o --confusion c w",
        "--kaldi-in ark:f.ark --out o --unlabelled w", "--kaldi-in ark:f.ark --out o --train-fraction 0.5 w",
        "--kaldi-in ark:f.ark --out o --out-dir d w", "--kaldi-in ark:f.ark --out o --big-endian w",
        "--kaldi-in '' --out o w", "--kaldi-in ark:f.ark --kaldi-out '' w", "--htk l w"}) {
    auto r = RunSplit(dir_, kApply + " " + args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.err.find('\n'), r.err.find("\nUsage: corvane-apply")) << "one line of reason first: " << args;
  }
}

// Outputs over inputs or over each other are refused before anything is
// read (status 2); failures on the way (status 1) leave no output, and an
// archive of an earlier run as it was.
TEST_F(KaldiApplyTest, RefusalsLeaveEveryFileAsItWas) {
  WriteInputs();
  WriteKaldiTable("ark:" + Path("three.ark"), {Matrix("u1", 1, {1, 2, 3})});
  WriteKaldiTable("ark:" + Path("late.ark"), {utterances_[0], Matrix("u9", 1, {1, 2, 3})});
  WriteKaldiTable("ark:" + Path("empty.ark"), {Matrix("u0", 0, {})});
  Write("three.norms", "3\n0\n0\n0\n1\n1\n1\n");
  Write("o.ark", "kept");
  Write("none.ark", "");
  Write("none.scp", "");
  Write("blank.scp", "\n  \n\n");
  const struct {
    const char* args;
    int status;
    const char* err;
  } cases[] = {
      {"--kaldi-in ark:f.ark --kaldi-out ark:./f.ark", 2,
       "--kaldi-out ./f.ark is the same file as --kaldi-in f.ark: an output must not replace an input"},
      {"--kaldi-in scp:f.scp --kaldi-out ark,scp:o.ark,f.scp", 2,
       "--kaldi-out f.scp is the same file as --kaldi-in f.scp: an output must not replace an input"},
      {"--kaldi-in ark:f.ark --kaldi-out ark:n.wts", 2,
       "--kaldi-out n.wts is the same file as WEIGHTS n.wts: an output must not replace an input"},
      {"--kaldi-in ark:f.ark --out o.ark --kaldi-out ark:./o.ark", 2,
       "--out o.ark and --kaldi-out ./o.ark are the same file: each output needs its own"},
      {"--kaldi-in ark:f.ark --kaldi-out ark:- --out -", 2,
       "--out - and --kaldi-out ark:- cannot both write to standard output"},
      {"--htk list --kaldi-out ark:feat/u2", 2, "--kaldi-out ark:feat/u2 would replace the input feat/u2"},
      {"--kaldi-in ark:three.ark --kaldi-out ark:o.ark", 1,
       "The network takes 6 inputs, which is not an odd multiple of the 3 features of utterance u1 of ark:three.ark"},
      {"--kaldi-in ark:late.ark --kaldi-out ark:o.ark --out o.csv", 1,
       "The network takes 6 inputs, which is not an odd multiple of the 3 features of utterance u9 of ark:late.ark"},
      {"--kaldi-in ark:f.ark --norms three.norms --kaldi-out ark:o.ark", 1,
       "Norms file three.norms holds 3 features, utterance u1 of ark:f.ark has 2"},
      {"--kaldi-in ark:empty.ark --kaldi-out ark:o.ark", 1, "Utterance u0 of ark:empty.ark holds no frames"},
      // A table without utterances, as an empty --htk list, is refused
      // rather than giving empty outputs.
      {"--kaldi-in ark:none.ark --kaldi-out ark:o.ark --out o.csv", 1, "The table ark:none.ark holds no utterance"},
      {"--kaldi-in scp:none.scp --kaldi-out ark:o.ark --out o.csv", 1, "The table scp:none.scp holds no utterance"},
      {"--kaldi-in scp:blank.scp --out o.csv", 1, "The table scp:blank.scp holds no utterance"},
      {"--kaldi-in ark:- --kaldi-out ark:o.ark --out o.csv </dev/null", 1, "The table ark:- holds no utterance"},
  };
  const std::string archive = Read("f.ark"), index = Read("f.scp");
  for (const auto& c : cases) {
    auto r = RunSplit(dir_, kApply + " " + c.args + " n.wts");
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.err, std::string("corvane-apply: ") + c.err + "\n") << c.args;
    EXPECT_EQ(Read("o.ark"), "kept") << c.args;
    EXPECT_FALSE(Exists("o.csv")) << c.args;
    EXPECT_EQ(Read("f.ark"), archive) << c.args;
    EXPECT_EQ(Read("f.scp"), index) << c.args;
    EXPECT_EQ(Read("feat/u2"), HtkFile(utterances_[1].Values)) << c.args;
  }
  // A table the reader cannot read is refused in the reader's words.
  auto missing = RunSplit(dir_, kApply + " --kaldi-in ark:nothere.ark --kaldi-out ark:o.ark n.wts");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
  EXPECT_EQ(Read("o.ark"), "kept");
}

}  // namespace
