#include "converter/phone_table.h"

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
  FileHandle file = OpenFile(path, "rb");
  if (!file) {
    std::printf("Cannot open phone file %s\n!", path.c_str());
    WaitForKey();
    return kPhoneFileUnreadable;
  }
  TokenReader reader{file.get(), {}};
  while (table.Count < kMaxPhones && ReadToken(reader)) {
    if (!StorePhoneToken(reader.Token, table)) return kPhoneNameTooLong;
  }
  return table.Count;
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
