// A read error in the middle of a text input (here a link to
// /proc/self/mem, which opens as a regular file and fails its first read)
// is said with the file's name and the system's reason, and fails the run:
// it is never taken for the end of the file.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/e2e/program_inputs.h"

namespace {

using testsupport::RunSplit;

class ReadErrorsTest : public ProgramInputsTest {};

TEST_F(ReadErrorsTest, AFailedReadIsSaidWithTheSystemsReason) {
  Write("mfc/s.rec", "0 200000 a\n");
  Write("n.norms", "1\n0\n1\n");
  Write("htk.list", "mfc/s.mfc\n");
  Write("sent.txt", "3\n");
  Write("p.fre", "2\n1\n1\n2\n");
  Write("names.txt", "1 a\n2 b\n");
  const struct {
    std::string Command;
    const char* Unreadable;  // made a link to /proc/self/mem
    int Status;
  } cases[] = {
      {kPlessik + " list mfc rows.txt phones c 0 0", "list", 255},
      {kPlessik + " list mfc rows.txt phones c 0 0", "s.lab", 255},
      {kPlessik + " list mfc rows.txt phones r 0 0", "mfc/s.rec", 255},
      {kPlessik + " list mfc rows.txt phones c 0 0", "phones", 255},
      {kCorvane + " t 3 1 0.1 0 0 1 0", "t.data.guess", 1},
      {kCorvane + " --sentences sent.txt t 3 1 0.1 0 0 1 0", "sent.txt", 1},
      {kApply + " --htk htk.list --out o.txt n.wts", "htk.list", 1},
      {kApply + " --out o.txt --output scaled-likelihoods --priors p.fre n.wts t.data", "p.fre", 1},
      {kApply + " --out o.txt --classes names.txt n.wts t.data", "names.txt", 1},
      {kNorm + " --apply n.norms t.data n.data", "n.norms", 1},
      {kRows + " ark:f.ark ali.txt k.data", "ali.txt", 1},
  };
  const std::string said = std::string(": ") + std::strerror(EIO);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command + " with " + c.Unreadable);
    const fs::path unreadable = dir_ / c.Unreadable;
    const std::string kept = ReadWhole(unreadable);
    fs::remove(unreadable);
    fs::create_symlink("/proc/self/mem", unreadable);
    const auto r = RunSplit(dir_, c.Command);
    EXPECT_EQ(r.status, c.Status);
    EXPECT_NE((r.out + r.err).find(std::string("Cannot read ") + c.Unreadable + said), std::string::npos)
        << r.out << r.err;
    fs::remove(unreadable);
    Write(c.Unreadable, kept);
  }
}

}  // namespace
