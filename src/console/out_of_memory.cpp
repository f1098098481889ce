#include "console/out_of_memory.h"

#include <cstdio>

int NotEnoughMemory(const char* program) {
  std::fprintf(stderr, "%s: Not enough memory!\n", program);
  return 1;
}
