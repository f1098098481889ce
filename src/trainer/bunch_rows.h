#pragma once
// Where the bunch epoch takes its bunches from, one after the other. In
// file order a bunch is read in place (consecutive rows one stride apart),
// or copied with its windows clamped where one reaches across a sentence's
// end; in a shuffled order its windows are gathered by the order into one
// block of BunchSize input rows (the only memory the order costs besides
// the permutation); and a process that shares the epoch with others
// (EpochData::Sharing) takes only its slice of every bunch. The bunch loop
// sees none of this: it gets inputs, labels and a row count.

#include <cstdint>
#include <vector>

#include "net/network.h"
#include "trainer/epoch_data.h"

// One bunch: Rows inputs, row r's at Inputs + r x Stride, and their labels.
struct Bunch {
  const float* Inputs = nullptr;
  std::int32_t Stride = 0;
  const std::int32_t* Labels = nullptr;
  // The rows this process holds of it: 0 for a process whose slice is empty
  // (a bunch of fewer rows than processes).
  std::int32_t Rows = 0;
  // The epoch's training rows up to the end of the bunch, over every
  // process (what the speed line counts).
  std::int64_t EpochRowsDone = 0;
  // The position of row 0 in the epoch's order (the bunch's first, or this
  // process's slice's): the rows' dropout masks are drawn for their places.
  std::int64_t FirstPosition = 0;
};

struct BunchRows {
  const EpochData* Data = nullptr;
  std::int32_t EpochRows = 0;
  std::int32_t BunchSize = 0;
  std::int32_t Width = 0;
  std::int32_t Neighbors = 0;
  // The training row the next bunch starts at, and in file order where its
  // inputs and labels are; in a shuffled order its place in the order.
  std::int64_t First = 0;
  const float* Input = nullptr;
  const std::int32_t* Labels = nullptr;
  std::int64_t Position = 0;
  // A gathered or clamped bunch is copied here.
  std::vector<float> Block;
  // With held rows, the rows a bunch in file order reaches.
  std::vector<float> HeldBlock;
  std::vector<std::int32_t> BlockLabels;
};

// The bunches of an epoch over `rows` training rows of `data`, for `net`.
void StartBunchRows(BunchRows& source, const Network& net, const EpochData& data, std::int32_t rows);
// The next bunch; false after the last.
bool NextBunch(BunchRows& source, Bunch& bunch, ThreadTeam* team);
