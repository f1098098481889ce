#pragma once
// A 64-bit hash of a stream of bytes, the same however the stream is cut
// into pieces: two copies of a file whose hashes agree hold, for any
// practical purpose, the same bytes. It tells copies apart; it is no
// protection against a file made to collide. One wide multiply per 16
// bytes, two lanes side by side (a stripe of 32 bytes), each lane's state
// turned before it takes the next product so that the order of the bytes
// counts: hashing costs little beside reading, and the loader hashes every
// byte it parses.

#include <cstddef>
#include <cstdint>

class ContentHash {
 public:
  void Add(const char* bytes, std::size_t count);
  // The hash of every byte added so far.
  std::uint64_t Value() const;

 private:
  static constexpr std::size_t kLanes = 2;
  static constexpr std::size_t kStripe = 16 * kLanes;
  void MixStripe(const char* stripe);

  std::uint64_t lanes_[kLanes] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full};
  // The bytes of a stripe not yet whole.
  char pending_[kStripe] = {};
  std::size_t pending_bytes_ = 0;
  std::uint64_t length_ = 0;
};
