#pragma once
// The sentences of a data file: a file that concatenates utterances lists
// how many rows each one holds (one count per line, in file order), so that
// a row's window stops at its own sentence's first and last row instead of
// reaching into the neighbouring sentence. Clamped at a sentence's ends a
// window is exactly what the HTK path of corvane-apply builds for one
// utterance. The engines' windows (engine/windows.h) are clamped by them.

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"

struct SentenceBounds {
  // The first row of every non-empty sentence but the first, ascending:
  // the places a window must not reach across. Empty sentences add none.
  std::vector<std::int64_t> Starts;
  std::int64_t Rows = 0;
  // The hash of the counts (common/content_hash): a checkpoint belongs to
  // the sentences it was trained with.
  std::uint64_t Hash = 0;
};

// Reads the counts of `path` and holds them against the data's `rows`. A
// line that is not a whole number of digits, or counts whose sum is not
// `rows`, is refused with one line naming the file (kBadFormat,
// kIncompatible).
Status ReadSentenceFile(const std::string& path, std::int64_t rows, SentenceBounds& bounds);

// The bounds of sentences of `counts` rows each, one after the other, known
// by the hash a sentence file of those counts has (the utterances of a
// Kaldi table are its sentences).
SentenceBounds SentenceBoundsOf(const std::vector<std::int64_t>& counts);
