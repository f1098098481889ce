#include "datafile/token_reader.h"

#include <cstdio>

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

// The next character, or EOF at the end of the file or after a read error.
int NextChar(TokenReader& reader) {
  TextFile& file = reader.File;
  if (reader.Next == file.filled()) {
    // Everything buffered is read: the buffer starts over.
    file.Consume(reader.Next);
    reader.Next = 0;
    file.ReadMore();
    if (file.filled() == 0) return EOF;
  }
  return static_cast<unsigned char>(file.data()[reader.Next++]);
}

}  // namespace

Status OpenTokens(const std::string& path, TokenReader& reader) {
  reader.Next = 0;
  reader.NextLine = 1;
  return reader.File.Open(path, kTokenBlockSize);
}

bool ReadToken(TokenReader& reader) {
  int c = NextChar(reader);
  while (c != EOF && IsBlank(c)) {
    if (c == '\n') ++reader.NextLine;
    c = NextChar(reader);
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
    c = NextChar(reader);
  }
  if (c == '\n') ++reader.NextLine;
  if (reader.Tally) CountToken(*reader.Tally, line);
  return true;
}
