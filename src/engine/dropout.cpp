#include "engine/dropout.h"

#include <cmath>

namespace {

// The finaliser of SplitMix64: a bijection of 64-bit values in which every
// input bit moves every output bit, cheap enough to run once per two
// neurons.
inline std::uint64_t Mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The odd constant of SplitMix64's counter: the keys of neighbouring pairs
// of neurons differ in many bits before they are mixed.
constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

// The key of one example's row of one layer. Hidden layers number at most
// 16 and positions stay far below 2^58, so (position, layer) packs into one
// value without overlap; the mixes are bijective, so distinct rows of an
// epoch get distinct keys.
inline std::uint64_t RowKey(const DropoutDraw& draw, std::int64_t position, int layer) {
  return Mix(draw.Key ^ Mix((static_cast<std::uint64_t>(position) << 5) + static_cast<std::uint64_t>(layer)));
}

// Neuron j's 32 bits: one half of the hash of its pair (j / 2).
inline std::uint32_t NeuronBits(std::uint64_t pair_bits, std::int64_t j) {
  return static_cast<std::uint32_t>(pair_bits >> (32 * (j & 1)));
}

}  // namespace

DropoutDraw MakeDropoutDraw(float rate, std::uint32_t seed, std::int64_t epoch) {
  DropoutDraw draw;
  // Below 2^-32 nothing is dropped; below 1, P x 2^32 fits 32 bits.
  draw.Threshold = static_cast<std::uint32_t>(std::ldexp(static_cast<double>(rate), 32));
  draw.Scale = 1.0f / (1.0f - rate);
  draw.Key = Mix(Mix(0x636f7276616e6501ULL ^ seed) + static_cast<std::uint64_t>(epoch));
  return draw;
}

void DropOutputs(const DropoutDraw& draw, std::int64_t position, int layer, std::int64_t first, std::int64_t count,
                 float* outputs, float* plain, std::uint8_t* kept) {
  const std::uint64_t row = RowKey(draw, position, layer);
  const std::int64_t end = first + count;
  std::uint64_t bits = Mix(row + static_cast<std::uint64_t>(first >> 1) * kGolden);
  for (std::int64_t j = first; j < end; ++j) {
    if (j != first && (j & 1) == 0) bits = Mix(row + static_cast<std::uint64_t>(j >> 1) * kGolden);
    kept[j - first] = NeuronBits(bits, j) >= draw.Threshold ? 1 : 0;
  }
  const float scale = draw.Scale;
  if (plain != nullptr) {
    for (std::int64_t k = 0; k < count; ++k) plain[k] = outputs[k];
  }
  for (std::int64_t k = 0; k < count; ++k) outputs[k] = kept[k] != 0 ? outputs[k] * scale : 0.0f;
}

void DropSums(const DropoutDraw& draw, const std::uint8_t* kept, float* sums, std::int64_t count) {
  const float scale = draw.Scale;
  for (std::int64_t k = 0; k < count; ++k) sums[k] = kept[k] != 0 ? sums[k] * scale : 0.0f;
}

void StartBunchDropout(BunchDropout& dropout, const Network& net, const DropoutDraw& draw) {
  dropout.Draw = draw;
  dropout.FirstPosition = 0;
  const std::size_t hidden =
      static_cast<std::size_t>(net.NumNeurons - net.NumOutputs) * static_cast<std::size_t>(BufferRows(net));
  dropout.Kept.assign(hidden, 0);
  dropout.Plain.assign(hidden, 0.0f);
}
