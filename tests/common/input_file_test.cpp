#include "common/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("input_file_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "folder");
    std::ofstream(dir_ / "plain") << "text\n";
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir_ / "plain", dir_ / "link");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Opening a FIFO must not wait for a writer: the test would hang here if it did.
TEST_F(InputFileTest, OnlyRegularFilesAreOpened) {
  const struct {
    std::string path;
    InputStatus status;
    const char* kind;  // in the message; null for the statuses without one
  } cases[] = {
      {(dir_ / "plain").string(), InputStatus::kRegular, nullptr},
      {(dir_ / "link").string(), InputStatus::kRegular, nullptr},
      {(dir_ / "none").string(), InputStatus::kMissing, nullptr},
      {(dir_ / "folder").string(), InputStatus::kDirectory, "a directory"},
      {(dir_ / "fifo").string(), InputStatus::kFifo, "a FIFO"},
      {"/dev/zero", InputStatus::kDevice, "a device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CheckInputFile(c.path), c.status);
    FileHandle file;
    EXPECT_EQ(OpenInputFile(c.path, file), c.status);
    EXPECT_EQ(file != nullptr, c.status == InputStatus::kRegular);
    if (c.kind) {
      EXPECT_EQ(NotRegularMessage(c.path, c.status),
                "Cannot read " + c.path + ": it is " + c.kind + ", not a regular file!");
    }
  }
}

TEST_F(InputFileTest, AnOpenedFileReadsFromTheStart) {
  FileHandle file;
  ASSERT_EQ(OpenInputFile((dir_ / "plain").string(), file), InputStatus::kRegular);
  char line[16] = {};
  ASSERT_NE(std::fgets(line, sizeof line, file.get()), nullptr);
  EXPECT_STREQ(line, "text\n");
}

}  // namespace
