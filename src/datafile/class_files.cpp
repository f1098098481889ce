#include "datafile/class_files.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "common/output_file.h"
#include "common/cnum.h"
#include "common/input_file.h"
#include "common/printed.h"
#include "datafile/line_reader.h"
#include "datafile/token_reader.h"
#include "common/blank.h"

Status ReadGuessedLabels(const std::string& path, std::int32_t rows, AlignedBuffer<std::int32_t>& labels,
                             bool& found) {
  labels = {};
  TokenReader reader;
  const Status opened = OpenTokens(path, reader);
  // A file that cannot be opened is no guesses file: the run goes on
  // without one, as it always has.
  found = opened.ok();
  if (opened.Code == StatusCode::kCannotOpen) return {};
  if (!found) return opened;
  labels = AlignedBuffer<std::int32_t>::Allocate(static_cast<std::size_t>(rows));
  if (!labels && rows > 0) return Refuse(StatusCode::kNoMemory, "Not enough memory for the guessed labels");
  for (std::int32_t i = 0; i < rows; ++i) {
    // A missing token reads as an empty one: atoi gives 0, the entry -1.
    if (!ReadToken(reader)) reader.Token.clear();
    labels[i] = static_cast<std::int32_t>(
        std::max<std::int64_t>(std::int64_t{CAtoi(reader.Token.c_str())} - 1, INT32_MIN));
  }
  return reader.File.failure();
}

Status StageClassFrequencies(OutputFile& file, const std::string& path, std::int32_t classes,
                             const std::int32_t* counts) {
  if (Status opened = file.Open(path); !opened.ok()) return opened;
  std::fprintf(file.stream(), "%i\n", classes);
  std::int32_t sum = 0;
  for (std::int32_t c = 0; c < classes; ++c) {
    std::fprintf(file.stream(), "%i\n", counts[c]);
    sum += counts[c];
  }
  std::fprintf(file.stream(), "%i\n", sum);
  return file.Finish();
}

Status WriteClassFrequencies(const std::string& path, std::int32_t classes, const std::int32_t* counts) {
  OutputFile file;
  if (Status staged = StageClassFrequencies(file, path, classes, counts); !staged.ok()) return staged;
  return file.Commit();
}

std::string ClassNamesText(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t k = 0; k < names.size(); ++k) text += std::to_string(k + 1) + " " + names[k] + "\n";
  return text;
}

Status ReadClassNames(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  const FileKind kind = CheckInputFile(path);
  if (kind != FileKind::kRegular && kind != FileKind::kMissing) {
    return Refuse(StatusCode::kNotRegular, NotRegularMessage(path, kind));
  }
  LineReader reader;
  if (Status opened = reader.Open(path); !opened.ok()) return opened;
  const char* line = nullptr;
  std::size_t length = 0;
  while (reader.Next(line, length)) {
    const char* first = line;
    const char* last = line + length;
    TrimBlanks(first, last);
    if (first == last) continue;
    const char* digits_end = first;
    while (digits_end != last && *digits_end >= '0' && *digits_end <= '9') ++digits_end;
    const std::string number(first, digits_end);
    const std::string expected = std::to_string(names.size() + 1);
    const char* name = digits_end;
    while (name != last && IsBlank(static_cast<unsigned char>(*name))) ++name;
    if (number != expected || name == digits_end || name == last) {
      return Refuse(StatusCode::kBadFormat,
                    Printed("Class file %s, line %ld: not \"%s NAME\", the number and name of class %s", path.c_str(),
                            reader.line_number(), expected.c_str(), expected.c_str()));
    }
    names.emplace_back(name, last);
  }
  if (reader.failed()) return reader.status();
  if (names.empty()) return Refuse(StatusCode::kNoRows, Printed("Class file %s names no class", path.c_str()));
  return {};
}
