#pragma once
// The shuffled order of the full-database epochs: every epoch presents the
// training rows in a fresh random order, drawn from the run's seed so that a
// run repeats exactly.

#include <cstdint>
#include <vector>

struct RowOrder {
  // A permutation of 0 .. rows - 1, the order of the coming epoch.
  std::vector<std::int32_t> Rows;
  // The state of the order's own generator: 64 bits, since the program's
  // generator of 15-bit values cannot draw evenly among millions of rows.
  std::uint64_t State = 0;
};

// An order over `rows` rows, its generator seeded with `seed`. False when the
// memory ran out.
bool StartRowOrder(RowOrder& order, std::int32_t rows, std::uint64_t seed);
// The state of the `stream`-th of many orders drawn from one seed: seed and
// number mixed (splitmix64), so that neighbouring numbers give unrelated
// orders and any one of them is drawn without the others.
std::uint64_t OrderState(std::uint64_t seed, std::uint64_t stream);
// `values` in the order ShuffleRows would give their indices, from a
// generator at `state`: what ShuffleRows draws, without a permutation of
// its own.
void ShuffleValues(std::vector<std::int64_t>& values, std::uint64_t state);
// The next epoch's order: the rows in file order, then shuffled (each of the
// rows! orders equally likely), so that an epoch's order depends on the seed
// and the number of epochs before it only.
void ShuffleRows(RowOrder& order);
