#pragma once
// The whole run of corvane, from the arguments to the files written back.

// Returns the program's exit status: 0 after a completed run, 1 after every
// failure (each failure prints its message and waits for a key first).
int RunCorvane(int argc, char** argv);
