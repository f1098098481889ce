// Whole runs of corvane stopped right after the checkpoint of an epoch, as a
// killed run would stop (CORVANE_TEST_STOP_AFTER_EPOCH), then run again: the
// files must be byte for byte those of a run that was never stopped, and
// the resumed run must print the epoch lines of the epochs it trains. A
// checkpoint that does not belong to the run is refused and kept.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "net/network.h"
#include "tests/support/run_program.h"
#include "trainer/checkpoint.h"

namespace {

using testsupport::RunSplit;
using testsupport::TempDirTest;

const std::string kCorvane = CORVANE_PATH;

// 150 rows of 5 features in 4 classes from a fixed sequence.
std::string MakeData() {
  std::string text;
  std::uint32_t s = 4711;
  for (int r = 0; r < 150; ++r) {
    const int c = r * 7 % 4 + 1;
    for (int f = 0; f < 5; ++f) {
      s = s * 1664525u + 1013904223u;
      const int value = static_cast<int>(s >> 22) - 512 + (f % 2 ? 80 : -80) * c;
      text += std::to_string(value / 256) + "." + std::to_string(std::abs(value % 256)) + ",";
    }
    text += std::to_string(c) + "\n";
  }
  return text;
}

// The lines that report an epoch, in order.
std::vector<std::string> EpochLines(const std::string& out) {
  static const std::regex line("^(Actual LearnRate|Average error after|Classification error).*$",
                               std::regex::multiline);
  std::vector<std::string> lines;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) lines.push_back(it->str());
  return lines;
}

int Epochs(const std::string& out) {
  int n = 0;
  for (const std::string& l : EpochLines(out)) n += l.rfind("Average error", 0) == 0;
  return n;
}

// Cross-validation's line on standard error naming the epoch it kept;
// empty for a fixed schedule.
std::string KeptEpochLine(const std::string& err) {
  const std::size_t at = err.find("Kept epoch ");
  return at == std::string::npos ? "" : err.substr(at, err.find('\n', at) - at);
}

std::string MaskTimes(const std::string& out) {
  static const std::regex timing("^(Time|Seconds taken): [0-9.]+$", std::regex::multiline);
  return std::regex_replace(out, timing, "$1: <seconds>");
}

class CheckpointRunTest : public TempDirTest {
 protected:
  // A folder of its own with the data file.
  std::filesystem::path Folder(const std::string& name) {
    std::filesystem::create_directories(dir_ / name);
    Write(name + "/t.data", data_);
    return dir_ / name;
  }
  testsupport::Outcome Corvane(const std::filesystem::path& folder, const std::string& args, int stop_after = 0) {
    if (stop_after == 0) return RunSplit(folder, kCorvane + " " + args);
    // The killed run's shell waits for it, so that the notice of the kill
    // goes with the run's standard error instead of the test's.
    return RunSplit(folder, "CORVANE_TEST_STOP_AFTER_EPOCH=" + std::to_string(stop_after) + " " + kCorvane + " " +
                                args + " 2>/dev/null; exit $?");
  }
  std::string ReadIn(const std::filesystem::path& folder, const std::string& name) {
    return Read((folder.lexically_relative(dir_) / name).string());
  }

  std::string data_ = MakeData();
};

