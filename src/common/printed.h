#pragma once
// printf's text as a string, for library code that hands its messages back
// to a program instead of printing them.

#include <string>

// The text printf would write for `format`, of any length.
std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
