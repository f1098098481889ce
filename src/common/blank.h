#pragma once
// The one whitespace test of the programs: the blanks of the "C" locale
// (space, tab, line feed, vertical tab, form feed, carriage return), which is
// the only locale they run in. Tokens of whitespace-separated files end at
// these, atoi and atof skip them, and lines are trimmed of them.

#include <cstddef>

inline bool IsBlank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text [first, last) without the blanks at either end.
inline void TrimBlanks(const char*& first, const char*& last) {
  while (first < last && IsBlank(static_cast<unsigned char>(*first))) ++first;
  while (last > first && IsBlank(static_cast<unsigned char>(last[-1]))) --last;
}
