#pragma once
// A C stream that closes itself, so that every early return of the driver
// leaves no file open.

#include <cstdio>
#include <memory>
#include <string>

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

inline FileHandle OpenFile(const std::string& path, const char* mode) {
  return FileHandle(std::fopen(path.c_str(), mode));
}
