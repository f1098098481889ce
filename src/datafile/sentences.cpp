#include "datafile/sentences.h"

#include <algorithm>

#include "common/content_hash.h"
#include "common/input_file.h"
#include "common/printed.h"
#include "datafile/line_reader.h"

namespace {

// A count: digits only, as many as a row count can have.
bool ParseCount(const char* text, std::size_t length, std::int64_t& count) {
  if (length == 0 || length > 18) return false;
  count = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    count = count * 10 + (text[i] - '0');
  }
  return true;
}

// One more sentence of `count` rows after `total` rows.
void AddSentence(SentenceBounds& bounds, ContentHash& hash, std::int64_t& total, std::int64_t count) {
  // The counts, not the bytes: the same sentences written with other line
  // ends or leading zeros are the same run.
  hash.Add(reinterpret_cast<const char*>(&count), sizeof count);
  if (count > 0 && total > 0) bounds.Starts.push_back(total);
  total += count;
}

}  // namespace

SentenceBounds SentenceBoundsOf(const std::vector<std::int64_t>& counts) {
  SentenceBounds bounds;
  ContentHash hash;
  std::int64_t total = 0;
  for (const std::int64_t count : counts) AddSentence(bounds, hash, total, count);
  bounds.Rows = total;
  bounds.Hash = hash.Value();
  return bounds;
}

Status ReadSentenceFile(const std::string& path, std::int64_t rows, SentenceBounds& bounds) {
  bounds = SentenceBounds();
  const FileKind kind = CheckInputFile(path);
  if (kind != FileKind::kRegular && kind != FileKind::kMissing) {
    return Refuse(StatusCode::kNotRegular, NotRegularMessage(path, kind));
  }
  LineReader reader;
  if (Status opened = reader.Open(path); !opened.ok()) {
    Status refused = Refuse(StatusCode::kCannotOpen, Printed("Cannot open the sentence file %s", path.c_str()));
    refused.Cause = std::move(opened.Reason);
    return refused;
  }
  ContentHash hash;
  std::int64_t total = 0;
  long sentences = 0;
  const char* line = nullptr;
  std::size_t length = 0;
  while (reader.Next(line, length)) {
    std::int64_t count = 0;
    if (!ParseCount(line, length, count)) {
      return Refuse(StatusCode::kBadFormat,
                    Printed("Line %ld of the sentence file %s is not a row count: \"%.*s\"", reader.line_number(),
                            path.c_str(), static_cast<int>(std::min<std::size_t>(length, 40)), line));
    }
    AddSentence(bounds, hash, total, count);
    ++sentences;
    if (total > rows) break;
  }
  if (reader.failed()) return reader.status();
  if (total > rows) {
    return Refuse(StatusCode::kIncompatible,
                  Printed("The sentence file %s counts %lld rows by line %ld, more than the %lld of the data file",
                          path.c_str(), static_cast<long long>(total), sentences, static_cast<long long>(rows)));
  }
  if (total < rows) {
    return Refuse(StatusCode::kIncompatible,
                  Printed("The sentence file %s counts %lld rows in %ld sentences, the data file holds %lld",
                          path.c_str(), static_cast<long long>(total), sentences, static_cast<long long>(rows)));
  }
  bounds.Rows = rows;
  bounds.Hash = hash.Value();
  return {};
}
