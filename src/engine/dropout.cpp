#include "engine/dropout.h"

#include <cmath>

#include "net/f32x8.h"

namespace {

// The finaliser of SplitMix64: a bijection of 64-bit values in which every
// input bit moves every output bit. It keys each row once.
inline std::uint64_t Mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The key of one example's row of one layer. Hidden layers number at most
// 16 and positions stay far below 2^58, so (position, layer) packs into one
// value without overlap; the mixes are bijective, so distinct rows of an
// epoch get distinct keys.
inline std::uint64_t RowKey(const DropoutDraw& draw, std::int64_t position, int layer) {
  return Mix(draw.Key ^ Mix((static_cast<std::uint64_t>(position) << 5) + static_cast<std::uint64_t>(layer)));
}

// Neuron j's 32 bits from its row's key: a 32-bit integer hash (Wellons'
// lowbias32, a bijection) of the neuron's counter, offset by one half of the
// key and turned by the other. Two multiplies of 32-bit lanes per neuron,
// which vector units do eight or sixteen at a time.
inline std::uint32_t NeuronBits(std::uint32_t low, std::uint32_t high, std::uint32_t j) {
  std::uint32_t x = (low + j * 0x9e3779b9U) ^ high;
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  return x ^ (x >> 16);
}

// One loop for every width: integer hashes and one product per value, so
// each width gives the same bits.
inline void DrawAndMask(std::uint64_t row, std::uint32_t threshold, float scale, std::int64_t first,
                        std::int64_t count, float* outputs, float* plain, float* factors) {
  const auto low = static_cast<std::uint32_t>(row), high = static_cast<std::uint32_t>(row >> 32);
  const auto start = static_cast<std::uint32_t>(first);
  for (std::int64_t k = 0; k < count; ++k) {
    const std::uint32_t bits = NeuronBits(low, high, start + static_cast<std::uint32_t>(k));
    const float factor = bits >= threshold ? scale : 0.0f;
    factors[k] = factor;
    plain[k] = outputs[k];
    outputs[k] = outputs[k] * factor;
  }
}

void DropOutputs4(const DropoutDraw& draw, std::int64_t position, int layer, std::int64_t first, std::int64_t count,
                  float* outputs, float* plain, float* factors) {
  DrawAndMask(RowKey(draw, position, layer), draw.Threshold, draw.Scale, first, count, outputs, plain, factors);
}

CORVANE_AVX2_LOOP void DropOutputs8(const DropoutDraw& draw, std::int64_t position, int layer, std::int64_t first,
                                    std::int64_t count, float* outputs, float* plain, float* factors) {
  DrawAndMask(RowKey(draw, position, layer), draw.Threshold, draw.Scale, first, count, outputs, plain, factors);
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
                 float* outputs, float* plain, float* factors) {
  (HasAvx2Lanes() ? DropOutputs8 : DropOutputs4)(draw, position, layer, first, count, outputs, plain, factors);
}

DropOutputsFn DropOutputsAt(int lanes) {
  if (lanes == 4) return DropOutputs4;
  if (lanes == 8 && HasAvx2Lanes()) return DropOutputs8;
  return nullptr;
}

void DropSums(const float* factors, float* sums, std::int64_t count) {
  for (std::int64_t k = 0; k < count; ++k) sums[k] = sums[k] * factors[k];
}

void StartBunchDropout(BunchDropout& dropout, const Network& net, const DropoutDraw& draw) {
  dropout.Draw = draw;
  dropout.FirstPosition = 0;
  const std::size_t hidden =
      static_cast<std::size_t>(net.NumNeurons - net.NumOutputs) * static_cast<std::size_t>(BufferRows(net));
  dropout.Factors.assign(hidden, 0.0f);
  dropout.Plain.assign(hidden, 0.0f);
}
