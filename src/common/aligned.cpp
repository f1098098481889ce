#include "common/aligned.h"

#include <cstddef>
#include <cstdlib>

void* AllocAligned(std::size_t size, std::size_t alignment) {
  if (size == 0) return nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* p = nullptr;
  if (posix_memalign(&p, alignment, size) != 0) return nullptr;
  return p;
}

void* ShrinkAligned(void* block, std::size_t size) {
  // realloc keeps malloc's own alignment, which is all the buffers need
  // (kBufferAlignment); a failed shrink leaves the larger block, still valid.
  static_assert(kBufferAlignment <= alignof(std::max_align_t));
  void* p = std::realloc(block, size);
  return p ? p : block;
}

void FreeAligned(void* block) { std::free(block); }
