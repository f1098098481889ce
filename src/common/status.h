#pragma once
// What every reader (and the writers that stage a file) hands back: a code
// the program's edge chooses its words and exit status by, and one line
// (without a line end) that names the file and, where there is one, the
// line or field. The library never prints; a caller that has nothing of its
// own to say prints the reason.

#include <string>
#include <utility>

enum class StatusCode {
  kOk,
  kCannotOpen,    // the file cannot be found or opened
  kNotRegular,    // a directory, device, FIFO or socket: never what was meant
  kReadError,     // opened, but reading failed (an I/O error)
  kChanged,       // the file changed between two passes or while it was read
  kTooLarge,      // sizes beyond what the program can index
  kNoRows,        // an empty file, or blank lines only
  kNoFeatures,    // a data file whose first line holds no feature
  kFieldCount,    // a row whose field count differs from the first line's
  kClassRange,    // a class number outside 1 to kMaxClasses
  kBadValue,      // a number that is not a finite float
  kBadFormat,     // content that cannot be what the file must hold
  kIncompatible,  // a file that is sound but does not fit the run's data
  kCopiesDiffer,  // processes that each read their own copy of a file found copies that differ
  kNoMemory,
  kCannotWrite,
  kSameFile,      // an output that is one of the run's inputs, or another of its outputs
};

struct Status {
  StatusCode Code = StatusCode::kOk;
  std::string Reason;
  // The system's words behind a Reason whose text is fixed ("Cannot open
  // the sentence file X" names no cause), as a line of its own ("Cannot
  // open X: No such file or directory"); empty when Reason says it all. An
  // edge that prints Reason where it always stood puts this on standard
  // error.
  std::string Cause = {};
  bool ok() const { return Code == StatusCode::kOk; }
};

inline Status Refuse(StatusCode code, std::string reason) { return {code, std::move(reason)}; }
