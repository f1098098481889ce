// Every program's outputs through the one commit: an output that is a FIFO
// (or a link to one) is written in place for its reader and stays a FIFO,
// and a run whose later output cannot be put in place leaves every earlier
// one as it was, the scp file of a table included.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

#include "tests/e2e/program_inputs.h"

namespace {

using testsupport::RunSplit;

// Replaces every "{}" of `command` by `name`.
std::string Named(std::string command, const std::string& name) {
  for (std::size_t at = command.find("{}"); at != std::string::npos; at = command.find("{}", at + name.size())) {
    command.replace(at, 2, name);
  }
  return command;
}

class OutputTargetsTest : public ProgramInputsTest {};

// Each output of each program, first to a regular file and then to a FIFO
// of the same name: the FIFO's reader gets the file's bytes, and the FIFO is
// a FIFO afterwards. Through a link to the FIFO for one of them.
TEST_F(OutputTargetsTest, AFifoGetsTheFilesBytesAndStaysAFifo) {
  const struct {
    std::string Command;  // "{}" names the output
    const char* Name;
    bool Link;  // the command names a link to the FIFO
  } cases[] = {
      {kNorm + " --norms {} t.data n.data", "n.norms", false},
      {kNorm + " t.data {}", "n.data", true},
      {kApply + " --out {} n.wts t.data", "o.txt", false},
      {kApply + " --confusion {} n.wts t.data", "c.csv", false},
      {kApply + " --kaldi-in ark:f.ark --kaldi-out ark:{} n.wts", "o.ark", true},
      {kRows + " ark:f.ark ali.txt {}", "k.data", false},
      {kRows + " --sentences {} ark:f.ark ali.txt k.data", "k.sent", false},
      {kPlessik + " list mfc {} phones c 0 0", "rows.txt", true},
      {kPlessik + " --classes {} list mfc rows.txt phones c 0 0", "classes.txt", false},
      {kPlessik + " --sentences {} list mfc rows.txt phones c 0 0", "sent.txt", false},
      // corvane's names come from the stem; its weights are made anew.
      {"rm -f t.wts; " + kCorvane + " t 3 1 0.1 0 0 1 0", "t.fre", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    const fs::path target = dir_ / c.Name;
    fs::remove(target);
    const auto regular = RunSplit(dir_, Named(c.Command, c.Name));
    ASSERT_EQ(regular.status, 0) << regular.err;
    const std::string expected = ReadWhole(target);
    ASSERT_FALSE(expected.empty());
    fs::remove(target);
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0) << std::strerror(errno);
    std::string name = c.Name;
    if (c.Link) {
      name = std::string(c.Name) + ".link";
      fs::create_symlink(c.Name, dir_ / name);
    }
    std::string got;
    std::thread reader([&] { got = ReadWhole(target); });
    const auto streamed = RunSplit(dir_, Named(c.Command, name));
    reader.join();
    EXPECT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(target)));
    if (c.Link) {
      EXPECT_TRUE(fs::is_symlink(dir_ / name));
      fs::remove(dir_ / name);
    }
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
    fs::remove(target);
  }
}

// A run whose last output cannot be put in place (a folder stands where it
// goes) fails and leaves every output it would have replaced as it was.
TEST_F(OutputTargetsTest, ALaterOutputThatCannotBePlacedLeavesTheEarlierOnes) {
  const struct {
    std::string Command;
    std::vector<const char*> Kept;  // outputs that hold "old" before and after
  } cases[] = {
      {kApply + " --out o.txt --confusion results n.wts t.data", {"o.txt"}},
      {kApply + " --kaldi-in ark:f.ark --kaldi-out ark,scp:o.ark,o.scp --out results n.wts", {"o.ark", "o.scp"}},
      // The archive's place is taken: the old scp file stays, pointing into
      // the old archive.
      {kApply + " --kaldi-in ark:f.ark --kaldi-out ark,scp:results,o.scp n.wts", {"o.scp"}},
      {kApply + " --kaldi-in ark:f.ark --kaldi-out ark,scp:o.ark,results n.wts", {"o.ark"}},
      {kNorm + " --norms results t.data n.data", {"n.data"}},
      {kNorm + " --norms n.norms t.data results", {"n.norms"}},
      {kRows + " --sentences results ark:f.ark ali.txt k.data", {"k.data"}},
      {kRows + " --sentences k.sent ark:f.ark ali.txt results", {"k.sent"}},
      {kPlessik + " --classes c.txt --sentences results list mfc rows.txt phones c 0 0", {"rows.txt", "c.txt"}},
      {kPlessik + " --classes c.txt --sentences s.txt list mfc results phones c 0 0", {"c.txt", "s.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    for (const char* kept : c.Kept) Write(kept, "old");
    const auto r = RunSplit(dir_, c.Command);
    EXPECT_NE(r.status, 0);
    for (const char* kept : c.Kept) EXPECT_EQ(Read(kept), "old") << kept;
    EXPECT_TRUE(fs::is_directory(dir_ / "results"));
    EXPECT_TRUE(fs::is_empty(dir_ / "results"));
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
  }
}

// Killed at any moment of its run, corvane-norm leaves each of its files
// either as it was or whole and new, and never a file of another kind.
TEST_F(OutputTargetsTest, AKilledRunLeavesEachOutputOldOrWhole) {
  std::string rows;
  for (int r = 0; r < 60000; ++r) rows += std::to_string(r % 97) + "," + std::to_string(r % 13) + ",1\n";
  Write("big.data", rows);
  const auto whole = RunSplit(dir_, kNorm + " --norms n.norms big.data n.data");
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string new_rows = Read("n.data"), new_norms = Read("n.norms");
  const std::string program = kNorm;
  const std::string data = Path("big.data"), out = Path("n.data"), norms = Path("n.norms");
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--norms"), const_cast<char*>(norms.c_str()),
                  const_cast<char*>(data.c_str()), const_cast<char*>(out.c_str()), nullptr};
  // The whole run takes some 15 ms: the kills fall on every step of it.
  for (int kill_after_us = 0; kill_after_us < 30000; kill_after_us += 1500) {
    SCOPED_TRACE(kill_after_us);
    Write("n.data", "old");
    Write("n.norms", "old");
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string after_rows = Read("n.data"), after_norms = Read("n.norms");
    EXPECT_TRUE(after_rows == "old" || after_rows == new_rows) << after_rows.size();
    EXPECT_TRUE(after_norms == "old" || after_norms == new_norms) << after_norms;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "n.data")));
  }
}

}  // namespace
