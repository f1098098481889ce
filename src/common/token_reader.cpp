#include "common/token_reader.h"

#include "common/blank.h"

bool ReadToken(TokenReader& reader) {
  int c = std::getc(reader.File);
  while (c != EOF && IsBlank(c)) c = std::getc(reader.File);
  if (c == EOF) return false;
  reader.Token.clear();
  while (c != EOF && !IsBlank(c)) {
    reader.Token.push_back(static_cast<char>(c));
    c = std::getc(reader.File);
  }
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
