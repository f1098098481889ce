// corvane-mpi on a Kaldi table: each process reads the table's shape, then
// its share of the rows, and the run trains to the bits of the same
// processes on the data file corvane-kaldi-rows makes of the table with its
// sentence file (normalised by corvane-norm, for --norms), with a memory
// budget (--memory) held or streamed as that file is.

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
  // Norms of other values than the rows', so that normalising changes them.
  Write("n.norms", "4\n0.5\n-1\n0.25\n2\n1.5\n3\n0\n0.75\n");
  ASSERT_EQ(RunSplit(dir_, std::string(NORM_PATH) + " --apply n.norms t.data n.data").status, 0);
  const std::string mpirun = std::string(MPIRUN_PATH) + " --oversubscribe -np 2 " + CORVANE_MPI_PATH + " ";
  const struct {
    const char* Options;
    const char* Arguments;
    const char* Stem;  // of the data file
    const char* FileOptions;
  } cases[] = {{"", "6 2 0.8-0.1-0.5 0 1 2 16", "t", ""},
               {"--shuffle --seed 3 ", "6 2 0.05 0 2 1 9", "t", "--shuffle --seed 3 "},
               {"--norms n.norms ", "6 2 0.8-0.1-0.5 0 1 2 16", "n", ""},
               // The 171 rows take 3484 bytes held with two neighbours: 2K
               // streams them, each process its slices of every buffer.
               {"--memory 2K ", "6 2 0.8-0.1-0.5 0 1 2 16", "t", "--memory 2K "},
               {"--memory 2K --shuffle --seed 3 --norms n.norms ", "6 2 0.05 0 2 1 9", "n",
                "--memory 2K --shuffle --seed 3 "},
               {"--memory 1G --norms n.norms ", "6 2 0.8-0.1-0.5 0 1 2 16", "n", "--memory 1G "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments);
    const std::string stem = c.Stem;
    std::filesystem::remove(dir_ / "k.wts");
    std::filesystem::remove(dir_ / (stem + ".wts"));
    const auto table = RunSplit(
        dir_, mpirun + c.Options + "--kaldi-feats ark:f.ark --alignments ali.txt k " + c.Arguments);
    ASSERT_EQ(table.status, 0) << table.out << table.err;
    const auto file = RunSplit(dir_, mpirun + c.FileOptions + "--sentences s.txt " + stem + " " + c.Arguments);
    ASSERT_EQ(file.status, 0) << file.out << file.err;
    EXPECT_EQ(Read("k.wts"), Read(stem + ".wts"));
    EXPECT_EQ(Read("k.fre"), Read(stem + ".fre"));
  }
}

}  // namespace
