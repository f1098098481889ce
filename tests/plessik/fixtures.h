#pragma once
// Files and captures shared by the converter tests.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "htk/param_file.h"
#include "tests/htk/param_file_bytes.h"
#include "plessik/row_writer.h"

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `content` to `path`, creating missing parent folders.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// A parameter file in memory with n_samples frames of h values, value e of
// frame f given by `value(f, e)`, ready for the row writer.
ParamFile MakeParam(std::int32_t n_samples, std::int32_t h, const std::function<float(int, int)>& value,
                    std::int32_t period = 100000);

// A phone list of `count` names p0, p1, ..., each followed by `suffix`.
std::string PhoneNames(int count, const std::string& suffix);

// What `body` writes to standard output.
std::string CaptureStdout(const std::function<void()>& body);

// The text `body` writes through a BlockWriter with the given block size.
std::string RenderRows(const std::function<void(BlockWriter&)>& body, std::size_t buffer_bytes = 1 << 20);
