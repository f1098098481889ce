#pragma once
// Whitespace-separated tokens from a text stream, the way the "%s" scan
// conversion reads them, except that a token of any length is taken whole:
// splitting or cutting a long token would silently shift every later field
// of a label file by one place.

#include <cstdint>
#include <cstdio>
#include <string>

// The lines of a file whose token count is not the one expected, counted as
// the tokens are read. Line breaks have no meaning to the reader, so a line
// of four tokens (a label line with a score) shifts every later triple; the
// tally lets the caller warn about it. Blank lines are not counted.
struct LineTally {
  int Expected = 0;
  std::int64_t FirstOdd = 0;  // the first such line (from 1), 0 for none
  std::int64_t OddLines = 0;
  // The line being counted (0 for none) and its tokens so far.
  std::int64_t Line = 0;
  int Tokens = 0;
};

struct TokenReader {
  FILE* File = nullptr;
  // The last token read; its storage is reused, so reading a file allocates
  // only while tokens grow longer than any before.
  std::string Token;
  // Counts the lines of other token counts when set; complete once a read
  // has met the end of the input.
  LineTally* Tally = nullptr;
  // The line the next character read stands on, from 1.
  std::int64_t NextLine = 1;
  // The line the last token read stands on, for messages that name it.
  std::int64_t TokenLine = 0;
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
