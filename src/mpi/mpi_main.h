#pragma once
// corvane-mpi: corvane's training on the processes of MPI_COMM_WORLD.

// MPI is started and ended here. Returns the exit status: 0 after a complete
// run, 1 after a failure, 2 after a usage error; --help and --version print
// and return 0.
int RunCorvaneMpi(int argc, char** argv);
