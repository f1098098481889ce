#pragma once
// The rows of a data file streamed through a pass a block at a time, for a
// pass whose memory must not grow with the file (corvane-norm).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/progress.h"
#include "common/status.h"
#include "common/thread_team.h"
#include "datafile/row_blocks.h"
#include "datafile/training_data.h"

// Rows of a data file handed on a block at a time by StreamDataRows: Count
// rows from row FirstRow of the file, F floats each, and their class
// indices (none when unlabelled). Valid until the next block.
struct RowBlock {
  std::int64_t FirstRow = 0;
  std::int64_t Count = 0;
  float* Values = nullptr;
  const std::int32_t* Labels = nullptr;
};

// What a streaming pass does with the rows. Start (when set) is given F as
// soon as the first line is read and before any row is parsed; Take gets
// every block in file order. A refusal of either ends the parsing.
struct RowStream {
  std::function<Status(std::int64_t features)> Start;
  std::function<Status(RowBlock& block)> Take;
  // When set, gets where every block of lines starts (RowMark), so that a
  // later read can start at any of them.
  std::vector<RowMark>* Marks = nullptr;
};

// The loader's one read in blocks, for a pass whose memory must not grow
// with the file: the rows of each block are parsed by the parts of `team`
// into a buffer of one block and handed to `stream`. The outcome has the
// shape (all rows, also after a refusal), and the refusals in the order of
// the loading steps: a file that cannot be read, the shape check with no
// neighbours (or Start's refusal), then the first refused row or Take's
// refusal.
DataLoad StreamDataRows(const std::string& path, DataLayout layout, RowStream& stream, ThreadTeam* team = nullptr,
                        Progress* progress = nullptr, const char* label = "Reading rows",
                        std::size_t block_size = kLoadBlockSize);
