#include "kaldi/alignments.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "common/blank.h"
#include "common/input_file.h"
#include "common/printed.h"
#include "datafile/line_reader.h"
#include "datafile/row_parser.h"

namespace {

// The token starting at or after `p`, up to the next blank; empty at `last`.
std::string_view NextToken(const char*& p, const char* last) {
  while (p < last && IsBlank(static_cast<unsigned char>(*p))) ++p;
  const char* first = p;
  while (p < last && !IsBlank(static_cast<unsigned char>(*p))) ++p;
  return {first, static_cast<std::size_t>(p - first)};
}

// The class of one index token, or the reason it has none.
Status ClassOf(std::string_view token, bool one_based, std::uint16_t& class_number) {
  const char* first = token.data();
  const char* last = first + token.size();
  const bool negative = *first == '-';
  std::uint64_t index = 0;
  const auto [end, error] = std::from_chars(first + (negative ? 1 : 0), last, index);
  if (end != last || end == first + (negative ? 1 : 0) || (error != std::errc() && error != std::errc::result_out_of_range)) {
    return Refuse(StatusCode::kBadFormat, "is not a whole number");
  }
  if (negative) return Refuse(StatusCode::kBadValue, "is negative");
  const std::uint64_t number = one_based ? index : index + 1;
  if (error == std::errc::result_out_of_range || number < 1 || number > kMaxClasses) {
    return Refuse(StatusCode::kClassRange,
                  Printed(one_based ? "is not a class from 1 to %d (--one-based)"
                                    : "gives a class beyond the %d a data file can hold",
                          kMaxClasses));
  }
  class_number = static_cast<std::uint16_t>(number);
  return {};
}

}  // namespace

Status ReadAlignments(const std::string& path, bool one_based, Alignments& alignments) {
  const FileKind kind = CheckInputFile(path);
  if (kind != FileKind::kRegular && kind != FileKind::kMissing) {
    return Refuse(StatusCode::kNotRegular, NotRegularMessage(path, kind));
  }
  LineReader reader;
  if (Status opened = reader.Open(path); !opened.ok()) return opened;
  const char* text = nullptr;
  std::size_t length = 0;
  while (reader.Next(text, length)) {
    const char* p = text;
    const char* last = text + length;
    const std::string_view key = NextToken(p, last);
    if (key.empty()) continue;
    AlignedUtterance utterance{std::string(key), static_cast<std::int64_t>(alignments.Classes.size()), 0,
                               reader.line_number(), false};
    const auto [place, fresh] = alignments.ByKey.emplace(utterance.Key, alignments.Utterances.size());
    if (!fresh) {
      return Refuse(StatusCode::kBadFormat,
                    Printed("%s, line %ld: utterance %s was given at line %ld already", path.c_str(),
                            reader.line_number(), utterance.Key.c_str(), alignments.Utterances[place->second].Line));
    }
    for (std::string_view token = NextToken(p, last); !token.empty(); token = NextToken(p, last)) {
      std::uint16_t class_number = 0;
      if (Status status = ClassOf(token, one_based, class_number); !status.ok()) {
        return Refuse(status.Code, Printed("%s, line %ld: index \"%.*s\" of frame %lld of %s %s", path.c_str(),
                                           reader.line_number(), static_cast<int>(token.size()), token.data(),
                                           static_cast<long long>(alignments.Classes.size() - utterance.First),
                                           utterance.Key.c_str(), status.Reason.c_str()));
      }
      alignments.Classes.push_back(class_number);
    }
    utterance.Frames = static_cast<std::int64_t>(alignments.Classes.size()) - utterance.First;
    alignments.Utterances.push_back(std::move(utterance));
  }
  if (reader.failed()) return reader.status();
  if (alignments.Utterances.empty()) {
    return Refuse(StatusCode::kNoRows, Printed("%s holds no alignment", path.c_str()));
  }
  return {};
}
