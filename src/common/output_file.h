#pragma once
// The outputs of a run, written whole or not at all where the target allows
// it. What is written how is decided by what the target is, never by its
// name:
//
// - a regular file, or a name not yet there, is staged: the text goes to a
//   temporary file in the same folder, which replaces the target by rename
//   only once everything was written and synced. A link to a regular file
//   stays a link: the file it leads to is staged and replaced. A run that
//   fails half-way thus never destroys the file it started from;
// - a device, FIFO or socket, or standard output under any name (/dev/stdout,
//   /proc/self/fd/1, the file the shell redirected it to), is written in
//   place as the run goes: a rename would put a regular file where the
//   device or the pipe was, for every later user of the name. Such an
//   output is a stream and cannot be all-or-nothing: a failed run leaves
//   there what it wrote so far.
//
// The temporary name is fixed per target (the target's name followed by
// ".tmp"), so the leftover of a run that was killed while writing is simply
// replaced by the next run instead of piling up. A run holds a lock on its
// temporary file until the rename, so two runs on the same target cannot
// write into each other's file.
//
// Several files that belong together are committed by CommitOutputs: every
// one is finished (written and synced) and checked to be placeable before
// the first is renamed, so that a failure up to then leaves every target
// as it was.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "common/status.h"

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless it was put in place.
  ~OutputFile();

  // Opens the output `path` as its target's kind asks (see above). Refuses
  // (kCannotWrite, "Cannot create PATH: <why>") a file that cannot be made or
  // opened, also when another run is writing the same target.
  Status Open(const std::string& path);
  // Standard output itself (an output named "-"), written in place; `name`
  // is how messages call it.
  void OpenStandardOutput(const std::string& name);
  FILE* stream() const { return stream_; }
  // Whether the output goes to a temporary file that Commit renames (false
  // for a device, FIFO, socket or standard output, and before Open).
  bool staged() const { return !temp_path_.empty(); }
  // Flushes the text and, for a staged file, syncs it to disk. Refuses
  // (kCannotWrite, "Cannot write PATH: <why>") when anything written so far
  // could not be; a staged target is then untouched.
  Status Finish();
  // Commits this output alone (CommitOutputs of one).
  Status Commit();

  static std::string TemporaryPathOf(const std::string& path) { return path + ".tmp"; }

 private:
  friend Status CommitOutputs(const std::vector<OutputFile*>& outputs, std::size_t* failed);
  // Whether the staged file can replace its target: the target must still
  // be a regular file or missing (never a folder put there meanwhile).
  Status CheckPlaceable() const;
  // Renames the staged file onto its target.
  Status Place();
  void Close();

  // The name as given (for messages) and, when staged, the file renamed to.
  std::string path_;
  std::string target_;
  std::string temp_path_;
  FILE* stream_ = nullptr;
  bool owns_stream_ = false;
  bool finished_ = false;
};

// Puts a run's outputs in place in the order given (null entries and
// outputs never opened are passed over): all are finished, then every
// staged one is checked to be placeable, and only then are they renamed one
// after another. A failure before the first rename leaves every staged
// target as it was. `failed`, when given, receives the place in `outputs`
// of the one that failed, for a caller whose words differ by file.
Status CommitOutputs(const std::vector<OutputFile*>& outputs, std::size_t* failed = nullptr);
