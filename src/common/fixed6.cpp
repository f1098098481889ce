#include "common/fixed6.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/cnum.h"

namespace {

// Below this magnitude the scaled value is an integer a double holds exactly,
// so the integer path below is exact.
constexpr double kExactScaledLimit = 9007199254740992.0;  // 2^53

}  // namespace

namespace fixed6_detail {

char* FormatWide(char* out, double x) {
  // Infinities and NaNs take printf's texts; the rest is exact from to_chars,
  // which rounds as printf does.
  if (!std::isfinite(x)) return out + std::snprintf(out, kMaxValueChars, "%f", x);
  return std::to_chars(out, out + kMaxValueChars, x, std::chars_format::fixed, 6).ptr;
}

char* WriteWhole(char* out, std::uint64_t whole) { return std::to_chars(out, out + 24, whole).ptr; }

}  // namespace fixed6_detail

float fixed6_detail::ReadBackWide(float value) {
  const double x = value;
  const double scaled = std::nearbyint(x * 1e6);
  if (std::fabs(scaled) < kExactScaledLimit) {
    // The text is |scaled| / 10^6 exactly; one division of two exact doubles
    // rounds correctly, as the reader's conversion of that text does.
    return static_cast<float>(std::copysign(std::fabs(scaled) / 1e6, x));
  }
  char text[kMaxValueChars];
  return CAtofRangeToFloat(text, FormatFixed6(text, value));
}
