#include "common/token_reader.h"

#include "common/blank.h"

namespace {

void CloseLine(LineTally& tally) {
  if (tally.Line > 0 && tally.Tokens != tally.Expected) {
    if (tally.FirstOdd == 0) tally.FirstOdd = tally.Line;
    ++tally.OddLines;
  }
  tally.Line = 0;
  tally.Tokens = 0;
}

void CountToken(LineTally& tally, std::int64_t line) {
  if (line != tally.Line) {
    CloseLine(tally);
    tally.Line = line;
  }
  ++tally.Tokens;
}

}  // namespace

bool ReadToken(TokenReader& reader) {
  int c = std::getc(reader.File);
  while (c != EOF && IsBlank(c)) {
    if (c == '\n') ++reader.NextLine;
    c = std::getc(reader.File);
  }
  if (c == EOF) {
    if (reader.Tally) CloseLine(*reader.Tally);
    return false;
  }
  const std::int64_t line = reader.NextLine;
  reader.TokenLine = line;
  reader.Token.clear();
  while (c != EOF && !IsBlank(c)) {
    reader.Token.push_back(static_cast<char>(c));
    c = std::getc(reader.File);
  }
  if (c == '\n') ++reader.NextLine;
  if (reader.Tally) CountToken(*reader.Tally, line);
  return true;
}

bool ReadLine(FILE* stream, std::string& line) {
  line.clear();
  int c = std::getc(stream);
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    line.push_back(static_cast<char>(c));
    c = std::getc(stream);
  }
  return true;
}
