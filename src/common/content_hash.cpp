#include "common/content_hash.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint64_t kMultiplier1 = 0x87C37B91114253D5ull;
constexpr std::uint64_t kMultiplier2 = 0x4CF5AD432745937Full;

std::uint64_t RotateLeft(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// Spreads every bit of `h` over the whole word.
std::uint64_t Finish(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

std::uint64_t Mix(std::uint64_t state, std::uint64_t word) {
  return RotateLeft(state ^ (word * kMultiplier1), 31) * kMultiplier2;
}

constexpr std::uint64_t kKeys[4] = {0xA0761D6478BD642Full, 0xE7037ED1A0B428DBull, 0x8EBC6AF09C88C6E3ull,
                                    0x589965CC75374CC3ull};

// The 128-bit product of two words folded to one.
std::uint64_t FoldedProduct(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

}  // namespace

// The products depend on nothing but the bytes, so they overlap; a lane
// waits only for a turn and an add.
void ContentHash::MixStripe(const char* stripe) {
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    std::uint64_t words[2];
    std::memcpy(words, stripe + 16 * lane, 16);
    lanes_[lane] =
        RotateLeft(lanes_[lane], 23) + FoldedProduct(words[0] ^ kKeys[2 * lane], words[1] ^ kKeys[2 * lane + 1]);
  }
}

void ContentHash::Add(const char* bytes, std::size_t count) {
  // An empty piece may come as a null pointer, which memcpy must not get.
  if (count == 0) return;
  length_ += count;
  // Complete the pending stripe first, so that stripes fall at the same
  // offsets of the stream whatever the pieces were.
  if (pending_bytes_ != 0) {
    const std::size_t take = std::min(count, kStripe - pending_bytes_);
    std::memcpy(pending_ + pending_bytes_, bytes, take);
    pending_bytes_ += take;
    bytes += take;
    count -= take;
    if (pending_bytes_ < kStripe) return;
    MixStripe(pending_);
    pending_bytes_ = 0;
  }
  for (; count >= kStripe; count -= kStripe, bytes += kStripe) MixStripe(bytes);
  std::memcpy(pending_, bytes, count);
  pending_bytes_ = count;
}

std::uint64_t ContentHash::Value() const {
  std::uint64_t h = 0;
  for (std::uint64_t lane : lanes_) h = Mix(h, Finish(lane));
  // The tail, zero-padded to whole words; the length tells a tail of zeros
  // from none.
  char tail[kStripe] = {};
  std::memcpy(tail, pending_, pending_bytes_);
  for (std::size_t at = 0; at < pending_bytes_; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, tail + at, 8);
    h = Mix(h, word);
  }
  return Finish(h ^ RotateLeft(length_, 17));
}
