#include "common/background_writer.h"

#include <gtest/gtest.h>

#include "common/block_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kFullReason = std::string("Cannot write /dev/full: ") + std::strerror(ENOSPC);

// Fills the free batch with `pieces` and hands it over.
Status HandPieces(BackgroundWriter& writer, const std::vector<std::string>& pieces) {
  TextBatch& batch = writer.Free();
  batch.Pieces.assign(pieces.size(), {});
  batch.Used.assign(pieces.size(), 0);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Room beyond the used characters, as the formatting passes leave it.
    batch.Pieces[i].assign(pieces[i].begin(), pieces[i].end());
    batch.Pieces[i].resize(pieces[i].size() + 8, '#');
    batch.Used[i] = pieces[i].size();
  }
  return writer.Hand();
}

TEST(BackgroundWriter, WritesThePiecesOfEveryBatchInOrder) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::string expected;
  {
    BackgroundWriter writer(file, "t.txt");
    for (int block = 0; block < 50; ++block) {
      const std::vector<std::string> pieces = {std::to_string(block) + "a,", "", std::to_string(block) + "b\n"};
      for (const std::string& piece : pieces) expected += piece;
      ASSERT_TRUE(HandPieces(writer, pieces).ok());
    }
    ASSERT_TRUE(writer.Finish().ok());
  }
  std::rewind(file);
  std::string got(expected.size() + 1, '\0');
  got.resize(std::fread(got.data(), 1, got.size(), file));
  std::fclose(file);
  EXPECT_EQ(got, expected);
}

TEST(BackgroundWriter, ReportsAWriteThatFellShort) {
  FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  std::setvbuf(full, nullptr, _IONBF, 0);
  bool handed = true;
  {
    BackgroundWriter writer(full, "/dev/full");
    for (int block = 0; block < 3 && handed; ++block) handed = HandPieces(writer, {std::string(1000, 'x')}).ok();
    EXPECT_FALSE(writer.Finish().ok());
  }
  std::fclose(full);
}

// The write fails on the writer's thread, whose errno is its own: the
// caller must see that write's reason, not whatever its own errno held
// (corvane-norm once said "Inappropriate ioctl for device" on a full disk).
TEST(BackgroundWriter, TheFailedWritesReasonReachesTheCaller) {
  FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  std::setvbuf(full, nullptr, _IONBF, 0);
  {
    BackgroundWriter writer(full, "/dev/full");
    ASSERT_TRUE(HandPieces(writer, {std::string(1000, 'x')}).ok());
    errno = ENOTTY;
    EXPECT_EQ(writer.Finish().Reason, kFullReason);
    errno = ENOTTY;
    EXPECT_EQ(HandPieces(writer, {"y"}).Reason, kFullReason);
  }
  std::fclose(full);
}

TEST(BlockWriter, AnEarlierFailedWritesReasonComesWithFlush) {
  FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  std::setvbuf(full, nullptr, _IONBF, 0);
  BlockWriter writer(full, "/dev/full", 16);
  // The first block goes out (and fails) from Room(), long before Flush.
  for (int i = 0; i < 3; ++i) {
    char* p = writer.Room();
    p = std::copy_n("0123456789abcdef", 16, p);
    writer.Commit(p);
  }
  errno = ENOTTY;
  EXPECT_EQ(writer.Flush().Reason, kFullReason);
  std::fclose(full);
}

}  // namespace
