#pragma once
// The programs under test and a folder of inputs for every one of them, for
// the whole-program checks that run all of them alike.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/kaldi_tables.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;

inline const std::string kApply = APPLY_PATH;
inline const std::string kNorm = NORM_PATH;
inline const std::string kRows = KALDI_ROWS_PATH;
inline const std::string kPlessik = PLESSIK_PATH;
inline const std::string kCorvane = CORVANE_PATH;

inline std::string ReadWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProgramInputsTest : public testsupport::TempDirTest {
 protected:
  // Inputs of every program: rows of one feature and two classes, a
  // softmax network of one input and two outputs, a Kaldi table of the same
  // kind with its alignments, and a corpus of one sentence for plessik.
  void SetUp() override {
    TempDirTest::SetUp();
    Write("t.data", "0.5,1\n-0.5,2\n0.25,1\n");
    Write("n.wts", "1\n2\n2\n3\n2\n1\n1\n2 -2 1\n0 0 ");
    testsupport::WriteKaldiTable("ark:" + Path("f.ark"),
                                 {testsupport::Matrix("u1", 2, {0.5f, -0.5f}), testsupport::Matrix("u2", 1, {0.25f})});
    Write("ali.txt", "u1 0 1\nu2 1\n");
    Write("phones", "a\nb\n");
    Write("list", "s\n");
    Write("s.lab", "0 200000 a\n200000 300000 b\n");
    fs::create_directories(dir_ / "mfc");
    const std::int32_t header[2] = {3, 100000};
    const std::int16_t kind[2] = {4, 9};
    const float frames[3] = {1, 2, 3};
    std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
    bytes.append(reinterpret_cast<const char*>(kind), sizeof kind);
    bytes.append(reinterpret_cast<const char*>(frames), sizeof frames);
    Write("mfc/s.mfc", bytes);
    fs::create_directories(dir_ / "results");
  }
};
