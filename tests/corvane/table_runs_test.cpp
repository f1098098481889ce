// Whole runs of corvane on Kaldi tables (--kaldi-feats, --alignments): a
// table trains to the bits of the data file corvane-kaldi-rows makes of it
// with its sentence file, a compressed table (held compressed) to the bits
// of its decompressed twin in every order, --norms to the bits of the data
// file corvane-norm normalised; with a memory budget (--memory) a table
// that fits trains as held and one that does not streams as its data file
// streams; utterances that do not pair are warned of
// and counted, damaged tables and alignments refused in the converter's
// words, and a checkpoint belongs to its table.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/kaldi_tables.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::CompressedEntry;
using testsupport::Matrix;
using testsupport::ReadKaldiTable;
using testsupport::RunSplit;
using testsupport::TempDirTest;
using testsupport::WriteCompressedArchive;
using testsupport::WriteKaldiTable;

const std::string kCorvane = CORVANE_PATH;
const std::string kKaldiRows = KALDI_ROWS_PATH;
const std::string kNorm = CORVANE_NORM_PATH;

constexpr int kFeatures = 5;

// Utterances of a few to a few dozen frames (one of a single frame), so
// that bunches hold several sentence ends and some windows cross them.
const std::vector<CompressedEntry> kUtterances = {{"spk1-a", 23, kFeatures}, {"spk1-b", 1, kFeatures},
                                                  {"spk2-a", 40, kFeatures}, {"spk2-b", 17, kFeatures},
                                                  {"spk3-a", 31, kFeatures}, {"spk3-b", 9, kFeatures}};

// Values in eighths, which the data file's six decimals hold exactly.
std::vector<float> Eighths(int rows, int utterance) {
  std::vector<float> values;
  for (int t = 0; t < rows; ++t) {
    for (int f = 0; f < kFeatures; ++f) {
      values.push_back(static_cast<float>((t * 7 + f * 13 + utterance * 5) % 41 - 20) / 8);
    }
  }
  return values;
}

// pdf ids 0 to 3 of every frame, in an order other than the table's.
std::string AlignmentText(const std::vector<CompressedEntry>& utterances) {
  std::string text;
  for (std::size_t u = utterances.size(); u-- > 0;) {
    text += utterances[u].Key;
    for (int t = 0; t < utterances[u].Rows; ++t) text += " " + std::to_string((t / 4 + u) % 4);
    text += "\n";
  }
  return text;
}

std::string MaskTimes(const std::string& out) {
  static const std::regex timing("^(Time|Seconds taken): [0-9.]+$", std::regex::multiline);
  return std::regex_replace(out, timing, "$1: <seconds>");
}

class TableRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::vector<KaldiMatrix> matrices;
    for (std::size_t u = 0; u < kUtterances.size(); ++u) {
      matrices.push_back(Matrix(kUtterances[u].Key, kUtterances[u].Rows, Eighths(kUtterances[u].Rows, int(u))));
    }
    WriteKaldiTable("ark:" + Path("f.ark"), matrices);
    Write("ali.txt", AlignmentText(kUtterances));
  }
  // corvane in the test's folder with `args`; its weights file `stem`.wts,
  // a new network's (none is left from the case before).
  testsupport::Outcome Corvane(const std::string& args) { return RunSplit(dir_, kCorvane + " " + args); }
  testsupport::Outcome Fresh(const std::string& options, const std::string& stem, const std::string& arguments) {
    std::filesystem::remove(dir_ / (stem + ".wts"));
    return Corvane(options + " " + stem + " " + arguments);
  }
  std::string Trained(const std::string& options, const std::string& stem, const std::string& arguments) {
    const auto r = Fresh(options, stem, arguments);
    EXPECT_EQ(r.status, 0) << options << "\n" << r.out << r.err;
    return Read(stem + ".wts");
  }
};

// The orders and schedules every equivalence below is held in.
const struct {
  const char* Name;
  const char* Options;
  const char* Arguments;  // after the stem
} kOrders[] = {
    {"bunches in file order", "--momentum 0.5", "6 3 0.1 0 2 1 16"},
    {"shuffled bunches", "--shuffle --seed 4", "6 3 0.1 0 1 1 8"},
    {"one example at a time", "", "6 2 0.05 0 1 1 0"},
    {"class sampling", "--seed 3", "6 2 0.05 1 1 1 0"},
    {"cross-validation", "", "6 3 0.8-0.1-0.5 0 2 1 16"},
    {"AdamW, dropout and label smoothing", "--optimizer adamw --dropout 0.2 --label-smoothing 0.1 --seed 5 --shuffle",
     "6 2 0.01 0 1 1 8"},
};

