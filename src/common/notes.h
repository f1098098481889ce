#pragma once
// Messages for the user that library code meets while it works (a warning
// about one segment of a label file, say). The library appends them as
// whole texts, line ends included; the program prints them where they belong
// among its own lines. Library code itself never prints.

#include <string>
#include <utility>
#include <vector>

struct Notes {
  std::vector<std::string> Texts;
};

inline void AddNote(Notes& notes, std::string text) { notes.Texts.push_back(std::move(text)); }

// The texts one after another, as they would be printed.
inline std::string JoinedNotes(const Notes& notes) {
  std::string all;
  for (const std::string& text : notes.Texts) all += text;
  return all;
}
