#include <string>
#include <vector>

#include "plessik/driver.h"

int main(int argc, char** argv) { return RunConverter(std::vector<std::string>(argv, argv + argc)); }
