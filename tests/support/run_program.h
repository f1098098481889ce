#pragma once
// Whole runs of a program with standard output and standard error apart.

#include <string>

#include "tests/support/test_support.h"

namespace testsupport {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `command` in `dir` as RunIn does, its standard error caught in a file
// of the folder (removed afterwards).
inline Outcome RunSplit(const fs::path& dir, const std::string& command) {
  const fs::path err_path = dir / ".stderr";
  ProgramResult r = RunIn(dir, "(" + command + " 2>'" + err_path.string() + "')");
  Outcome o{r.status, r.out, {}};
  std::ifstream in(err_path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  o.err = s.str();
  fs::remove(err_path);
  return o;
}

}  // namespace testsupport
