// corvane-mpi on a Kaldi table: each process reads the table and keeps its
// share, and the run trains to the bits of the same processes on the data
// file corvane-kaldi-rows makes of the table with its sentence file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/kaldi_tables.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::Matrix;
using testsupport::RunSplit;
using testsupport::TempDirTest;

class MpiTableTest : public TempDirTest {};

TEST_F(MpiTableTest, TrainsAsTheDataFileMadeOfTheTable) {
  std::vector<KaldiMatrix> matrices;
  std::string alignments;
  const int lengths[] = {31, 1, 44, 26, 57, 12};
  for (int u = 0; u < 6; ++u) {
    std::vector<float> values;
    alignments += "utt" + std::to_string(u);
    for (int t = 0; t < lengths[u]; ++t) {
      for (int f = 0; f < 4; ++f) values.push_back(static_cast<float>((t * 5 + f * 11 + u * 3) % 29 - 14) / 4);
      alignments += " " + std::to_string((t / 3 + u) % 3);
    }
    alignments += "\n";
    matrices.push_back(Matrix("utt" + std::to_string(u), lengths[u], values));
  }
  testsupport::WriteKaldiTable("ark:" + Path("f.ark"), matrices);
  Write("ali.txt", alignments);
  ASSERT_EQ(RunSplit(dir_, std::string(KALDI_ROWS_PATH) + " --sentences s.txt ark:f.ark ali.txt t.data").status, 0);
  const std::string mpirun = std::string(MPIRUN_PATH) + " --oversubscribe -np 2 " + CORVANE_MPI_PATH + " ";
  const struct {
    const char* Options;
    const char* Arguments;
  } cases[] = {{"", "6 2 0.8-0.1-0.5 0 1 2 16"}, {"--shuffle --seed 3 ", "6 2 0.05 0 2 1 9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments);
    std::filesystem::remove(dir_ / "k.wts");
    std::filesystem::remove(dir_ / "t.wts");
    const auto table = RunSplit(
        dir_, mpirun + c.Options + "--kaldi-feats ark:f.ark --alignments ali.txt k " + c.Arguments);
    ASSERT_EQ(table.status, 0) << table.out << table.err;
    const auto file = RunSplit(dir_, mpirun + c.Options + "--sentences s.txt t " + c.Arguments);
    ASSERT_EQ(file.status, 0) << file.out << file.err;
    EXPECT_EQ(Read("k.wts"), Read("t.wts"));
    EXPECT_EQ(Read("k.fre"), Read("t.fre"));
  }
}

}  // namespace
