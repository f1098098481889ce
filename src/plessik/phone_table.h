#pragma once
// The phone list: the output classes in the order of the list file, each
// with its number of states (1 or 3). States of all phones are numbered one
// after another, so a phone's first state index is the sum of the state
// counts of the phones before it.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/notes.h"
#include "common/status.h"

inline constexpr int kMaxPhones = 4096;
// corvane reads class numbers 1 to 4096: every row written must stay within.
inline constexpr int kMaxClassNumber = 4096;
// A name and its terminating zero byte.
inline constexpr int kPhoneNameSize = 16;
inline constexpr int kMaxPhoneNameLength = kPhoneNameSize - 1;

struct PhoneTable {
  // Zero-filled behind each name.
  std::array<std::array<char, kPhoneNameSize>, kMaxPhones> Names{};
  // 1 or 3 are meaningful; any other count of at least 1 is kept as read,
  // and such a phone gets no per-frame rows.
  std::array<std::int32_t, kMaxPhones> StateCounts{};
  std::int32_t Count = 0;
};

// Loads the list at `path`: tokens separated by blanks or line breaks, each
// a name optionally followed by '_' and its state count (a count other than
// 1 or 3 is noted and kept). `names` receives the number of names in the
// list, of which the first kMaxPhones are stored (a larger count tells the
// caller the list does not fit). Refuses a list that cannot be opened
// (kCannotOpen, the system's words as its Cause), a directory, device or
// FIFO (kNotRegular), one that cannot be read (kReadError), a name
// longer than the table holds (kBadFormat, naming the offending token: a
// table with a cut name would number classes wrong), and a state count
// below 1 (kBadFormat, naming the file and the entry: "b_0", "b_-1", "b_").
Status LoadPhoneTable(const std::string& path, PhoneTable& table, int& names, Notes& notes);

// The highest class number a row can carry with this table: the last state
// of a three-state phone is its first state index + 3, and averaged rows
// carry the phone's position.
std::int64_t HighestClassNumber(const PhoneTable& table);

// Index of the first entry called `name` (case-sensitive), or -1. On a match
// *first_state receives the sum of the state counts of the entries before it.
int FindPhone(const PhoneTable& table, const char* name, std::int64_t* first_state);

// The name of every class the rows can carry, class 1 first. Per frame the
// states are numbered one after another: a one-state phone is its name
// ("aa"), a phone of n states gives "aa[1]" to "aa[n]". Averaged rows carry
// the phone's position in the list, so there each phone is its name alone.
std::vector<std::string> ClassNames(const PhoneTable& table, bool averaged);

// How many names ClassNames gives, counted without making them (a phone may
// claim billions of states).
std::int64_t ClassNameCount(const PhoneTable& table, bool averaged);
