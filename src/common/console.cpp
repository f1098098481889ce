#include "common/console.h"

#include <cstdio>
#include <cstdlib>

void WaitForKey() {
  std::fflush(stdout);
  (void)std::getchar();
}

void FatalExit(const char* message, int status) {
  std::fputs(message, stdout);
  WaitForKey();
  std::exit(status);
}
