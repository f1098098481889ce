#include "apply/htk_list.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "common/blank.h"
#include "common/input_file.h"
#include "common/printed.h"
#include "datafile/line_reader.h"

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string UtteranceId(const std::string& path) { return std::filesystem::path(path).stem().string(); }

Status ReadHtkList(const std::string& list, std::vector<std::string>& paths) {
  const FileKind kind = CheckInputFile(list);
  if (kind != FileKind::kRegular && kind != FileKind::kMissing) {
    return Refuse(StatusCode::kNotRegular, NotRegularMessage(list, kind));
  }
  LineReader reader;
  if (Status opened = reader.Open(list); !opened.ok()) {
    return Refuse(StatusCode::kCannotOpen, Printed("Cannot open the list %s: %s", list.c_str(), std::strerror(errno)));
  }
  std::set<std::string> names;
  const char* text = nullptr;
  std::size_t length = 0;
  while (reader.Next(text, length)) {
    std::string line(text, length);
    while (!line.empty() && IsBlank(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.empty()) continue;
    if (!names.insert(BaseName(line)).second) {
      return Refuse(StatusCode::kBadFormat,
                    Printed("List %s names a second file called %s at line %ld: both would write the same output",
                            list.c_str(), BaseName(line).c_str(), reader.line_number()));
    }
    paths.push_back(line);
  }
  if (reader.failed()) return reader.status();
  if (paths.empty()) return Refuse(StatusCode::kNoRows, Printed("The list %s names no file", list.c_str()));
  return {};
}
