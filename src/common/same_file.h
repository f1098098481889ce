#pragma once
// Whether two names lead to one file. An output written over one of the
// run's inputs destroys the input (an HTK list's parameter files, the data
// file, a norms file being applied), and two outputs on one file leave only
// the one written last; the programs refuse both before writing anything.

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/status.h"

// What a name leads to: the file (device and inode) when it exists,
// otherwise the name resolved (folders and links followed, "." and ".."
// removed), which is where the file would be made.
struct FileIdentity {
  bool Exists = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  std::string Resolved;
};

FileIdentity IdentityOf(const std::string& path);

// The same file when both exist, the same resolved name when neither does;
// an existing file and a missing one are never the same.
bool SameFile(const FileIdentity& a, const FileIdentity& b);
bool SameFile(const std::string& a, const std::string& b);

// A file a program is given, with the role it has on the command line
// ("OUT", "--norms"), for the messages below.
struct NamedFile {
  const char* Role;
  std::string Path;
};

// Refuses (kSameFile) one of `outputs` that would replace one of `inputs`,
// and two outputs that would be one file (only the one written last would
// be left). An empty path names no file.
Status OutputsApart(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs);
