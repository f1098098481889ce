#include "common/output_file.h"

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

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("output_file_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// However far a write gets, the target ends up either whole and new or as
// it was, and no temporary file stays behind. A leftover of a killed run at
// the temporary name is taken over, not added to.
TEST_F(OutputFileTest, TargetIsReplacedWholeOrLeftAsItWas) {
  enum Step { kAbandon, kFinish, kCommit };
  const struct {
    const char* name;
    const char* old;  // null: no target; "/": a directory in its place
    const char* leftover;
    Step step;
    bool committed;
    const char* after;
  } cases[] = {
      {"commit replaces", "old", nullptr, kCommit, true, "new"},
      {"commit creates", nullptr, nullptr, kCommit, true, "new"},
      {"abandoned write", "old", nullptr, kAbandon, false, "old"},
      // Finished but never committed: another file of the same run failed.
      {"finished, not committed", "old", nullptr, kFinish, false, "old"},
      {"leftover of a killed run", "old", "half of an old run, longer than the new text", kCommit, true, "new"},
      {"directory in place of the target", "/", nullptr, kCommit, false, "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path target = dir_ / "run.wts";
    if (c.old && std::string(c.old) == "/") fs::create_directory(target);
    else if (c.old) std::ofstream(target) << c.old;
    if (c.leftover) std::ofstream(OutputFile::TemporaryPathOf(target.string())) << c.leftover;
    {
      OutputFile f;
      ASSERT_TRUE(f.Open(target.string()).ok());
      std::fputs("new", f.stream());
      if (c.step == kFinish) {
        EXPECT_TRUE(f.Finish().ok());
      }
      if (c.step == kCommit) {
        EXPECT_EQ(f.Commit().ok(), c.committed);
      }
    }
    if (std::string(c.after) == "/") {
      EXPECT_TRUE(fs::is_directory(target));
    } else {
      EXPECT_EQ(ReadAll(target), c.after);
    }
    EXPECT_FALSE(fs::exists(OutputFile::TemporaryPathOf(target.string())));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

TEST_F(OutputFileTest, SecondWriterOfTheSameTargetIsRefusedWhileTheFirstWrites) {
  fs::path target = dir_ / "run.wts";
  OutputFile first;
  ASSERT_TRUE(first.Open(target.string()).ok());
  std::fputs("first", first.stream());
  OutputFile second;
  EXPECT_FALSE(second.Open(target.string()).ok());
  ASSERT_TRUE(first.Commit().ok());
  EXPECT_EQ(ReadAll(target), "first");
  // Once the first is done, the name is free again.
  ASSERT_TRUE(second.Open(target.string()).ok());
  std::fputs("second", second.stream());
  ASSERT_TRUE(second.Commit().ok());
  EXPECT_EQ(ReadAll(target), "second");
}

// Finished but never committed (another file of the same run failed): the
// target keeps its old content and the temporary file goes.
TEST_F(OutputFileTest, FinishedButUncommittedKeepsTheOldFile) {
  fs::path target = dir_ / "run.wts";
  std::ofstream(target) << "old";
  {
    OutputFile f;
    ASSERT_TRUE(f.Open(target.string()).ok());
    std::fputs("new", f.stream());
    ASSERT_TRUE(f.Finish().ok());
  }
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(OutputFileTest, DirectoryInPlaceOfTheTargetFailsTheCommit) {
  fs::path target = dir_ / "run.fre";
  fs::create_directory(target);
  {
    OutputFile f;
    ASSERT_TRUE(f.Open(target.string()).ok());
    std::fputs("new", f.stream());
    EXPECT_FALSE(f.Commit().ok());
  }
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(OutputFileTest, MissingFolderFailsToOpen) {
  OutputFile f;
  EXPECT_FALSE(f.Open((dir_ / "no" / "such" / "x.fre").string()).ok());
  EXPECT_FALSE(f.Commit().ok());
}

}  // namespace
