#include "plessik/phone_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/plessik/fixtures.h"

namespace {

struct LoadResult {
  Status Read;
  int Result;  // the names the list holds
  std::string Stdout;
  std::unique_ptr<PhoneTable> Table;
};

LoadResult Load(const std::string& list_text) {
  TempDir dir;
  WriteFile(dir / "phones", list_text);
  LoadResult r{{}, 0, "", std::make_unique<PhoneTable>()};
  Notes notes;
  r.Read = LoadPhoneTable(dir / "phones", *r.Table, r.Result, notes);
  r.Stdout = JoinedNotes(notes);
  return r;
}

struct PhoneCase {
  const char* Name;
  const char* ListText;
  int Expected;
  std::vector<std::string> Names;
  std::vector<int> StateCounts;
  std::vector<int> FirstStates;
  const char* Stdout;
};

const PhoneCase kPhoneCases[] = {
    {"one per line", "sil\na_3\nb_3\nc\n", 4, {"sil", "a", "b", "c"}, {1, 3, 3, 1}, {0, 1, 4, 7}, ""},
    {"all on one line", "sil a_3 b_3 c", 4, {"sil", "a", "b", "c"}, {1, 3, 3, 1}, {0, 1, 4, 7}, ""},
    {"tabs and CRLF", "sil\r\n\ta_3\r\n", 2, {"sil", "a"}, {1, 3}, {0, 1}, ""},
    {"count 2 is kept with a message", "aa_2 x", 2, {"aa", "x"}, {2, 1}, {0, 2},
     "ERROR: The number of states must be 1 or 3!!!"},
    {"count 4 is kept with a message", "a_4 z", 2, {"a", "z"}, {4, 1}, {0, 4},
     "ERROR: The number of states must be 1 or 3!!!"},
    {"empty name", "_3 z", 2, {"", "z"}, {3, 1}, {0, 3}, ""},
    {"token longer than 19 characters", "ab_000000000000000000000003 z", 2, {"ab", "z"}, {3, 1}, {0, 3}, ""},
    {"name of 15 characters", "abcdefghijklmno_3", 1, {"abcdefghijklmno"}, {3}, {0}, ""},
    {"empty list", "", 0, {}, {}, {}, ""},
    {"blank list", " \n\n\t", 0, {}, {}, {}, ""},
};

TEST(LoadPhoneTable, LoadsNamesCountsAndFirstStates) {
  for (const PhoneCase& c : kPhoneCases) {
    SCOPED_TRACE(c.Name);
    LoadResult r = Load(c.ListText);
    EXPECT_TRUE(r.Read.ok()) << r.Read.Reason;
    EXPECT_EQ(r.Result, c.Expected);
    EXPECT_EQ(r.Table->Count, c.Expected);
    EXPECT_EQ(r.Stdout, c.Stdout);
    for (std::size_t i = 0; i < c.Names.size() && static_cast<int>(i) < r.Table->Count; ++i) {
      EXPECT_STREQ(r.Table->Names[i].data(), c.Names[i].c_str()) << i;
      EXPECT_EQ(r.Table->StateCounts[i], c.StateCounts[i]) << i;
      std::int64_t first = -1;
      EXPECT_EQ(FindPhone(*r.Table, c.Names[i].c_str(), &first), static_cast<int>(i));
      EXPECT_EQ(first, c.FirstStates[i]) << i;
    }
  }
}

// States are numbered from the counts before each phone, so a count below 1
// would give the phones after it class numbers of 0 or below.
TEST(LoadPhoneTable, RefusesAStateCountBelowOneNamingTheEntry) {
  const struct {
    const char* ListText;
    const char* Reason;  // after "Phone list <path>: "
  } cases[] = {
      {"sil b_0 c", "entry 2 (b_0) has 0 states; a phone needs at least 1"},
      {"b_-1", "entry 1 (b_-1) has -1 states; a phone needs at least 1"},
      {"sil a_3 b_", "entry 3 (b_) has 0 states; a phone needs at least 1"},
      // The count is read after the first underscore, as atoi reads it.
      {"a_b_3", "entry 1 (a_b_3) has 0 states; a phone needs at least 1"},
      {"x_-2147483648 y", "entry 1 (x_-2147483648) has -2147483648 states; a phone needs at least 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ListText);
    TempDir dir;
    WriteFile(dir / "phones", c.ListText);
    auto table = std::make_unique<PhoneTable>();
    int names = 0;
    Notes notes;
    const Status read = LoadPhoneTable(dir / "phones", *table, names, notes);
    EXPECT_EQ(read.Code, StatusCode::kBadFormat);
    EXPECT_EQ(read.Reason, "Phone list " + (dir / "phones") + ": " + c.Reason);
    EXPECT_EQ(JoinedNotes(notes), "");
  }
}

// The fixed name width would otherwise cut the name and make it a different
// (or a duplicate) class without anyone noticing.
TEST(LoadPhoneTable, RefusesANameLongerThanTheTableHolds) {
  LoadResult r = Load("sil\n\nx abcdefghijklmnop_3 c");
  EXPECT_EQ(r.Read.Code, StatusCode::kBadFormat);
  // The list's name is the test's folder: the place and the token follow it.
  const std::string place = ", line 3, entry 3: phone name too long (at most 15 characters): abcdefghijklmnop_3";
  EXPECT_EQ(r.Read.Reason.rfind("Phone list ", 0), 0u) << r.Read.Reason;
  EXPECT_EQ(r.Read.Reason.substr(r.Read.Reason.find("/phones") + 7), place);
  EXPECT_EQ(r.Stdout, "");
}

// Names beyond the table are counted so that the caller can refuse the list
// naming their number; they are not stored, nor checked.
TEST(LoadPhoneTable, CountsNamesBeyondTheTable) {
  std::string list = PhoneNames(5000, "");
  list += "a_name_far_too_long_for_the_table\n";
  LoadResult r = Load(list);
  EXPECT_TRUE(r.Read.ok()) << r.Read.Reason;
  EXPECT_EQ(r.Result, 5001);
  EXPECT_EQ(r.Table->Count, 4096);
  EXPECT_EQ(r.Stdout, "");
  std::int64_t first = -1;
  EXPECT_EQ(FindPhone(*r.Table, "p4095", &first), 4095);
  EXPECT_EQ(first, 4095);
  EXPECT_EQ(FindPhone(*r.Table, "p4096", &first), -1);
}

TEST(HighestClassNumber, CountsTheStatesOfEveryPhoneBeforeTheLast) {
  const struct {
    const char* Name;
    std::string List;
    std::int64_t Highest;
  } cases[] = {
      {"one-state phones: their positions", "a b c", 3},
      {"three-state phones take three each", "sil a_3 b_3 c", 8},
      {"a last three-state phone", "a b_3", 4},
      // A phone with another count writes no per-frame rows, but shifts the
      // numbers of every later phone.
      {"count 2 shifts the phones after it", "a_2 b_3", 5},
      {"count 2 as the last phone", "a b_2", 2},
      {"4096 one-state phones", PhoneNames(4096, ""), 4096},
      {"1366 three-state phones", PhoneNames(1366, "_3"), 4098},
      {"1365 three-state phones and one more", PhoneNames(1365, "_3") + "x", 4096},
  };
  for (const auto& c : cases) {
    LoadResult r = Load(c.List);
    EXPECT_EQ(HighestClassNumber(*r.Table), c.Highest) << c.Name;
  }
}

// Class k of the class file is the state the rows number k; averaged rows
// number phones.
TEST(ClassNames, NameEveryStateOrEveryPhone) {
  const struct {
    const char* Name;
    const char* List;
    bool Averaged;
    std::vector<std::string> Names;
  } cases[] = {
      {"one-state phones", "sil a b", false, {"sil", "a", "b"}},
      {"three-state phones", "sil a_3 b_3 c", false,
       {"sil", "a[1]", "a[2]", "a[3]", "b[1]", "b[2]", "b[3]", "c"}},
      {"averaged: phones alone", "sil a_3 b_3 c", true, {"sil", "a", "b", "c"}},
      // Its numbers are taken although it writes no rows per frame.
      {"a count of 2", "a_2 b", false, {"a[1]", "a[2]", "b"}},
  };
  for (const auto& c : cases) {
    const LoadResult r = Load(c.List);
    EXPECT_EQ(ClassNames(*r.Table, c.Averaged), c.Names) << c.Name;
  }
}

TEST(FindPhone, FirstOfTwoEqualNamesWinsAndMatchesAreExact) {
  LoadResult r = Load("x y_3 x_3 abcdefghijklmno");
  ASSERT_EQ(r.Result, 4);
  struct {
    const char* Name;
    int Index;
    std::int64_t FirstState;
  } cases[] = {
      {"x", 0, 0}, {"y", 1, 1}, {"abcdefghijklmno", 3, 7}, {"X", -1, -1}, {"abcdefghijklmnop", -1, -1}, {"", -1, -1},
  };
  for (const auto& c : cases) {
    std::int64_t first = -1;
    EXPECT_EQ(FindPhone(*r.Table, c.Name, &first), c.Index) << c.Name;
    EXPECT_EQ(first, c.FirstState) << c.Name;
  }
}

}  // namespace
