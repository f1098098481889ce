#pragma once
// The whole run of corvane-norm, from the arguments to the files written.

// Returns the exit status: 0 after a complete run, 1 after a failure, 2
// after a usage error. Messages go to standard error.
int RunNorm(int argc, char** argv);
