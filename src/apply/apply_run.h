#pragma once
// The whole run of corvane-apply, from the arguments to the files written.

// Returns the exit status: 0 after a complete run, 1 after a failure, 2
// after a usage error. Failures print one line to standard error.
int RunApply(int argc, char** argv);
