#pragma once
// Console conventions shared by both programs: every message goes to standard
// output, and a fatal message is followed by one key press so that a console
// window opened for the run stays visible.

// Reads one character from standard input (returns at once when it is closed).
void WaitForKey();

// Prints `message` as it stands, flushes, waits for a key and ends the
// program with `status`. For failures deep inside a step (an allocation
// while the network is built) where there is nothing to unwind: output files
// are only ever replaced by rename, so ending here leaves them intact.
[[noreturn]] void FatalExit(const char* message, int status = 1);
