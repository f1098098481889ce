#pragma once
// Whitespace-separated tokens from a text stream, the way the "%s" scan
// conversion reads them, except that a token of any length is taken whole:
// splitting or cutting a long token would silently shift every later field
// of a label file by one place.

#include <cstdio>
#include <string>

struct TokenReader {
  FILE* File = nullptr;
  // The last token read; its storage is reused, so reading a file allocates
  // only while tokens grow longer than any before.
  std::string Token;
};

// Reads the next token into reader.Token. False at end of input, with
// reader.Token left as it was.
bool ReadToken(TokenReader& reader);

// One line of a list (a list of files to process), of any length, without
// its line feed; a carriage return before it is kept, the caller decides.
// False at end of input; a final line feed adds no empty line. Lists are
// short and may come through a pipe, so they are read from the stream
// character by character; the data files go through LineReader instead.
bool ReadLine(FILE* stream, std::string& line);
