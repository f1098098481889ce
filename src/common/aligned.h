#pragma once
// Aligned storage for the buffers handed to the BLAS kernels.

#include <cstddef>
#include <utility>

// A block whose start is a multiple of `alignment` (a power of two), or null
// when `size` is 0 or no memory is left.
void* AllocAligned(std::size_t size, std::size_t alignment);
// Shrinks a block from AllocAligned to `size` bytes (> 0, at most its size),
// keeping its contents and its alignment; may move it.
void* ShrinkAligned(void* block, std::size_t size);
// Releases a block from AllocAligned; null is ignored.
void FreeAligned(void* block);

inline constexpr std::size_t kBufferAlignment = 16;

// Owns `count` elements of T from AllocAligned. Elements are not initialised:
// every user writes before it reads, and clearing millions of floats that are
// about to be overwritten is wasted time.
template <typename T>
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  // Empty (data() == nullptr) when the allocation failed or count is 0.
  static AlignedBuffer Allocate(std::size_t count) {
    AlignedBuffer b;
    if (count == 0 || count > static_cast<std::size_t>(-1) / sizeof(T)) return b;
    b.data_ = static_cast<T*>(AllocAligned(count * sizeof(T), kBufferAlignment));
    if (b.data_) b.size_ = count;
    return b;
  }
  AlignedBuffer(AlignedBuffer&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  AlignedBuffer& operator=(AlignedBuffer&& o) noexcept {
    if (this != &o) {
      FreeAligned(data_);
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer() { FreeAligned(data_); }

  // Gives back the storage beyond the first `count` elements, which keep
  // their values; for a block allocated for the most it might have to hold.
  void ShrinkTo(std::size_t count) {
    if (count >= size_) return;
    if (count == 0) {
      FreeAligned(std::exchange(data_, nullptr));
      size_ = 0;
      return;
    }
    data_ = static_cast<T*>(ShrinkAligned(data_, count * sizeof(T)));
    size_ = count;
  }

  T* data() const { return data_; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) const { return data_[i]; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};
