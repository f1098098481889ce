#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("atomic_file_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AtomicFileTest, CommitReplacesTheTargetAndLeavesNoTemporary) {
  fs::path target = dir_ / "run.wts";
  std::ofstream(target) << "old";
  {
    AtomicFile f;
    ASSERT_TRUE(f.Open(target.string()));
    std::fputs("new", f.stream());
    ASSERT_TRUE(f.Commit());
  }
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, AbandonedWriteKeepsTheOldFile) {
  fs::path target = dir_ / "run.fre";
  std::ofstream(target) << "old";
  {
    AtomicFile f;
    ASSERT_TRUE(f.Open(target.string()));
    std::fputs("half", f.stream());
  }
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, MissingFolderFailsToOpen) {
  AtomicFile f;
  EXPECT_FALSE(f.Open((dir_ / "no" / "such" / "x.fre").string()));
  EXPECT_FALSE(f.Commit());
}

}  // namespace
