#pragma once
// Files and captures shared by the converter tests.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "converter/param_file.h"
#include "converter/row_writer.h"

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

struct ParamHeader {
  std::int32_t NSamples = 0;
  std::int32_t SampPeriod = 100000;
  std::int16_t SampSize = 0;
  std::int16_t ParmKind = 9;
};

// The bytes of an HTK parameter file, every field and value in big- or
// little-endian order whatever the host's order is.
std::string ParamFileBytes(const ParamHeader& header, const std::vector<float>& values, bool bigEndian);

// A parameter file in memory with nSamples frames of h values, value e of
// frame f given by `value(f, e)`, ready for the row writer.
ParamFile MakeParam(std::int32_t nSamples, std::int32_t h, const std::function<float(int, int)>& value,
                    std::int32_t period = 100000);

// A phone list of `count` names p0, p1, ..., each followed by `suffix`.
std::string PhoneNames(int count, const std::string& suffix);

// What `body` writes to standard output.
std::string CaptureStdout(const std::function<void()>& body);

// The text `body` writes through a RowOutput with the given buffer size.
std::string RenderRows(const std::function<void(RowOutput&)>& body, std::size_t bufferBytes = 1 << 20);
