#include "common/output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("output_file_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// However far a write gets, the target ends up either whole and new or as
// it was, and no temporary file stays behind. A leftover of a killed run at
// the temporary name is taken over, not added to.
TEST_F(OutputFileTest, TargetIsReplacedWholeOrLeftAsItWas) {
  enum Step { kAbandon, kFinish, kCommit };
  const struct {
    const char* name;
    const char* old;  // null: no target; "/": a directory in its place
    const char* leftover;
    Step step;
    bool committed;
    const char* after;
  } cases[] = {
      {"commit replaces", "old", nullptr, kCommit, true, "new"},
      {"commit creates", nullptr, nullptr, kCommit, true, "new"},
      {"abandoned write", "old", nullptr, kAbandon, false, "old"},
      // Finished but never committed: another file of the same run failed.
      {"finished, not committed", "old", nullptr, kFinish, false, "old"},
      {"leftover of a killed run", "old", "half of an old run, longer than the new text", kCommit, true, "new"},
      {"directory in place of the target", "/", nullptr, kCommit, false, "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path target = dir_ / "run.wts";
    if (c.old && std::string(c.old) == "/") fs::create_directory(target);
    else if (c.old) std::ofstream(target) << c.old;
    if (c.leftover) std::ofstream(OutputFile::TemporaryPathOf(target.string())) << c.leftover;
    {
      OutputFile f;
      ASSERT_TRUE(f.Open(target.string()).ok());
      std::fputs("new", f.stream());
      if (c.step == kFinish) {
        EXPECT_TRUE(f.Finish().ok());
      }
      if (c.step == kCommit) {
        EXPECT_EQ(f.Commit().ok(), c.committed);
      }
    }
    if (std::string(c.after) == "/") {
      EXPECT_TRUE(fs::is_directory(target));
    } else {
      EXPECT_EQ(ReadAll(target), c.after);
    }
    EXPECT_FALSE(fs::exists(OutputFile::TemporaryPathOf(target.string())));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

TEST_F(OutputFileTest, SecondWriterOfTheSameTargetIsRefusedWhileTheFirstWrites) {
  fs::path target = dir_ / "run.wts";
  OutputFile first;
  ASSERT_TRUE(first.Open(target.string()).ok());
  std::fputs("first", first.stream());
  OutputFile second;
  EXPECT_FALSE(second.Open(target.string()).ok());
  ASSERT_TRUE(first.Commit().ok());
  EXPECT_EQ(ReadAll(target), "first");
  // Once the first is done, the name is free again.
  ASSERT_TRUE(second.Open(target.string()).ok());
  std::fputs("second", second.stream());
  ASSERT_TRUE(second.Commit().ok());
  EXPECT_EQ(ReadAll(target), "second");
}

// Finished but never committed (another file of the same run failed): the
// target keeps its old content and the temporary file goes.
TEST_F(OutputFileTest, FinishedButUncommittedKeepsTheOldFile) {
  fs::path target = dir_ / "run.wts";
  std::ofstream(target) << "old";
  {
    OutputFile f;
    ASSERT_TRUE(f.Open(target.string()).ok());
    std::fputs("new", f.stream());
    ASSERT_TRUE(f.Finish().ok());
  }
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(OutputFileTest, DirectoryInPlaceOfTheTargetFailsTheCommit) {
  fs::path target = dir_ / "run.fre";
  fs::create_directory(target);
  {
    OutputFile f;
    ASSERT_TRUE(f.Open(target.string()).ok());
    std::fputs("new", f.stream());
    EXPECT_FALSE(f.Commit().ok());
  }
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(OutputFileTest, MissingFolderFailsToOpen) {
  OutputFile f;
  EXPECT_FALSE(f.Open((dir_ / "no" / "such" / "x.fre").string()).ok());
  EXPECT_FALSE(f.Commit().ok());
}

// What lstat says the name is: the kind of the name itself, links not
// followed.
mode_t KindOfName(const fs::path& p) {
  struct stat info {};
  return ::lstat(p.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// Reads a FIFO to its end on a thread of its own, as the reader a user
// points an output at: the writer's open waits for it.
class FifoReader {
 public:
  explicit FifoReader(const fs::path& fifo) : thread_([this, fifo] { text_ = ReadAll(fifo); }) {}
  std::string Text() {
    if (thread_.joinable()) thread_.join();
    return text_;
  }
  ~FifoReader() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::string text_;
  std::thread thread_;
};

// A link is kept as a link: the file it leads to is staged and replaced, or
// made when it is not there yet.
TEST_F(OutputFileTest, ALinkStaysALinkAndTheFileItLeadsToIsReplaced) {
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "the file is there" : "a dangling link");
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "real");
    if (exists) std::ofstream(dir_ / "real/rows.txt") << "old";
    fs::create_symlink("real/rows.txt", dir_ / "link.txt");
    OutputFile f;
    ASSERT_TRUE(f.Open((dir_ / "link.txt").string()).ok());
    EXPECT_TRUE(f.staged());
    std::fputs("new", f.stream());
    ASSERT_TRUE(f.Commit().ok());
    EXPECT_EQ(KindOfName(dir_ / "link.txt"), S_IFLNK);
    EXPECT_EQ(ReadAll(dir_ / "real/rows.txt"), "new");
    EXPECT_FALSE(fs::exists(dir_ / "real/rows.txt.tmp"));
    EXPECT_FALSE(fs::exists(dir_ / "link.txt.tmp"));
  }
}

// A FIFO, named or behind a link, is written in place for its reader and
// stays a FIFO: a rename would leave a regular file its reader never sees.
TEST_F(OutputFileTest, AFifoIsWrittenInPlaceAndStaysOne) {
  ASSERT_EQ(::mkfifo((dir_ / "rows.fifo").c_str(), 0600), 0) << std::strerror(errno);
  fs::create_symlink("rows.fifo", dir_ / "link");
  for (const char* name : {"rows.fifo", "link"}) {
    SCOPED_TRACE(name);
    FifoReader reader(dir_ / "rows.fifo");
    {
      OutputFile f;
      ASSERT_TRUE(f.Open((dir_ / name).string()).ok());
      EXPECT_FALSE(f.staged());
      std::fputs("rows\n", f.stream());
      ASSERT_TRUE(f.Commit().ok());
    }
    EXPECT_EQ(reader.Text(), "rows\n");
    EXPECT_EQ(KindOfName(dir_ / "rows.fifo"), S_IFIFO);
    EXPECT_EQ(KindOfName(dir_ / "link"), S_IFLNK);
    EXPECT_FALSE(fs::exists(dir_ / (std::string(name) + ".tmp")));
  }
}

// Devices are written in place, never staged beside and renamed over; a
// device that takes nothing (/dev/full) fails the commit with its reason.
TEST_F(OutputFileTest, ADeviceIsWrittenInPlaceAndItsFailureReported) {
  const struct {
    const char* path;
    bool committed;
  } cases[] = {{"/dev/null", true}, {"/dev/full", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (::access(c.path, W_OK) != 0) GTEST_SKIP() << "no writable " << c.path;
    OutputFile f;
    ASSERT_TRUE(f.Open(c.path).ok());
    EXPECT_FALSE(f.staged());
    std::fputs("rows\n", f.stream());
    const Status committed = f.Commit();
    EXPECT_EQ(committed.ok(), c.committed) << committed.Reason;
    if (!c.committed) {
      EXPECT_EQ(committed.Reason, std::string("Cannot write ") + c.path + ": " + std::strerror(ENOSPC));
    }
    EXPECT_EQ(KindOfName(c.path), S_IFCHR);
  }
}

// Standard output under a name of its own (/dev/stdout, a link to
// /proc/self/fd/1) is the file the shell opened: written through that
// opening, appended to as it was, never truncated or replaced.
TEST_F(OutputFileTest, StandardOutputUnderAnyNameIsWrittenThroughItsOwnOpening) {
  const fs::path log = dir_ / "log.txt";
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  std::fflush(stdout);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "head\n", 5), 5);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  struct stat before {}, after {};
  ::stat(log.c_str(), &before);
  Status committed;
  bool staged = true;
  {
    OutputFile f;
    committed = f.Open("/dev/stdout");
    if (committed.ok()) {
      staged = f.staged();
      std::fputs("rows\n", f.stream());
      committed = f.Commit();
    }
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ASSERT_TRUE(committed.ok()) << committed.Reason;
  EXPECT_FALSE(staged);
  ::stat(log.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadAll(log), "head\nrows\n");
  EXPECT_FALSE(fs::exists(dir_ / "log.txt.tmp"));
}

// A socket can be neither opened for writing nor replaced: the open is
// refused with the system's reason and the socket stays.
TEST_F(OutputFileTest, ASocketIsRefusedAndStaysASocket) {
  const fs::path socket_path = dir_ / "s.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.string().size() >= sizeof address.sun_path) GTEST_SKIP() << "the folder's name is too long for a socket";
  std::strcpy(address.sun_path, socket_path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  OutputFile f;
  const Status opened = f.Open(socket_path.string());
  ::close(fd);
  EXPECT_EQ(opened.Reason, "Cannot create " + socket_path.string() + ": " + std::strerror(ENXIO));
  EXPECT_EQ(KindOfName(socket_path), S_IFSOCK);
  EXPECT_FALSE(fs::exists(socket_path.string() + ".tmp"));
}

// The outputs of one run are put in place together: when a later target
// cannot take its file (a folder stands there), no earlier one is renamed.
TEST_F(OutputFileTest, NoOutputIsRenamedWhenALaterOneCannotBePlaced) {
  std::ofstream(dir_ / "rows.txt") << "old rows";
  std::ofstream(dir_ / "names.txt") << "old names";
  fs::create_directory(dir_ / "counts");
  {
    OutputFile names, rows, counts;
    ASSERT_TRUE(names.Open((dir_ / "names.txt").string()).ok());
    ASSERT_TRUE(rows.Open((dir_ / "rows.txt").string()).ok());
    ASSERT_TRUE(counts.Open((dir_ / "counts").string()).ok());
    for (OutputFile* f : {&names, &rows, &counts}) std::fputs("new", f->stream());
    std::size_t failed = 0;
    const Status committed = CommitOutputs({&names, &rows, &counts}, &failed);
    EXPECT_FALSE(committed.ok());
    EXPECT_EQ(failed, 2u);
    EXPECT_EQ(committed.Reason, "Cannot write " + (dir_ / "counts").string() + ": " + std::strerror(EISDIR));
  }
  EXPECT_EQ(ReadAll(dir_ / "rows.txt"), "old rows");
  EXPECT_EQ(ReadAll(dir_ / "names.txt"), "old names");
  EXPECT_TRUE(fs::is_directory(dir_ / "counts"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

// A full disk and a read-only folder, on a tmpfs of 64 KiB: the file there
// stays as it was. Mounting needs root; elsewhere the test is skipped.
TEST_F(OutputFileTest, AFullDiskAndAReadOnlyFolderLeaveTheTargetAsItWas) {
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  const std::string target = (small / "rows.txt").string();
  std::ofstream(target) << "old";
  Status full;
  {
    OutputFile f;
    full = f.Open(target);
    if (full.ok()) {
      const std::string block(4096, 'x');
      for (int i = 0; i < 40; ++i) std::fputs(block.c_str(), f.stream());
      full = f.Commit();
    }
  }
  const std::string after_full = ReadAll(target);
  const bool remounted = ::mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") == 0;
  Status read_only;
  if (remounted) {
    OutputFile f;
    read_only = f.Open(target);
  }
  const std::string after_read_only = ReadAll(target);
  const bool left = fs::exists(target + ".tmp");
  ::umount2(small.c_str(), MNT_DETACH);
  EXPECT_EQ(full.Reason, "Cannot write " + target + ": " + std::strerror(ENOSPC));
  EXPECT_EQ(after_full, "old");
  ASSERT_TRUE(remounted);
  EXPECT_EQ(read_only.Reason, "Cannot create " + target + ": " + std::strerror(EROFS));
  EXPECT_EQ(after_read_only, "old");
  EXPECT_FALSE(left);
}

}  // namespace
