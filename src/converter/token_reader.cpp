#include "converter/token_reader.h"

namespace {

// The blanks of the "C" locale, which is the only locale the program runs in.
bool IsBlank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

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
