#pragma once
// A feature table read in step with its frame alignments: each utterance of
// the table that the alignments hold with as many frames comes out with its
// classes; the others are left out, one warning each, and counted. One
// pairing for every program that trains on or converts a table, so that
// corvane-kaldi-rows's rows and corvane's rows from the table are the same
// rows in the same order.

#include <cstdint>
#include <functional>
#include <string>

#include "common/progress.h"
#include "common/status.h"
#include "kaldi/alignments.h"
#include "kaldi/kaldi_table.h"

// What the pairing did, for a closing summary. An utterance left out counts
// once, under its first reason.
struct PairingSummary {
  std::int64_t Rows = 0;
  std::int64_t Utterances = 0;
  std::int64_t CountsDiffer = 0;   // frames of features and alignment disagree
  std::int64_t NoAlignment = 0;    // features without an alignment
  std::int64_t NoFeatures = 0;     // an alignment without features
  std::int64_t NoFrames = 0;       // both sides agree on no frame at all
  std::int64_t Repeated = 0;       // features of an utterance met before
  std::int64_t LeftOut() const { return CountsDiffer + NoAlignment + NoFeatures + NoFrames + Repeated; }
};

// "Left out N utterances (A with frame counts that disagree, B without
// alignment, ...)", or empty when none was.
std::string LeftOutText(const PairingSummary& summary);

struct PairedTableRequest {
  std::string Features;  // an rspecifier
  // Whether a command in the specifier may run: only for the user's own
  // command line.
  TableCommands Commands = TableCommands::kRun;
  // Hands compressed matrices on with their stored bytes as well
  // (KaldiMatrix::Compressed).
  bool KeepCompressed = false;
  // The moving line's label, counted in rows against the alignments' frames.
  const char* Task = "Converting";
};

// One utterance that pairs: its features, its 1-based classes (one per
// row) and its place among the utterances that pair (0, 1, ...).
struct PairedUtterance {
  const KaldiMatrix& Features;
  const std::uint16_t* Classes;
  std::int64_t Index;
};

// Called for every utterance that pairs, in the table's order; setting
// `stop` ends the read there (a caller that wants a block of utterances).
using PairedVisit = std::function<Status(const PairedUtterance& utterance, bool& stop)>;

// Streams the table once (one utterance in memory at a time) against the
// alignments read whole (their Used marks are reset first) and hands each
// pairing utterance to `visit`. An utterance that cannot give rows is told
// to `warn` (when given), one line without line end each, those without
// features last, in the alignments' order (not when stopped early).
// Refuses: malformed features (the table's reader refuses a value that is
// not finite), utterances of differing feature counts (kFieldCount), no
// pairing utterance at all (kNoRows), and what `visit` refuses. Counts the
// rows to `progress` when given.
// `opened`, when given, runs once the table is open, before it is read (a
// caller's own outputs, opened after its inputs).
Status ReadPairedTable(const PairedTableRequest& request, Alignments& alignments,
                       const std::function<void(const std::string&)>& warn, PairingSummary& summary,
                       const PairedVisit& visit, Progress* progress = nullptr,
                       const std::function<Status()>& opened = nullptr);
