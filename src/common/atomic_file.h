#pragma once
// Output files that are written whole or not at all: the text goes to a
// temporary file in the same folder, which replaces the target by rename only
// once everything was written and flushed. A run that fails half-way thus
// never destroys the file it started from.

#include <cstdio>
#include <string>

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~AtomicFile();

  // Creates the temporary file next to `path`. False (errno set) on failure.
  bool Open(const std::string& path);
  FILE* stream() const { return stream_; }
  // Flushes, syncs and closes the temporary file, then renames it onto the
  // target. False when any of these fails; the target is then untouched.
  bool Commit();

 private:
  std::string path_;
  std::string temp_path_;
  FILE* stream_ = nullptr;
};
