#pragma once
// Training rows from Kaldi: the frames of a feature table paired with their
// alignments become a data file of layout c (features, then the class), and
// optionally a file of the rows of each utterance.

#include <cstdint>
#include <functional>
#include <string>

#include "common/progress.h"
#include "common/status.h"
#include "kaldi/paired_table.h"

struct KaldiRowsRequest {
  std::string Features;    // an rspecifier
  std::string Alignments;  // a text file
  std::string Output;      // the data file
  std::string Sentences;   // one line per utterance with its row count, or empty
  bool OneBased = false;
};

// Pairs the feature table with the alignments (kaldi/paired_table.h: the
// utterances left out are told to `warn`) and writes the rows in the
// table's order. Refuses, and then writes nothing: unreadable or malformed
// alignments or features, what the pairing refuses, and outputs that cannot
// be written (kCannotWrite). The outputs are staged and committed together at the end.
// Counts the rows written to `progress` when given, against the frames of
// the alignments (those of utterances left out are never reached).
Status ConvertKaldiRows(const KaldiRowsRequest& request, const std::function<void(const std::string&)>& warn,
                        PairingSummary& summary, Progress* progress = nullptr);
