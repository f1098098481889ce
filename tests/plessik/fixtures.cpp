#include "tests/plessik/fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

TempDir::TempDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/plessik_test_XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ParamFile MakeParam(std::int32_t n_samples, std::int32_t h, const std::function<float(int, int)>& value,
                    std::int32_t period) {
  ParamFile param;
  param.NSamples = n_samples;
  param.SampPeriod = period;
  param.SampSize = static_cast<std::int16_t>(4 * h);
  param.ValuesPerFrame = h;
  param.Store = AlignedBuffer<float>::Allocate(static_cast<std::size_t>(n_samples + kAveragedVectors) * h + 1);
  for (int f = 0; f < n_samples; ++f) {
    for (int e = 0; e < h; ++e) param.Store[static_cast<std::size_t>(f) * h + e] = value(f, e);
  }
  return param;
}

std::string PhoneNames(int count, const std::string& suffix) {
  std::string list;
  for (int i = 0; i < count; ++i) {
    list += 'p';
    list += std::to_string(i);
    list += suffix;
    list += '\n';
  }
  return list;
}

std::string CaptureStdout(const std::function<void()>& body) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::string RenderRows(const std::function<void(BlockWriter&)>& body, std::size_t buffer_bytes) {
  FILE* file = std::tmpfile();
  BlockWriter out(file, "rows", buffer_bytes);
  body(out);
  EXPECT_TRUE(out.Flush().ok());
  std::string text;
  std::rewind(file);
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  std::fclose(file);
  return text;
}
