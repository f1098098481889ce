#include "trainer/row_order.h"

#include <exception>
#include <numeric>
#include <utility>

namespace {

// splitmix64: one multiply-xorshift mix per value, all 64 bits well spread
// from any seed, 0 included.
std::uint64_t NextBits(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A draw from 0 .. bound - 1 with every value equally likely: the top of the
// 64 x 32-bit product, with the few draws that would favour the low values
// drawn again.
std::uint32_t Below(std::uint64_t& state, std::uint32_t bound) {
  const std::uint32_t threshold = static_cast<std::uint32_t>(-bound) % bound;
  for (;;) {
    const std::uint64_t product = (NextBits(state) >> 32) * bound;
    if (static_cast<std::uint32_t>(product) >= threshold) return static_cast<std::uint32_t>(product >> 32);
  }
}

}  // namespace

std::uint64_t OrderState(std::uint64_t seed, std::uint64_t stream) {
  std::uint64_t state = seed;
  std::uint64_t mixed = NextBits(state) ^ stream;
  return NextBits(mixed);
}

bool StartRowOrder(RowOrder& order, std::int32_t rows, std::uint64_t seed) {
  try {
    order.Rows.resize(static_cast<std::size_t>(rows > 0 ? rows : 0));
  } catch (const std::exception&) {
    return false;
  }
  order.State = seed;
  return true;
}

namespace {

// Fisher-Yates from the back.
template <typename T>
void Shuffle(std::vector<T>& values, std::uint64_t& state) {
  for (std::size_t i = values.size(); i > 1; --i) {
    const std::uint32_t j = Below(state, static_cast<std::uint32_t>(i));
    std::swap(values[i - 1], values[j]);
  }
}

}  // namespace

void ShuffleRows(RowOrder& order) {
  std::iota(order.Rows.begin(), order.Rows.end(), 0);
  Shuffle(order.Rows, order.State);
}

void ShuffleValues(std::vector<std::int64_t>& values, std::uint64_t state) { Shuffle(values, state); }
