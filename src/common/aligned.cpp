#include "common/aligned.h"

#include <cstdlib>

void* AllocAligned(std::size_t size, std::size_t alignment) {
  if (size == 0) return nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* p = nullptr;
  if (posix_memalign(&p, alignment, size) != 0) return nullptr;
  return p;
}

void FreeAligned(void* block) { std::free(block); }
