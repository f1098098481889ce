#include "plessik/phone_table.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "common/cnum.h"
#include "common/printed.h"
#include "datafile/token_reader.h"

namespace {

// Splits "name_count" and stores it as the next entry. Refuses a name that
// does not fit the table's fixed name width.
Status StorePhoneToken(const std::string& path, const TokenReader& reader, PhoneTable& table, Notes& notes) {
  const std::string& token = reader.Token;
  std::size_t underscore = token.find('_');
  std::size_t name_length = underscore == std::string::npos ? token.size() : underscore;
  if (name_length > static_cast<std::size_t>(kMaxPhoneNameLength)) {
    return Refuse(StatusCode::kBadFormat,
                  Printed("Phone list %s, line %lld, entry %d: phone name too long (at most %d characters): %s",
                          path.c_str(), static_cast<long long>(reader.TokenLine), table.Count + 1,
                          kMaxPhoneNameLength, token.c_str()));
  }
  std::int32_t states = 1;
  if (underscore != std::string::npos) {
    states = CAtoi(token.c_str() + underscore + 1);
    // States are numbered from the counts before each phone: a count below
    // 1 would give the phones after it class numbers of 0 or below.
    if (states < 1) {
      return Refuse(StatusCode::kBadFormat,
                    Printed("Phone list %s: entry %d (%s) has %d states; a phone needs at least 1", path.c_str(),
                            table.Count + 1, token.c_str(), states));
    }
    // No line end after this one: the next message continues its line.
    if (states != 1 && states != 3) AddNote(notes, "ERROR: The number of states must be 1 or 3!!!");
  }
  auto& name = table.Names[table.Count];
  name.fill('\0');
  std::memcpy(name.data(), token.data(), name_length);
  table.StateCounts[table.Count] = states;
  ++table.Count;
  return {};
}

}  // namespace

Status LoadPhoneTable(const std::string& path, PhoneTable& table, int& names, Notes& notes) {
  table.Count = 0;
  names = 0;
  TokenReader reader;
  Status opened = OpenTokens(path, reader);
  if (opened.Code == StatusCode::kCannotOpen) {
    Status refused = Refuse(StatusCode::kCannotOpen, Printed("Cannot open phone file %s", path.c_str()));
    refused.Cause = std::move(opened.Reason);
    return refused;
  }
  if (!opened.ok()) return opened;
  while (table.Count < kMaxPhones && ReadToken(reader)) {
    if (Status stored = StorePhoneToken(path, reader, table, notes); !stored.ok()) return stored;
  }
  // Names beyond the table are counted, not stored, so that the caller can
  // say how many there are.
  names = table.Count;
  while (names < INT_MAX && ReadToken(reader)) ++names;
  return reader.File.failure();
}

std::int64_t HighestClassNumber(const PhoneTable& table) {
  std::int64_t highest = table.Count;
  std::int64_t first_state = 0;
  for (int i = 0; i < table.Count; ++i) {
    const std::int32_t states = table.StateCounts[i];
    if (states == 1 || states == 3) highest = std::max(highest, first_state + states);
    first_state += states;
  }
  return highest;
}

int FindPhone(const PhoneTable& table, const char* name, std::int64_t* first_state) {
  std::int64_t states = 0;
  for (int i = 0; i < table.Count; ++i) {
    if (std::strcmp(table.Names[i].data(), name) == 0) {
      *first_state = states;
      return i;
    }
    states += table.StateCounts[i];
  }
  return -1;
}

std::vector<std::string> ClassNames(const PhoneTable& table, bool averaged) {
  std::vector<std::string> names;
  for (int i = 0; i < table.Count; ++i) {
    const std::string name = table.Names[i].data();
    const std::int32_t states = averaged ? 1 : table.StateCounts[i];
    if (states == 1) {
      names.push_back(name);
      continue;
    }
    for (std::int32_t s = 1; s <= states; ++s) names.push_back(name + "[" + std::to_string(s) + "]");
  }
  return names;
}

std::int64_t ClassNameCount(const PhoneTable& table, bool averaged) {
  if (averaged) return table.Count;
  std::int64_t count = 0;
  for (int i = 0; i < table.Count; ++i) count += table.StateCounts[i];
  return count;
}
