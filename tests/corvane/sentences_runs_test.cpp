// Whole runs of corvane with --sentences: in every order, windows that reach
// across a sentence's end are clamped at it, and nothing else changes; the
// same bits for any number of threads; a sentence file that does not fit
// the data is refused, and a checkpoint belongs to its sentences.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testsupport::RunSplit;
using testsupport::TempDirTest;

const std::string kCorvane = CORVANE_PATH;

struct Rows {
  std::vector<std::vector<int>> Features;  // in hundredths
  std::vector<int> Classes;
};

Rows MakeRows(int rows, int features) {
  Rows r;
  std::uint32_t state = 2024;
  for (int i = 0; i < rows; ++i) {
    const int c = (i / 3 + i % 2) % 3 + 1;
    std::vector<int> row;
    for (int f = 0; f < features; ++f) {
      state = state * 1664525u + 1013904223u;
      row.push_back(static_cast<int>(state >> 25) - 64 + (f % 2 ? 40 : -40) * c);
    }
    r.Features.push_back(row);
    r.Classes.push_back(c);
  }
  return r;
}

std::string DataText(const Rows& r) {
  std::ostringstream s;
  for (std::size_t i = 0; i < r.Classes.size(); ++i) {
    for (int v : r.Features[i]) s << v / 100.0 << ",";
    s << r.Classes[i] << "\n";
  }
  return s.str();
}

std::string CountsText(const std::vector<int>& counts) {
  std::string text;
  for (int c : counts) text += std::to_string(c) + "\n";
  return text;
}

// The first row of every sentence takes the features of the row before it,
// the last of the sentence before. With one row on each side, no window's
// rows then change when it is clamped at its sentence's ends: a run with the
// sentences must train exactly as one without.
Rows SameAcrossEnds(Rows r, const std::vector<int>& counts) {
  int start = 0;
  for (int c : counts) {
    if (start > 0 && c > 0) r.Features[start] = r.Features[start - 1];
    start += c;
  }
  return r;
}

std::string MaskTimes(const std::string& out) {
  static const std::regex timing("^(Time|Seconds taken): [0-9.]+$", std::regex::multiline);
  return std::regex_replace(out, timing, "$1: <seconds>");
}

class SentencesRunTest : public TempDirTest {
 protected:
  // A run in a fresh folder of its own; its output (times masked) and
  // weights.
  struct Result {
    int Status = 0;
    std::string Out;
    std::string Weights;
  };
  Result Train(const std::string& name, const std::string& data, const std::string& sentences,
               const std::string& args, const std::string& env = "") {
    std::filesystem::remove_all(dir_ / name);
    std::filesystem::create_directories(dir_ / name);
    Write(name + "/t.data", data);
    std::string options;
    if (!sentences.empty()) {
      Write(name + "/t.sent", sentences);
      options = "--sentences t.sent ";
    }
    const auto r = RunSplit(dir_ / name, env + kCorvane + " " + options + args);
    return {r.status, MaskTimes(r.out), Exists(name + "/t.wts") ? Read(name + "/t.wts") : ""};
  }
};

