#include "datafile/row_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Printf6(float value) {
  char text[128];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return text;
}

std::string Labelled(const std::vector<float>& values, std::int64_t class_number) {
  std::string text(RowTextChars(static_cast<std::int64_t>(values.size())), '\0');
  char* end = FormatLabelledRow(text.data(), values.data(), static_cast<std::int64_t>(values.size()), class_number);
  text.resize(static_cast<std::size_t>(end - text.data()));
  return text;
}

std::string Unlabelled(const std::vector<float>& values) {
  std::string text(RowTextChars(static_cast<std::int64_t>(values.size())), '\0');
  char* end = FormatUnlabelledRow(text.data(), values.data(), static_cast<std::int64_t>(values.size()));
  text.resize(static_cast<std::size_t>(end - text.data()));
  return text;
}

// The rows the loader reads: a comma behind every value of a labelled row,
// none behind the last of an unlabelled one; the longest value ("%f" of the
// largest float) fits the room RowTextChars makes.
TEST(RowText, LabelledAndUnlabelledRows) {
  const std::vector<float> wide = {-3.4028235e38f, 1e-7f, -0.0f};
  const std::string wide_text = Printf6(wide[0]) + "," + Printf6(wide[1]) + "," + Printf6(wide[2]);
  const struct {
    const char* Name;
    std::vector<float> Values;
    std::int64_t Class;  // 0: unlabelled
    std::string Expected;
  } cases[] = {
      {"labelled", {1.5f, -2.0f}, 13, "1.500000,-2.000000,13\n"},
      {"one value, class 4096", {0.25f}, 4096, "0.250000,4096\n"},
      {"unlabelled", {1.5f, -2.0f}, 0, "1.500000,-2.000000\n"},
      {"unlabelled, one value", {7.0f}, 0, "7.000000\n"},
      {"widest values, labelled", wide, 1, wide_text + ",1\n"},
      {"widest values, unlabelled", wide, 0, wide_text + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Class == 0 ? Unlabelled(c.Values) : Labelled(c.Values, c.Class), c.Expected);
  }
}

// Through a writer, a row longer than its room comes out in pieces, the same
// bytes as the row formatted in one go; so do the rows around it.
TEST(RowText, RowsLongerThanTheWritersRoomComeOutWhole) {
  std::vector<float> values(5000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = -1.0e30f / static_cast<float>(i + 1);
  const std::vector<float> short_row = {1.0f, 2.0f};
  FILE* file = std::tmpfile();
  {
    BlockWriter out(file, "rows", 4096);
    WriteLabelledRow(out, short_row.data(), 2, 1);
    WriteLabelledRow(out, values.data(), static_cast<std::int64_t>(values.size()), 2);
    WriteValues(out, values.data(), static_cast<std::int64_t>(values.size()), ' ');
    WriteRowEnd(out, 3);
    ASSERT_TRUE(out.Flush().ok());
  }
  std::string written;
  std::rewind(file);
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) written.append(chunk, got);
  std::fclose(file);
  std::string spaced;
  for (float v : values) spaced += Printf6(v) + " ";
  EXPECT_EQ(written, Labelled(short_row, 1) + Labelled(values, 2) + spaced + "3\n");
}

}  // namespace