TEST_F(TableRunTest, TrainsAsTheDataFileMadeOfItWithItsSentences) {
  const auto made = RunSplit(dir_, kKaldiRows + " --sentences s.txt ark:f.ark ali.txt t.data");
  ASSERT_EQ(made.status, 0) << made.err;
  for (const auto& order : kOrders) {
    SCOPED_TRACE(order.Name);
    const std::string table = Trained(std::string("--kaldi-feats ark:f.ark --alignments ali.txt ") + order.Options,
                                      "k", order.Arguments);
    const std::string file = Trained(std::string("--sentences s.txt ") + order.Options, "t", order.Arguments);
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table, file);
    EXPECT_EQ(Read("k.fre"), Read("t.fre"));
    EXPECT_FALSE(Exists("k.data"));
  }
}

// The table's 121 rows of 5 features take (121 + 2) x 5 x 4 + 121 x 4 =
// 2944 bytes held with one neighbour: 1G holds them, 2K streams them in
// buffers of a few bunches. Only the orders that stream (bunches in the
// full database order).
TEST_F(TableRunTest, WithABudgetTrainsAsHeldOrStreamsAsItsDataFile) {
  ASSERT_EQ(RunSplit(dir_, kKaldiRows + " --sentences s.txt ark:f.ark ali.txt t.data").status, 0);
  const std::string table = "--kaldi-feats ark:f.ark --alignments ali.txt ";
  for (const auto& order : kOrders) {
    const std::string arguments = order.Arguments;
    if (arguments.ends_with(" 0")) continue;  // one example at a time, class sampling
    SCOPED_TRACE(order.Name);
    const std::string held = Trained(table + order.Options, "h", arguments);
    EXPECT_EQ(Trained("--memory 1G " + table + order.Options, "k", arguments), held);
    EXPECT_EQ(Read("k.fre"), Read("h.fre"));
    const std::string streamed = Trained("--memory 2K " + table + order.Options, "k", arguments);
    ASSERT_FALSE(streamed.empty());
    EXPECT_NE(streamed, held);
    EXPECT_EQ(streamed, Trained(std::string("--memory 2K --sentences s.txt ") + order.Options, "t", arguments));
    EXPECT_EQ(Read("k.wts.input"), Read("t.wts.input"));
    EXPECT_EQ(Read("k.fre"), Read("h.fre"));
  }
  // Normalised as it is read, and held as floats when a compressed table fits.
  ASSERT_EQ(RunSplit(dir_, kNorm + " --norms t.norms t.data n.data").status, 0);
  EXPECT_EQ(Trained("--memory 2K --norms t.norms " + table, "k", "6 2 0.1 0 2 1 8"),
            Trained("--memory 2K --sentences s.txt", "n", "6 2 0.1 0 2 1 8"));
  WriteCompressedArchive(Path("c.ark"), "CM", kUtterances, 3);
  const auto compressed = Fresh("--memory 1G --kaldi-feats ark:c.ark --alignments ali.txt", "c", "6 2 0.1 0 2 1 8");
  ASSERT_EQ(compressed.status, 0) << compressed.out << compressed.err;
  EXPECT_NE(compressed.out.find("Utterances: 6\n"), std::string::npos) << compressed.out;
  EXPECT_EQ(Read("c.wts"), Trained("--kaldi-feats ark:c.ark --alignments ali.txt", "d", "6 2 0.1 0 2 1 8"));
  // F is known once the table is read: a budget that holds no bunch is
  // refused then, on standard output, and nothing is written.
  const auto small = Fresh("--memory 900 " + table, "s", "6 2 0.1 0 2 1 8 </dev/null");
  EXPECT_EQ(small.status, 1);
  EXPECT_NE(small.out.find("Number of neighboring raws used during training: 1\n"
                           "--memory 900 holds no bunch: each of its two buffers (half of it) must hold 8 rows with "
                           "2 rows of context, 456 bytes, so it takes at least 912\n"),
            std::string::npos)
      << small.out;
  EXPECT_FALSE(Exists("s.wts"));
}

TEST_F(TableRunTest, CompressedTableTrainsAsItsDecompressedTwin) {
  for (const std::string token : {"CM", "CM2", "CM3"}) {
    SCOPED_TRACE(token);
    WriteCompressedArchive(Path("c.ark"), token, kUtterances, 11);
    WriteKaldiTable("ark:" + Path("d.ark"), ReadKaldiTable("ark:" + Path("c.ark")));
    for (const auto& order : kOrders) {
      SCOPED_TRACE(order.Name);
      const auto held =
          Fresh(std::string("--kaldi-feats ark:c.ark --alignments ali.txt ") + order.Options, "c", order.Arguments);
      ASSERT_EQ(held.status, 0) << held.out << held.err;
      EXPECT_NE(held.out.find("Utterances: 6, held compressed\n"), std::string::npos) << held.out;
      const auto twin =
          Fresh(std::string("--kaldi-feats ark:d.ark --alignments ali.txt ") + order.Options, "d", order.Arguments);
      ASSERT_EQ(twin.status, 0) << twin.out << twin.err;
      EXPECT_EQ(Read("c.wts"), Read("d.wts"));
      // The same lines but the first (the table's name) and the note.
      std::string lines = MaskTimes(held.out).substr(held.out.find('\n'));
      lines.erase(lines.find(", held compressed"), std::string(", held compressed").size());
      EXPECT_EQ(lines, MaskTimes(twin.out).substr(twin.out.find('\n')));
    }
  }
}