// Sentences of 13, 1, 20, 0 and 26 rows (an empty one and one of a single
// row), one row on each side.
TEST_F(SentencesRunTest, OnlyWindowsThatReachAcrossASentencesEndChange) {
  const std::vector<int> counts = {13, 1, 20, 0, 26};
  const Rows plain = MakeRows(60, 3);
  const std::string crossing = DataText(plain);
  const std::string same = DataText(SameAcrossEnds(plain, counts));
  const struct {
    const char* name;
    const char* args;
  } cases[] = {
      {"bunches in file order", "t 6 2 0.05 0 1 1 4"},
      {"one example at a time", "t 6 2 0.05 0 1 1 0"},
      {"shuffled bunches", "--shuffle --seed 3 t 6 2 0.05 0 1 1 4"},
      {"shuffled single rows", "--shuffle --seed 3 t 6 2 0.05 0 1 1 0"},
      {"uniform class sampling", "--seed 5 t 6 2 0.05 1 1 1 0"},
      {"frequency-balanced sampling", "--seed 5 t 6 2 0.05 0.5 1 1 0"},
      {"cross-validation in bunches", "t 6 2 0.8-0.05-0.5 0 1 1 4"},
      {"cross-validation one at a time", "t 6 2 0.8-0.05-0.5 0 1 1 0"},
      {"deep ReLU with momentum", "--hidden 5,4 --hidden-type relu --momentum 0.5 t 0 2 0.05 0 1 1 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result without = Train("a", same, "", c.args);
    ASSERT_EQ(without.Status, 0) << without.Out;
    const Result with = Train("b", same, CountsText(counts), c.args);
    ASSERT_EQ(with.Status, 0) << with.Out;
    EXPECT_EQ(with.Out, without.Out);
    EXPECT_EQ(with.Weights, without.Weights);

    const Result file_ends = Train("c", crossing, "", c.args);
    const Result sentence_ends = Train("d", crossing, CountsText(counts), c.args);
    ASSERT_EQ(sentence_ends.Status, 0) << sentence_ends.Out;
    EXPECT_NE(sentence_ends.Weights, file_ends.Weights);
  }
}

// One sentence of all rows clamps at the file's ends only: the run is
// corvane's without the option.
TEST_F(SentencesRunTest, OneSentenceIsTheWholeFile) {
  const std::string data = DataText(MakeRows(60, 3));
  const Result without = Train("a", data, "", "t 6 2 0.8-0.05-0.5 0 1 2 7");
  const Result with = Train("b", data, "60\n", "t 6 2 0.8-0.05-0.5 0 1 2 7");
  ASSERT_EQ(with.Status, 0) << with.Out;
  EXPECT_EQ(with.Out, without.Out);
  EXPECT_EQ(with.Weights, without.Weights);
}

// Windows big enough that the team splits the copies of clamped windows and
// the passes: the same bits for one thread and two.
TEST_F(SentencesRunTest, OneAndTwoThreadsGiveTheSameBits) {
  std::vector<int> counts;
  for (int total = 0; total < 600; total += 37) counts.push_back(std::min(37, 600 - total));
  const std::string data = DataText(MakeRows(600, 20));
  for (const char* args : {"t 24 2 0.02 0 1 2 200", "--shuffle --seed 2 t 24 2 0.02 0 1 2 200",
                           "t 24 1 0.02 0 1 2 0", "t 24 3 0.8-0.02-0.5 0 1 2 128"}) {
    SCOPED_TRACE(args);
    const Result one = Train("one", data, CountsText(counts), args, "CORVANE_THREADS=1 ");
    const Result two = Train("two", data, CountsText(counts), args, "CORVANE_THREADS=2 ");
    ASSERT_EQ(one.Status, 0) << one.Out;
    EXPECT_EQ(two.Out, one.Out);
    EXPECT_EQ(two.Weights, one.Weights);
  }
}

// The last line a refused run printed.
std::string LastLine(const std::string& out) {
  const std::size_t end = out.find_last_not_of('\n');
  const std::size_t start = out.rfind('\n', end);
  return out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST_F(SentencesRunTest, ASentenceFileThatDoesNotFitIsRefusedAndNothingIsWritten) {
  const std::string data = DataText(MakeRows(10, 3));
  const struct {
    const char* counts;
    const char* message;
  } cases[] = {
      {"4\n5\n", "The sentence file t.sent counts 9 rows in 2 sentences, the data file holds 10"},
      {"4\n7\n", "The sentence file t.sent counts 11 rows by line 2, more than the 10 of the data file"},
      {"4\n-1\n7\n", "Line 2 of the sentence file t.sent is not a row count: \"-1\""},
      {"4 6\n", "Line 1 of the sentence file t.sent is not a row count: \"4 6\""},
      {"x\n", "Line 1 of the sentence file t.sent is not a row count: \"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counts);
    const Result r = Train("r", data, c.counts, "t 4 1 0.05 0 1 1 4");
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(LastLine(r.Out), c.message);
    EXPECT_EQ(r.Weights, "");
    EXPECT_FALSE(Exists("r/t.fre"));
  }
  const auto missing = RunSplit(dir_ / "r", kCorvane + " --sentences none t 4 1 0.05 0 1 1 4");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(LastLine(missing.out), "Cannot open the sentence file none");
  const auto empty = RunSplit(dir_ / "r", kCorvane + " --sentences= t 4 1 0.05 0 1 1 4");
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "corvane: --sentences takes the name of a file of sentence lengths, not \"\"\n");
}

// A checkpoint belongs to the sentences it was trained with (their counts,
// whatever the file is called): other sentences are refused and the
// checkpoint kept; the same ones resume to the uninterrupted run's weights.
TEST_F(SentencesRunTest, ACheckpointBelongsToItsSentences) {
  const std::string data = DataText(MakeRows(60, 3));
  const std::string args = "t 6 3 0.05 0 1 1 4";
  const Result whole = Train("whole", data, "30\n30\n", args);
  ASSERT_EQ(whole.Status, 0);
  const Result stopped = Train("k", data, "30\n30\n", args + " 2>/dev/null; exit $?", "CORVANE_TEST_STOP_AFTER_EPOCH=1 ");
  ASSERT_NE(stopped.Status, 0);
  ASSERT_TRUE(Exists("k/t.ckpt"));
  Write("k/other.sent", "20\n40\n");
  const auto other = RunSplit(dir_ / "k", kCorvane + " --sentences other.sent " + args);
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.out.find("t.ckpt does not belong to this run: it belongs to the options"), std::string::npos)
      << other.out;
  EXPECT_TRUE(Exists("k/t.ckpt"));
  const auto without = RunSplit(dir_ / "k", kCorvane + " " + args);
  EXPECT_EQ(without.status, 1);
  Write("k/same.sent", "30\r\n030\n");
  const auto resumed = RunSplit(dir_ / "k", kCorvane + " --sentences same.sent " + args);
  ASSERT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_NE(resumed.out.find("Resuming from t.ckpt after epoch 1"), std::string::npos) << resumed.out;
  EXPECT_EQ(Read("k/t.wts"), whole.Weights);
}

}  // namespace
