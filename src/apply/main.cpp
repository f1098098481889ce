#include "apply/apply_run.h"

int main(int argc, char** argv) { return RunApply(argc, argv); }
