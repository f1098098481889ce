#pragma once
// Number conversion by the C library's atoi/atof rules: leading blanks are
// skipped, an optional sign, then the longest number prefix; text that holds
// no number converts to 0 and nothing is ever reported as an error. Scripts
// and stored files rely on these rules (a class written as 2.0 reads as 2).

#include <cstdint>

// atoi on a terminated text, saturating instead of overflowing.
int CAtoi(const char* text);
// atoi on the range [first, last), not terminated; saturates to the int64 range.
std::int64_t CAtoiRange(const char* first, const char* last);
// atof on a terminated text.
double CAtof(const char* text);
// (float)atof on the range [first, last), not terminated. Exactly the value
// atof gives, rounded to float, but without atof's cost for the common
// plain decimal form.
float CAtofRangeToFloat(const char* first, const char* last);
// The fast path of the above for the form printf's "%f" writes:
// [-]digits[.digits] with at most 15 digits, ending at `last` or at the first
// `delimiter`. Returns where it stopped, or nullptr for any other form (the
// caller then falls back to CAtofRangeToFloat).
const char* ScanPlainDecimalToFloat(const char* first, const char* last, char delimiter, float& value);
