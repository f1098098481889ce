#pragma once
// Frame alignments in the text form Kaldi's tools print (ali-to-pdf, ali-to-phones
// --per-frame with ark,t:): one utterance per line, its id and then one index per
// frame, separated by blanks. They are held whole, as one run of class numbers:
// the alignment archives of a Kaldi recipe come one training job after another, each
// sorted on its own, so their order is not the features' order and cannot be
// read in step with them. Two bytes a frame (a class fits in 16 bits) keep a
// thousand hours of speech under a gigabyte.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/status.h"

struct AlignedUtterance {
  std::string Key;
  std::int64_t First = 0;  // its first frame in Alignments::Classes
  std::int64_t Frames = 0;
  long Line = 0;           // where the file gives it
  bool Used = false;       // features were found for it
};

struct Alignments {
  // Every utterance's 1-based class numbers, in the file's order.
  std::vector<std::uint16_t> Classes;
  std::vector<AlignedUtterance> Utterances;
  std::unordered_map<std::string, std::size_t> ByKey;  // into Utterances
};

// Reads the alignments of `path`. An index is a whole number of decimal digits;
// with `one_based` false it is 0-based (pdf ids), its class the index + 1, with
// `one_based` it is the class itself (per-frame phone ids, 0 then refused).
// Refuses, with one line naming the file and line: a file that is not regular
// (kNotRegular), cannot be opened (kCannotOpen) or read (kReadError); an index
// that is not such a number (kBadFormat), negative (kBadValue) or whose class
// lies outside 1 to kMaxClasses (kClassRange); an utterance given twice
// (kBadFormat); a file without any utterance (kNoRows).
Status ReadAlignments(const std::string& path, bool one_based, Alignments& alignments);