// An scp file's ranges keep a part of a compressed matrix: its rows and
// columns are decompressed from where the part starts.
TEST_F(TableRunTest, RangesOfCompressedMatricesReadTheirPart) {
  WriteCompressedArchive(Path("c.ark"), "CM", {{"a", 30, 7}, {"b", 20, 7}}, 5);
  WriteKaldiTable("ark,scp:" + Path("d.ark") + "," + Path("d.scp"), ReadKaldiTable("ark:" + Path("c.ark")));
  // Where each archive's second matrix starts: behind "b ".
  const auto second = [this](const std::string& ark) {
    return std::to_string(Read(ark).find(std::string("b \0B", 4)) + 2);
  };
  Write("c.scp", "a " + Path("c.ark") + ":2[3:25,1:5]\nb " + Path("c.ark") + ":" + second("c.ark") + "[0:16,1:5]\n");
  Write("d2.scp", "a " + Path("d.ark") + ":2[3:25,1:5]\nb " + Path("d.ark") + ":" + second("d.ark") + "[0:16,1:5]\n");
  Write("r.txt", AlignmentText({{"a", 23, 5}, {"b", 17, 5}}));
  const std::string held = Trained("--shuffle --kaldi-feats scp:c.scp --alignments r.txt", "c", "6 2 0.1 0 2 1 8");
  const std::string twin = Trained("--shuffle --kaldi-feats scp:d2.scp --alignments r.txt", "d", "6 2 0.1 0 2 1 8");
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(held, twin);
}

