#pragma once
// Numbers written as printf's "%f" writes them, without its cost: plessik's
// rows and corvane-norm's normalised rows are tens of millions of values, and
// corvane reads them back by the atof rules.

#include <cstddef>

// Room reserved per value: the longest "%f" text of a float is 47 characters
// (sign, 39 digits, point, 6 decimals), plus its separator.
inline constexpr std::size_t kMaxValueChars = 64;

// Writes `value` widened to double exactly as printf's "%f" does (six
// decimals, no exponent, "-0.000000" for negative zero, printf's texts for
// infinities and NaNs) and returns the end of the text. `out` needs room for
// kMaxValueChars characters.
char* FormatFixed6(char* out, float value);

// The float a data-file reader gets back from the text FormatFixed6 writes
// for `value`: the value rounded to six decimals, then to float.
float ReadBackFixed6(float value);