TEST_F(CheckpointRunTest, ResumedRunEndsWithTheFilesOfAnUninterruptedOne) {
  const struct {
    const char* name;
    const char* args;
    // Epochs after which the run is stopped; 0 stands for the last epoch
    // (stopped before the files were written).
    std::vector<int> stops;
  } cases[] = {
      {"bunches in file order, two rates", "t 8 2-2 0.05-0.02 0 0 1 16", {1, 2, 0}},
      {"on-line", "t 6 3 0.05 0 0 1 0", {1, 2}},
      {"shuffled bunches with momentum", "--shuffle --seed 7 --momentum 0.5 t 6 3 0.05 0 1 1 16", {1, 2}},
      {"shuffled on-line", "--shuffle --seed 3 t 6 3 0.05 0 0 1 0", {2}},
      {"class sampling from a seed", "--seed 5 t 6 3 0.05 1 0 1 0", {1, 2}},
      {"frequency-balanced sampling from a seed, momentum", "--seed 9 --momentum 0.3 t 6 3 0.05 0.5 0 1 0", {2}},
      {"cross-validation in bunches", "t 6 2 0.8-0.5-0.5 0 1 1 16", {1, 2, 0}},
      {"cross-validation on-line with momentum", "--momentum 0.5 t 6 1 0.8-0.2-0.5 0 1 1 0", {1, 0}},
      // The masks are drawn from the epoch and the example's place: the
      // resumed epochs draw the uninterrupted run's.
      {"bunches with dropout and label smoothing", "--dropout 0.3 --label-smoothing 0.1 t 6 3 0.05 0 1 1 16", {1, 2}},
      {"shuffled on-line with dropout", "--dropout 0.25 --shuffle --seed 3 t 6 3 0.05 0 0 1 0", {2}},
      {"class sampling with dropout", "--dropout 0.2 --seed 5 t 6 3 0.05 1 1 1 0", {1}},
      {"cross-validation in shuffled bunches with dropout", "--dropout 0.2 --shuffle t 6 2 0.8-0.5-0.5 0 1 1 16",
       {1, 0}},
      {"cosine with warm-up, validated", "--schedule cosine --warmup-epochs 1 --train-fraction 0.8 t 6 4 0.05 0 1 1 16",
       {1, 3, 0}},
      {"plateau with a floor, momentum",
       "--schedule plateau --plateau-patience 1 --plateau-gain 0.05 --min-rate 0.1 --momentum 0.5 t 6 3 0.8-0.5-0.5 0 "
       "1 1 16",
       {2, 0}},
      {"shuffled bunches with AdamW and decay", "--shuffle --seed 7 --optimizer adamw --weight-decay 0.1 t 6 3 0.01 0 1 1 16",
       {1, 2}},
      {"on-line AdamW", "--optimizer adamw --adam-betas 0.8,0.99 t 6 3 0.01 0 0 1 0", {1, 2}},
      {"cross-validation in bunches with AdamW", "--optimizer adamw t 6 2 0.8-0.01-0.5 0 1 1 16", {1, 0}},
      {"bunches with momentum and decay", "--momentum 0.5 --weight-decay 0.2 t 6 3 0.05 0 1 1 16", {2}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto whole_dir = Folder("whole" + std::to_string(n));
    const auto whole = Corvane(whole_dir, c.args);
    ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
    EXPECT_FALSE(std::filesystem::exists(whole_dir / "t.ckpt"));
    const int epochs = Epochs(whole.out);
    const std::vector<std::string> whole_lines = EpochLines(whole.out);
    const std::size_t per_epoch = whole_lines.size() / epochs;
    const bool validated = whole.out.find("Classification error") != std::string::npos;
    EXPECT_EQ(KeptEpochLine(whole.err).empty(), !validated) << whole.err;
    for (int stop : c.stops) {
      const int k = stop == 0 ? epochs : stop;
      SCOPED_TRACE("stopped after epoch " + std::to_string(k));
      ASSERT_LE(k, epochs);
      const auto dir = Folder("stop" + std::to_string(n) + "_" + std::to_string(k));
      const auto stopped = Corvane(dir, c.args, k);
      EXPECT_NE(stopped.status, 0);
      EXPECT_EQ(Epochs(stopped.out), k);
      ASSERT_TRUE(std::filesystem::exists(dir / "t.ckpt"));
      EXPECT_FALSE(std::filesystem::exists(dir / "t.wts"));

      const auto resumed = Corvane(dir, c.args);
      ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
      EXPECT_NE(resumed.out.find("Resuming from t.ckpt after epoch " + std::to_string(k) + "\n"), std::string::npos)
          << resumed.out;
      EXPECT_EQ(EpochLines(resumed.out),
                std::vector<std::string>(whole_lines.begin() + static_cast<std::ptrdiff_t>(k * per_epoch),
                                         whole_lines.end()));
      EXPECT_EQ(ReadIn(dir, "t.wts"), ReadIn(whole_dir, "t.wts"));
      EXPECT_EQ(ReadIn(dir, "t.fre"), ReadIn(whole_dir, "t.fre"));
      EXPECT_FALSE(std::filesystem::exists(dir / "t.ckpt"));
      // The kept epoch may be one the resumed run never trained.
      EXPECT_EQ(KeptEpochLine(resumed.err), KeptEpochLine(whole.err));
    }
    ++n;
  }
}

// The checkpoint of a stopped run, spoilt or held against another run: one
// line naming the file and why, with the way out; status 1, nothing
// written, the checkpoint left as it was.
TEST_F(CheckpointRunTest, RefusesACheckpointThatIsNotTheRuns) {
  const std::string args = "t 6 3 0.05 0 0 1 16";
  const struct {
    const char* name;
    std::string args;
    // Changes the folder after the stopped run.
    void (*spoil)(const std::filesystem::path&);
    const char* reason;
  } cases[] = {
      {"other arguments", "t 6 3 0.04 0 0 1 16", nullptr,
       "t.ckpt does not belong to this run: it belongs to the arguments t 6 3 0.05 0 0 1 16"},
      {"other options", "--momentum 0.5 " + args, nullptr,
       "t.ckpt does not belong to this run: it belongs to the options"},
      {"dropout given on resuming", "--dropout 0.25 " + args, nullptr,
       "t.ckpt does not belong to this run: it belongs to the options"},
      {"the data file grown", args,
       [](const std::filesystem::path& d) { std::ofstream(d / "t.data", std::ios::app) << "1.5,2,3,4,5,1\n"; },
       "its data file had"},
      // One digit changed and the file's time put back: the content tells.
      {"the data file rewritten", args,
       [](const std::filesystem::path& d) {
         const auto when = std::filesystem::last_write_time(d / "t.data");
         std::string text;
         {
           std::ifstream in(d / "t.data");
           text.assign(std::istreambuf_iterator<char>(in), {});
         }
         const std::size_t digit = text.find_first_of("123456789", 1);
         text[digit] = text[digit] == '9' ? '8' : static_cast<char>(text[digit] + 1);
         std::ofstream(d / "t.data") << text;
         std::filesystem::last_write_time(d / "t.data", when);
       },
       "t.ckpt does not belong to this run: the data file's content changed since"},
      {"a flipped byte", args,
       [](const std::filesystem::path& d) {
         std::fstream f(d / "t.ckpt", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(200);
         f.put('\x7f');
       },
       "t.ckpt is damaged or cut short: its check sum fails"},
      {"cut short", args,
       [](const std::filesystem::path& d) {
         std::filesystem::resize_file(d / "t.ckpt", std::filesystem::file_size(d / "t.ckpt") - 40);
       },
       "t.ckpt is damaged or cut short: its check sum fails"},
      {"another version", args,
       [](const std::filesystem::path& d) {
         std::fstream f(d / "t.ckpt", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(8);
         f.put('\x01');
       },
       "t.ckpt is a checkpoint of version 1; this corvane reads version 3"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = Folder("case" + std::to_string(n++));
    ASSERT_NE(Corvane(dir, args, 1).status, 0);
    if (c.spoil) c.spoil(dir);
    const std::string kept = ReadIn(dir, "t.ckpt");
    const auto refused = Corvane(dir, c.args);
    EXPECT_EQ(refused.status, 1);
    const std::string last = refused.out.substr(refused.out.rfind('\n', refused.out.size() - 2) + 1);
    EXPECT_NE(last.find(c.reason), std::string::npos) << refused.out;
    EXPECT_NE(last.find("--restart"), std::string::npos) << last;
    EXPECT_EQ(refused.out.find("Average error"), std::string::npos);
    EXPECT_EQ(ReadIn(dir, "t.ckpt"), kept);
    EXPECT_FALSE(std::filesystem::exists(dir / "t.wts"));
    EXPECT_FALSE(std::filesystem::exists(dir / "t.fre"));
  }
}

// Writes the checkpoint at `path` again, whole and with a right sum, after
// `change` (the network of "t 6 3 ... 0 1 16": 15 inputs, 6 hidden, 4
// sigmoid outputs; no momentum).
void RewriteCheckpoint(const std::string& path, const std::function<void(Checkpoint&)>& change) {
  Checkpoint checkpoint;
  ASSERT_TRUE(ReadCheckpoint(path, checkpoint).ok());
  change(checkpoint);
  Network net;
  ASSERT_TRUE(CreateLayeredNetwork(net, {15, 6, 4}, 0, 0, 16));
  ASSERT_EQ(checkpoint.Network.size(), static_cast<std::size_t>(net.NumWeights + net.NumNeurons));
  RestoreSnapshot(net, checkpoint.Network);
  const CheckpointParts parts{&checkpoint.Identity, &checkpoint.Schedule, checkpoint.RowOrderState,
                              checkpoint.SamplingState, &net, nullptr};
  ASSERT_TRUE(WriteCheckpoint(path, parts).ok());
}

// Values that a sound file can hold but this run cannot have reached are
// refused in one line, before any epoch (a shuffled order would replay
// every epoch it claims), and nothing is written.
TEST_F(CheckpointRunTest, RefusesValuesTheRunCannotHaveReached) {
  const std::string fixed = "t 6 3 0.05 0 0 1 16", validated = "t 6 3 0.9-0.05-0.5 0 0 1 16";
  const struct {
    const char* name;
    std::string args;
    void (*change)(Checkpoint&);
    const char* reason;
  } cases[] = {
      {"epochs beyond an int", fixed, [](Checkpoint& c) { c.Schedule.EpochsDone = 2147483647; },
       "it says 2147483647 epochs are done, and this run's schedule has 3"},
      {"epochs beyond an int, shuffled", "--shuffle " + fixed,
       [](Checkpoint& c) { c.Schedule.EpochsDone = 2147483647; },
       "it says 2147483647 epochs are done, and this run's schedule has 3"},
      {"epochs below 1", fixed, [](Checkpoint& c) { c.Schedule.EpochsDone = -1; },
       "it says -1 epochs are done, and this run's schedule has 3"},
      {"more epochs than the schedule", fixed, [](Checkpoint& c) { c.Schedule.EpochsDone = 1000; },
       "it says 1000 epochs are done, and this run's schedule has 3"},
      {"a fixed schedule with a best epoch", fixed, [](Checkpoint& c) { c.Schedule.BestEpoch = 1; },
       "it holds the state of cross-validation, and this run trains a fixed schedule"},
      {"a weight not a number", fixed, [](Checkpoint& c) { c.Network[3] = NAN; },
       "it holds weights or velocities that are not finite numbers"},
      {"cross-validation beyond its patience", validated, [](Checkpoint& c) { c.Schedule.EpochsDone = 2147483647; },
       "it says 2147483647 epochs are done, and cross-validation of patience 3 stops within 808"},
      {"a counter beyond the patience", validated, [](Checkpoint& c) { c.Schedule.Counter = 4; },
       "it counts 4 epochs without an improvement after 1 epochs, with a patience of 3"},
      {"a rate the decay never gives", validated, [](Checkpoint& c) { c.Schedule.LearnRate = 0.3f; },
       "its learning rate 0.3 is not the start rate 0.05 decayed by 0.5"},
      {"a best epoch not yet trained", validated, [](Checkpoint& c) { c.Schedule.BestEpoch = 2; },
       "its best validation error"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = Folder("values" + std::to_string(n++));
    ASSERT_NE(Corvane(dir, c.args, 1).status, 0);
    RewriteCheckpoint((dir / "t.ckpt").string(), c.change);
    const std::string kept = ReadIn(dir, "t.ckpt");
    const auto refused = Corvane(dir, c.args);
    EXPECT_EQ(refused.status, 1);
    const std::string last = refused.out.substr(refused.out.rfind('\n', refused.out.size() - 2) + 1);
    EXPECT_EQ(last.find(std::string("t.ckpt cannot be resumed: ") + c.reason), 0u) << refused.out;
    EXPECT_NE(last.find("; --restart discards it"), std::string::npos) << last;
    EXPECT_EQ(refused.out.find("Average error"), std::string::npos);
    EXPECT_EQ(ReadIn(dir, "t.ckpt"), kept);
    EXPECT_FALSE(std::filesystem::exists(dir / "t.wts"));
  }
}

// The stem is known by the data file it names: spelt as an absolute name,
// or through a link to its folder, it resumes the same run.
TEST_F(CheckpointRunTest, ResumesWhateverTheStemsSpelling) {
  const std::string args = " 6 3 0.05 0 0 1 16";
  const auto whole_dir = Folder("whole");
  ASSERT_EQ(Corvane(whole_dir, "t" + args).status, 0);
  const auto dir = Folder("stopped");
  std::filesystem::create_directory_symlink(dir, dir_ / "link");
  for (const std::string& stem : {(dir / "t").string(), (dir_ / "link" / "t").string()}) {
    SCOPED_TRACE(stem);
    std::filesystem::remove(dir / "t.wts");
    ASSERT_NE(Corvane(dir, "t" + args, 1).status, 0);
    const auto resumed = Corvane(dir, stem + args);
    ASSERT_EQ(resumed.status, 0) << resumed.out;
    EXPECT_NE(resumed.out.find("Resuming from " + stem + ".ckpt after epoch 1\n"), std::string::npos) << resumed.out;
    EXPECT_EQ(ReadIn(dir, "t.wts"), ReadIn(whole_dir, "t.wts"));
  }
}

// --restart discards a checkpoint, refused or not, and the run is the
// uninterrupted one from its first line to its files.
TEST_F(CheckpointRunTest, RestartTrainsFromTheStart) {
  const std::string args = "t 6 3 0.05 0 0 1 16";
  const auto whole_dir = Folder("whole");
  const auto whole = Corvane(whole_dir, "--restart " + args);
  ASSERT_EQ(whole.status, 0);
  for (const std::string& stopped_args : {args, std::string("t 6 3 0.04 0 0 1 16")}) {
    SCOPED_TRACE(stopped_args);
    const auto dir = Folder("again");
    ASSERT_NE(Corvane(dir, stopped_args, 2).status, 0);
    const auto restarted = Corvane(dir, "--restart " + args);
    ASSERT_EQ(restarted.status, 0) << restarted.out;
    EXPECT_EQ(MaskTimes(restarted.out), MaskTimes(whole.out));
    EXPECT_EQ(ReadIn(dir, "t.wts"), ReadIn(whole_dir, "t.wts"));
    EXPECT_FALSE(std::filesystem::exists(dir / "t.ckpt"));
    std::filesystem::remove_all(dir);
  }
}

// A run that trains on from a weights file, here a connection list (one
// example at a time whatever the bunch size): the file stays as it was until
// the end, so the resumed run starts from it and then takes the
// checkpoint's values.
TEST_F(CheckpointRunTest, ResumesARunThatTrainsOnFromAWeightsFile) {
  data_.clear();
  for (int r = 0; r < 60; ++r) {
    data_ += std::to_string(r % 7) + ".5," + std::to_string((r * 3) % 5) + ".25," + std::to_string(1 + r % 3) + "\n";
  }
  // Two inputs, one hidden neuron fed by both, three softmax outputs fed by
  // the hidden neuron and input 1.
  const std::string weights =
      "2\n3\n4\n10\n0\n1\n1\n"
      "2 3 0 0 1 1 2 1 4 2 6 3 \n"
      "2 1 2 2 3 1 9 4 \n"
      "2 1 4 2 5 1 9 5 \n"
      "2 1 6 2 7 1 9 6 \n"
      "0.1 -0.2 0.3 0.05 -0.1 0.2 0.15 -0.25 0.0 1.0 \n0.01 0.02 -0.03 0.04";
  const std::string args = "t 0 3 0.05 0 1 0 8";
  const auto whole_dir = Folder("whole");
  Write("whole/t.wts", weights);
  ASSERT_EQ(Corvane(whole_dir, args).status, 0);
  const auto dir = Folder("stopped");
  Write("stopped/t.wts", weights);
  ASSERT_NE(Corvane(dir, args, 2).status, 0);
  EXPECT_EQ(Read("stopped/t.wts"), weights);
  const auto resumed = Corvane(dir, args);
  ASSERT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_NE(resumed.out.find("Resuming from t.ckpt after epoch 2\n"), std::string::npos) << resumed.out;
  EXPECT_EQ(Read("stopped/t.wts"), Read("whole/t.wts"));
  EXPECT_NE(Read("stopped/t.wts"), weights);
}

}  // namespace