TEST_F(TableRunTest, NormsTrainAsTheNormalisedDataFile) {
  ASSERT_EQ(RunSplit(dir_, kKaldiRows + " --sentences s.txt ark:f.ark ali.txt t.data").status, 0);
  const auto normed = RunSplit(dir_, kNorm + " --train-fraction 0.8 --norms t.norms t.data n.data");
  ASSERT_EQ(normed.status, 0) << normed.err;
  // corvane-norm computes the same norms from the table itself.
  const auto from_table =
      RunSplit(dir_, kNorm + " --train-fraction 0.8 --kaldi-feats ark:f.ark --alignments ali.txt --norms k.norms");
  ASSERT_EQ(from_table.status, 0) << from_table.err;
  EXPECT_EQ(Read("k.norms"), Read("t.norms"));
  for (const char* arguments : {"6 3 0.8-0.1-0.5 0 2 1 16", "6 2 0.05 0 1 1 0"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(Trained("--kaldi-feats ark:f.ark --alignments ali.txt --norms t.norms", "k", arguments),
              Trained("--sentences s.txt", "n", arguments));
  }
  // Held compressed, the norms are applied to each row as it is copied.
  WriteCompressedArchive(Path("c.ark"), "CM", kUtterances, 3);
  WriteKaldiTable("ark:" + Path("d.ark"), ReadKaldiTable("ark:" + Path("c.ark")));
  EXPECT_EQ(Trained("--shuffle --kaldi-feats ark:c.ark --alignments ali.txt --norms t.norms", "c", "6 2 0.1 0 2 1 8"),
            Trained("--shuffle --kaldi-feats ark:d.ark --alignments ali.txt --norms t.norms", "d", "6 2 0.1 0 2 1 8"));
}

TEST_F(TableRunTest, UtterancesThatDoNotPairAreWarnedOfAndCounted) {
  Write("ali.txt", AlignmentText({{"spk1-a", 23, 5}, {"spk2-a", 39, 5}, {"spk9", 3, 5}, {"spk3-a", 31, 5}}));
  const auto r = Corvane("--kaldi-feats ark:f.ark --alignments ali.txt k 6 1 0.1 0 1 1 16");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Then the speed line.
  EXPECT_EQ(r.err.substr(0, r.err.find("Speed")),
            "corvane: warning: utterance spk1-b has no alignment; left out\n"
            "corvane: warning: utterance spk2-a has 40 frames of features and 39 of alignment; left out\n"
            "corvane: warning: utterance spk2-b has no alignment; left out\n"
            "corvane: warning: utterance spk3-b has no alignment; left out\n"
            "corvane: warning: utterance spk9 has an alignment but no features; left out\n");
  EXPECT_NE(r.out.find("Number of data lines in trainfile: 54\nUtterances: 2\n"
                       "Left out 5 utterances (1 with frame counts that disagree, 3 without alignment, 1 without "
                       "features)\n"),
            std::string::npos)
      << r.out;
}

// The converter's refusals, in its words, after "Reading Kaldi table ...";
// the run ends with status 1 and writes nothing.
TEST_F(TableRunTest, DamagedTablesAndAlignmentsAreRefusedAsTheConverterRefusesThem) {
  const std::string ark = Read("f.ark");
  Write("cut.ark", ark.substr(0, ark.size() - 9));
  Write("word.txt", "spk1-a 0 x 1\n");
  Write("twice.txt", "spk1-a 0\nspk1-a 1\n");
  Write("none.txt", "other 0\n");
  WriteKaldiTable("ark:" + Path("wide.ark"), {Matrix("spk1-a", 1, {1, 2}), Matrix("spk1-b", 1, {1, 2, 3})});
  Write("wide.txt", "spk1-a 0\nspk1-b 1\n");
  const struct {
    const char* Table;
    const char* Alignments;
  } cases[] = {{"ark:cut.ark", "ali.txt"},  {"ark:f.ark", "word.txt"},   {"ark:f.ark", "twice.txt"},
               {"ark:f.ark", "none.txt"},   {"ark:wide.ark", "wide.txt"}, {"ark:f.ark", "missing.txt"},
               {"ark:nothere.ark", "ali.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Table + std::string(" ") + c.Alignments);
    const auto converted =
        RunSplit(dir_, kKaldiRows + " " + c.Table + " " + c.Alignments + " t.data 2>&1 | tail -n 1");
    const std::string reason = converted.out.substr(std::string("corvane-kaldi-rows: ").size());
    const auto r = Corvane(std::string("--kaldi-feats ") + c.Table + " --alignments " + c.Alignments +
                           " k 6 1 0.1 0 1 1 16 </dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Reading Kaldi table " + std::string(c.Table) + "...\n" + reason), std::string::npos)
        << r.out << "\nexpected: " << reason;
    EXPECT_FALSE(Exists("k.wts"));
  }
}

TEST_F(TableRunTest, OptionsThatDoNotGoTogetherAreRefused) {
  Write("s.txt", "10\n");
  const struct {
    const char* Options;
    const char* Reason;
  } cases[] = {
      {"--kaldi-feats ark:f.ark", "--kaldi-feats needs --alignments, the classes of its frames"},
      {"--alignments ali.txt", "--alignments goes with --kaldi-feats, the table whose frames it aligns"},
      {"--kaldi-feats ark:f.ark --alignments ali.txt --sentences s.txt",
       "--sentences is for a data file; a table's utterances are its sentences"},
      {"--norms t.norms", "--norms normalises a table (--kaldi-feats); normalise a data file with corvane-norm"},
  };
  for (const auto& c : cases) {
    const auto r = Corvane(std::string(c.Options) + " k 6 1 0.1 0 1 1 16");
    EXPECT_EQ(r.status, 2) << c.Options;
    EXPECT_EQ(r.err, std::string("corvane: ") + c.Reason + "\n") << c.Options;
  }
}

// A run stopped after an epoch resumes from its checkpoint to the files of
// a run that was not stopped; another table (or the same frames under
// other classes) does not take the checkpoint up.
TEST_F(TableRunTest, CheckpointBelongsToItsTable) {
  const std::string args = "--kaldi-feats ark:f.ark --alignments ali.txt --shuffle k 6 3 0.1 0 1 1 8";
  const std::string whole = Trained("--kaldi-feats ark:f.ark --alignments ali.txt --shuffle", "w", "6 3 0.1 0 1 1 8");
  const auto stopped = RunSplit(dir_, "CORVANE_TEST_STOP_AFTER_EPOCH=1 " + kCorvane + " " + args + " 2>/dev/null");
  ASSERT_NE(stopped.status, 0);
  ASSERT_TRUE(Exists("k.ckpt"));
  Write("other.txt", AlignmentText(kUtterances).replace(7, 1, "3"));
  const auto other = Corvane("--kaldi-feats ark:f.ark --alignments other.txt --shuffle k 6 3 0.1 0 1 1 8");
  EXPECT_EQ(other.out.find("Resuming"), std::string::npos) << other.out;
  EXPECT_NE(other.status, 0);
  const auto resumed = Corvane(args);
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_NE(resumed.out.find("Resuming from k.ckpt after epoch 1"), std::string::npos) << resumed.out;
  EXPECT_EQ(Read("k.wts"), whole);
}

}  // namespace
