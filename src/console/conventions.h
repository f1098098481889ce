#pragma once
// Console conventions of corvane and plessik, for their drivers only: every
// message goes to standard output, and a fatal message is followed by one key
// press so that a console window opened for the run stays visible.

#include <string>

#include "common/notes.h"

// Reads one character from standard input (returns at once when it is
// closed). When standard input is a terminal, a person is waiting at it:
// standard error first says what the pause wants (KeyPrompt), so the run does
// not seem to hang. Standard output is never touched beyond a flush.
void WaitForKey();

// The words before a key wait on a terminal, without a line end: the key
// pressed (Enter, for a terminal hands the line over only then) ends it.
const char* KeyPrompt();

// Prints the library's notes on standard output in the order they were
// made, and empties them.
void PrintNotes(Notes& notes);

// The system's words behind a fixed message on standard output ("Cannot
// write the weights file X!"), as "PROGRAM: CAUSE" on standard error once
// standard output is flushed, so both streams read in order on a terminal.
// Nothing for an empty cause.
void PrintCause(const std::string& program, const std::string& cause);
