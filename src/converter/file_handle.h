#pragma once
// A C stream that closes itself, so that every early return of the driver
// leaves no file open. Input files are opened through OpenInputFile, which
// refuses what is not a regular file.

#include <cstdio>
#include <string>

#include "common/input_file.h"

inline FileHandle OpenFile(const std::string& path, const char* mode) {
  return FileHandle(std::fopen(path.c_str(), mode));
}
