#include "console/standard_output.h"
#include "trainer/driver.h"

int main(int argc, char** argv) { return FinishStandardOutput("corvane", RunCorvane(argc, argv), 1); }
