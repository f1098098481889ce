#include "norm/norm_cli.h"

int main(int argc, char** argv) { return RunNorm(argc, argv); }
