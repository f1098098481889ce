#include "apply/htk_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::TempDirTest;

class HtkListTest : public TempDirTest {};

TEST_F(HtkListTest, PathsWithoutTrailingBlanksAndEmptyLines) {
  Write("l", "a/x.mfc \r\n\nb/y.mfc\t\n\nz.mfc");
  std::vector<std::string> paths;
  const Status read = ReadHtkList(Path("l"), paths);
  ASSERT_TRUE(read.ok()) << read.Reason;
  EXPECT_EQ(paths, (std::vector<std::string>{"a/x.mfc", "b/y.mfc", "z.mfc"}));
}

// Each refusal is the one line corvane-apply prints; two files of one base
// name would write the same output file, the second over the first.
TEST_F(HtkListTest, RefusesWhatNamesNoFileOrTwoOutputsOfOneName) {
  const struct {
    const char* text;
    StatusCode code;
    std::string reason;
  } cases[] = {
      {"", StatusCode::kNoRows, "The list " + Path("l") + " names no file"},
      {" \n\r\n", StatusCode::kNoRows, "The list " + Path("l") + " names no file"},
      {"a/x.mfc\nb.mfc\nc/x.mfc\n", StatusCode::kBadFormat,
       "List " + Path("l") + " names a second file called x.mfc at line 3: both would write the same output"},
  };
  for (const auto& c : cases) {
    Write("l", c.text);
    std::vector<std::string> paths;
    const Status read = ReadHtkList(Path("l"), paths);
    EXPECT_EQ(read.Code, c.code) << c.text;
    EXPECT_EQ(read.Reason, c.reason);
  }
}

TEST_F(HtkListTest, RefusesAMissingListAndAFolder) {
  std::filesystem::create_directory(Path("dir"));
  std::vector<std::string> paths;
  const Status missing = ReadHtkList(Path("none"), paths);
  EXPECT_EQ(missing.Code, StatusCode::kCannotOpen);
  EXPECT_EQ(missing.Reason, "Cannot open the list " + Path("none") + ": No such file or directory");
  const Status folder = ReadHtkList(Path("dir"), paths);
  EXPECT_EQ(folder.Code, StatusCode::kNotRegular);
  EXPECT_EQ(folder.Reason, "Cannot read " + Path("dir") + ": it is a directory, not a regular file!");
  EXPECT_TRUE(paths.empty());
}

}  // namespace
