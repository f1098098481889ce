#pragma once
// Memory that runs out where no size was checked before the allocation (a
// vector or text grown past the memory) ends a program with its own
// message instead of an abort. Each program's driver entry runs the program
// through CatchOutOfMemory once; library code returns a status for the
// sizes it checks and lets the rest reach this edge. Unwinding on the way
// removes every staged output, so no target is touched.

#include <new>
#include <stdexcept>

// run() or, when memory ran out inside it, out_of_memory(): the exit status.
template <typename Run, typename OutOfMemory>
int CatchOutOfMemory(Run&& run, OutOfMemory&& out_of_memory) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return out_of_memory();
}

// The answer of a program that reports on standard error:
// "PROGRAM: Not enough memory!" and status 1.
int NotEnoughMemory(const char* program);
