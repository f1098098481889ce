// corvane-mpi stopped right after the checkpoint of an epoch, as a killed
// job would stop, then started again: every process resumes from the one
// checkpoint process 0 wrote, and the job ends with the files of a job that
// was never stopped, byte for byte.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/run_program.h"

namespace {

using testsupport::RunSplit;
using testsupport::TempDirTest;

std::string MpiRun(int processes) {
  return std::string(MPIRUN_PATH) + " --oversubscribe -np " + std::to_string(processes) + " " + CORVANE_MPI_PATH;
}

// 181 rows of 4 features in 3 classes: bunches of 16 leave an uneven last
// bunch and uneven slices.
std::string MakeData() {
  std::uint32_t state = 777;
  std::ostringstream out;
  for (int r = 0; r < 181; ++r) {
    const int c = 1 + r % 3;
    for (int f = 0; f < 4; ++f) {
      state = state * 1103515245u + 12345u;
      out << static_cast<float>((state >> 8) & 0xFFFF) / 65536.0f + 0.4f * c * (f % 2 ? 1 : -1) << ",";
    }
    out << c << "\n";
  }
  return out.str();
}

class MpiCheckpointTest : public TempDirTest {
 protected:
  std::filesystem::path Folder(const std::string& name) {
    std::filesystem::create_directories(dir_ / name);
    Write(name + "/t.data", data_);
    return dir_ / name;
  }
  std::string data_ = MakeData();
};

TEST_F(MpiCheckpointTest, ResumedJobEndsWithTheFilesOfAnUninterruptedOne) {
  const struct {
    const char* name;
    const char* args;
    int stop;
  } cases[] = {
      {"fixed schedule", "t 6 3 0.05 0 0 1 16", 1},
      {"fixed schedule, momentum, later epoch", "--momentum 0.5 t 6 3 0.05 0 0 1 16", 2},
      {"cross-validation", "t 6 3 0.8-0.5-0.5 0 1 1 16", 2},
      {"shuffled, each process its own order", "--shuffle --seed 4 t 6 3 0.05 0 0 1 16", 2},
      {"cosine, validated", "--schedule cosine --train-fraction 0.8 t 6 3 0.05 0 1 1 16", 2},
      {"AdamW, its moments and steps", "--optimizer adamw --weight-decay 0.1 t 6 3 0.01 0 0 1 16", 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto whole_dir = Folder("whole" + std::to_string(n));
    const auto whole = RunSplit(whole_dir, MpiRun(2) + " " + c.args);
    ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
    const auto dir = Folder("stopped" + std::to_string(n++));
    const auto stopped = RunSplit(dir, "CORVANE_TEST_STOP_AFTER_EPOCH=" + std::to_string(c.stop) + " " + MpiRun(2) +
                                           " " + c.args + " 2>/dev/null; exit $?");
    EXPECT_NE(stopped.status, 0);
    ASSERT_TRUE(std::filesystem::exists(dir / "t.ckpt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "t.wts"));
    const auto resumed = RunSplit(dir, MpiRun(2) + " " + c.args);
    ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
    EXPECT_NE(resumed.out.find("Resuming from t.ckpt after epoch " + std::to_string(c.stop) + "\n"),
              std::string::npos)
        << resumed.out;
    EXPECT_EQ(Read(dir.filename().string() + "/t.wts"), Read(whole_dir.filename().string() + "/t.wts"));
    EXPECT_EQ(Read(dir.filename().string() + "/t.fre"), Read(whole_dir.filename().string() + "/t.fre"));
    EXPECT_FALSE(std::filesystem::exists(dir / "t.ckpt"));
  }
}

// A checkpoint of a job on another number of processes trains other sums:
// every process refuses it, process 0 says so once, and it stays.
TEST_F(MpiCheckpointTest, RefusesTheCheckpointOfAnotherProcessCount) {
  const std::string args = "t 6 3 0.05 0 0 1 16";
  const auto dir = Folder("job");
  ASSERT_NE(RunSplit(dir, "CORVANE_TEST_STOP_AFTER_EPOCH=1 " + std::string(CORVANE_PATH) + " " + args +
                              " 2>/dev/null; exit $?")
                .status,
            0);
  const std::string kept = Read("job/t.ckpt");
  const auto refused = RunSplit(dir, MpiRun(2) + " " + args);
  EXPECT_EQ(refused.status, 1) << refused.err;
  const std::string line =
      "t.ckpt does not belong to this run: it belongs to a run on 1 process(es), this one runs on 2; --restart "
      "discards it and trains from the start\n";
  EXPECT_NE(refused.out.find(line), std::string::npos) << refused.out;
  EXPECT_EQ(refused.out.find(line), refused.out.rfind(line));
  EXPECT_EQ(Read("job/t.ckpt"), kept);
  EXPECT_FALSE(std::filesystem::exists(dir / "t.wts"));
}

// Each process in a folder of its own, with its own copies: they resume
// from copies of one checkpoint, and a copy that only rank 1 finds damaged
// is reported by process 0 with rank 1's name.
TEST_F(MpiCheckpointTest, CopiesResumeAndADamagedOneNamesItsRank) {
  const std::string args = "t 6 3 0.05 0 0 1 16";
  const auto whole = Folder("whole");
  ASSERT_EQ(RunSplit(whole, MpiRun(2) + " " + args).status, 0);
  const auto a = Folder("a"), b = Folder("b");
  ASSERT_NE(RunSplit(a, "CORVANE_TEST_STOP_AFTER_EPOCH=1 " + MpiRun(2) + " " + args + " 2>/dev/null; exit $?").status,
            0);
  const std::string checkpoint = Read("a/t.ckpt");
  const std::string both = std::string(MPIRUN_PATH) + " --oversubscribe -np 1 --wdir " + a.string() + " " +
                           CORVANE_MPI_PATH + " " + args + " : -np 1 --wdir " + b.string() + " " + CORVANE_MPI_PATH +
                           " " + args;
  std::string damaged = checkpoint;
  damaged[damaged.size() / 2] ^= 0x10;
  Write("b/t.ckpt", damaged);
  const auto refused = RunSplit(dir_, both);
  EXPECT_EQ(refused.status, 1);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_NE(refused.out.find(std::string("rank 1 on ") + host + ": t.ckpt is damaged or cut short: its check sum "
                                                                 "fails; --restart discards it"),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(Read("a/t.ckpt"), checkpoint);

  Write("b/t.ckpt", checkpoint);
  const auto resumed = RunSplit(dir_, both);
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_NE(resumed.out.find("Resuming from t.ckpt after epoch 1\n"), std::string::npos) << resumed.out;
  EXPECT_EQ(Read("a/t.wts"), Read("whole/t.wts"));
}

}  // namespace
