#pragma once
// Output files that are written whole or not at all: the text goes to a
// temporary file in the same folder, which replaces the target by rename only
// once everything was written and flushed. A run that fails half-way thus
// never destroys the file it started from.
//
// The temporary name is fixed per target (the target's name followed by
// ".tmp"), so the leftover of a run that was killed while writing is simply
// replaced by the next run instead of piling up. A run holds a lock on its
// temporary file until the rename, so two runs on the same target cannot
// write into each other's file.
//
// Several files that belong together are written in two phases: Finish every
// one (all written and flushed), and only then Commit them, the most valuable
// last, so that a failure in the first phase leaves every target as it was.

#include <cstdio>
#include <string>

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~AtomicFile();

  // Creates (or takes over a leftover) temporary file next to `path`. False
  // (errno set) on failure, also when another run is writing the same target.
  bool Open(const std::string& path);
  FILE* stream() const { return stream_; }
  // Flushes the temporary file and syncs it to disk. False when anything
  // written so far could not be; the target is then untouched.
  bool Finish();
  // Finishes (when not done yet) and renames the temporary file onto the
  // target. False when any of this fails; the target is then untouched.
  bool Commit();

  static std::string TemporaryPathOf(const std::string& path) { return path + ".tmp"; }

 private:
  void Close();

  std::string path_;
  std::string temp_path_;
  FILE* stream_ = nullptr;
  bool finished_ = false;
};
