#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafile/class_files.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDirTest;

class ClassNamesTest : public TempDirTest {};

// What plessik writes reads back as it was; a hand-made file may have names
// with blanks inside, CRLF line ends and blank lines.
TEST_F(ClassNamesTest, ReadsBackWhatIsWrittenAndHandMadeFiles) {
  const std::vector<std::string> names = {"sil", "aa[1]", "aa[2]", "aa[3]", "b,c"};
  EXPECT_EQ(ClassNamesText(names), "1 sil\n2 aa[1]\n3 aa[2]\n4 aa[3]\n5 b,c\n");
  Write("written", ClassNamesText(names));
  std::vector<std::string> read;
  ASSERT_TRUE(ReadClassNames(Path("written"), read).ok());
  EXPECT_EQ(read, names);
  Write("hand", "\r\n1\tsilence here \r\n\n  2 a\r\n");
  ASSERT_TRUE(ReadClassNames(Path("hand"), read).ok());
  EXPECT_EQ(read, (std::vector<std::string>{"silence here", "a"}));
}

TEST_F(ClassNamesTest, RefusesNumbersOutOfOrderAndLinesWithoutNames) {
  const struct {
    const char* Text;
    StatusCode Code;
    int Line;  // 0: no line in the reason
  } cases[] = {
      {"2 a\n", StatusCode::kBadFormat, 1},
      {"1 a\n1 b\n", StatusCode::kBadFormat, 2},
      {"1 a\n02 b\n", StatusCode::kBadFormat, 2},
      {"1 a\n2\n", StatusCode::kBadFormat, 2},
      {"1a\n", StatusCode::kBadFormat, 1},
      {"sil\n", StatusCode::kBadFormat, 1},
      {"\n \n", StatusCode::kNoRows, 0},
  };
  for (const auto& c : cases) {
    Write("c", c.Text);
    std::vector<std::string> names;
    const Status status = ReadClassNames(Path("c"), names);
    EXPECT_EQ(status.Code, c.Code) << c.Text;
    if (c.Line > 0) {
      EXPECT_NE(status.Reason.find(", line " + std::to_string(c.Line) + ":"), std::string::npos) << status.Reason;
    }
  }
}

}  // namespace
