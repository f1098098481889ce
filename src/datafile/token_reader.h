#pragma once
// Whitespace-separated tokens from a text file, the way the "%s" scan
// conversion reads them, except that a token of any length is taken whole:
// splitting or cutting a long token would silently shift every later field
// of a label file by one place. The file is read through the one reader of
// text inputs (TextFile), so a read error is reported as one, never taken
// for the end of the file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/status.h"
#include "datafile/text_file.h"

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

// Label, recognition and phone files are small and many: blocks of 64 KiB.
inline constexpr std::size_t kTokenBlockSize = std::size_t{1} << 16;

struct TokenReader {
  TextFile File;
  // Where the next character stands in File's buffer.
  std::size_t Next = 0;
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

// Opens `path` for ReadToken (a regular file only; see TextFile::Open).
Status OpenTokens(const std::string& path, TokenReader& reader);

// Reads the next token into reader.Token. False at the end of the input,
// and on a read error (reader.File.failure() then says which), with
// reader.Token left as it was.
bool ReadToken(TokenReader& reader);
