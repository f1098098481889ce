#include "mpi/mpi_main.h"

int main(int argc, char** argv) { return RunCorvaneMpi(argc, argv); }
