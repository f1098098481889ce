#include "corvane/driver.h"

int main(int argc, char** argv) { return RunCorvane(argc, argv); }
