#include "converter/phone_table.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/cnum.h"
#include "common/console.h"
#include "converter/file_handle.h"
#include "converter/token_reader.h"

namespace {

// Splits "name_count" and stores it as the next entry. False when the name
// does not fit the table's fixed name width.
bool StorePhoneToken(const std::string& token, PhoneTable& table) {
  std::size_t underscore = token.find('_');
  std::size_t nameLength = underscore == std::string::npos ? token.size() : underscore;
  if (nameLength > static_cast<std::size_t>(kMaxPhoneNameLength)) {
    std::printf("Phone name too long (at most %d characters): %s\n", kMaxPhoneNameLength, token.c_str());
    return false;
  }
  std::int32_t states = 1;
  if (underscore != std::string::npos) {
    states = CAtoi(token.c_str() + underscore + 1);
    if (states != 1 && states != 3) std::printf("ERROR: The number of states must be 1 or 3!!!");
  }
  auto& name = table.Names[table.Count];
  name.fill('\0');
  std::memcpy(name.data(), token.data(), nameLength);
  table.StateCounts[table.Count] = states;
  ++table.Count;
  return true;
}

}  // namespace

int LoadPhoneTable(const std::string& path, PhoneTable& table) {
  table.Count = 0;
  FileHandle file;
  const InputStatus status = OpenInputFile(path, file);
  if (status == InputStatus::kMissing) {
    std::printf("Cannot open phone file %s\n!", path.c_str());
    WaitForKey();
    return kPhoneFileUnreadable;
  }
  if (status != InputStatus::kRegular) return kPhoneFileNotRegular;
  TokenReader reader{file.get(), {}};
  while (table.Count < kMaxPhones && ReadToken(reader)) {
    if (!StorePhoneToken(reader.Token, table)) return kPhoneNameTooLong;
  }
  // Names beyond the table are counted, not stored, so that the caller can
  // say how many there are.
  int names = table.Count;
  while (names < INT_MAX && ReadToken(reader)) ++names;
  return names;
}

std::int64_t HighestClassNumber(const PhoneTable& table) {
  std::int64_t highest = table.Count;
  std::int64_t firstState = 0;
  for (int i = 0; i < table.Count; ++i) {
    const std::int32_t states = table.StateCounts[i];
    if (states == 1 || states == 3) highest = std::max(highest, firstState + states);
    firstState += states;
  }
  return highest;
}

int FindPhone(const PhoneTable& table, const char* name, std::int64_t* firstState) {
  std::int64_t states = 0;
  for (int i = 0; i < table.Count; ++i) {
    if (std::strcmp(table.Names[i].data(), name) == 0) {
      *firstState = states;
      return i;
    }
    states += table.StateCounts[i];
  }
  return -1;
}
