#pragma once
// The file a table specifier names, so that a program can hold its outputs
// against its inputs before it writes anything. Only the name is looked at:
// the table is read by KaldiMatrixReader, which refuses forms it does not
// take.

#include <algorithm>
#include <string>

// Whether `rspecifier` has the form of a table to read: options separated
// by commas, one of them "ark" or "scp", a colon and a name.
inline bool LooksLikeRspecifier(const std::string& rspecifier) {
  const std::size_t colon = rspecifier.find(':');
  if (colon == std::string::npos || colon + 1 == rspecifier.size()) return false;
  for (std::size_t first = 0; first < colon;) {
    const std::size_t last = std::min(rspecifier.find(',', first), colon);
    const std::string option = rspecifier.substr(first, last - first);
    if (option == "ark" || option == "scp") return true;
    first = last + 1;
  }
  return false;
}

// Whether a specifier names a command rather than a file: Kaldi reads the
// output of "ark:COMMAND |" and writes into "ark:| COMMAND".
inline bool NamesCommand(const std::string& specifier) {
  const std::size_t colon = specifier.find(':');
  if (colon == std::string::npos || colon + 1 == specifier.size()) return false;
  return specifier[colon + 1] == '|' || specifier.back() == '|';
}

// The file of such a specifier ("ark:FILE", "scp:FILE", "ark,s,cs:FILE"),
// or empty for standard input ("ark:-"), a command and any other form.
inline std::string TableFileOf(const std::string& rspecifier) {
  if (!LooksLikeRspecifier(rspecifier) || NamesCommand(rspecifier)) return {};
  std::string file = rspecifier.substr(rspecifier.find(':') + 1);
  return file == "-" ? std::string() : file;
}
