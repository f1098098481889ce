#include "console/option_values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "common/blank.h"
#include "common/printed.h"

namespace {

template <typename T>
TakeValue WholeInto(T& target, T low, T high, bool* given) {
  return [&target, low, high, given](std::string_view value) -> std::string {
    unsigned long long number = 0;
    if (!ReadWholeNumber(value, static_cast<unsigned long long>(low), static_cast<unsigned long long>(high),
                         number)) {
      return ValueRefusal(Printed("takes a whole number from %lld to %lld", static_cast<long long>(low),
                                  static_cast<long long>(high)),
                          value);
    }
    target = static_cast<T>(number);
    if (given) *given = true;
    return {};
  };
}

bool InRange(float value, const NumberRange& r) {
  const bool above = r.LowIncluded ? value >= r.Low : value > r.Low;
  const bool below = r.HighIncluded ? value <= r.High : value < r.High;
  return above && below;
}

// The whole text as one number strtod reads, without blanks around it.
bool ReadNumber(std::string_view text, double& out) {
  if (text.empty() || IsBlank(static_cast<unsigned char>(text.front()))) return false;
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  out = std::strtod(s.c_str(), &end);
  return *end == '\0' && errno != ERANGE;
}

}  // namespace

bool ReadWholeNumber(std::string_view text, unsigned long long low, unsigned long long high,
                     unsigned long long& out) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = std::strtoull(std::string(text).c_str(), nullptr, 10);
  return out >= low && out <= high;
}

std::string ValueRefusal(const std::string& words, std::string_view value) {
  return Printed("%s, not \"%.*s\"", words.c_str(), static_cast<int>(value.size()), value.data());
}

std::string ChoiceWords(const std::vector<const char*>& names) {
  std::string words;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) words += i + 1 == names.size() ? " or " : ", ";
    words += names[i];
  }
  return words;
}

TakeValue NameInto(std::string& target, const char* empty_refusal) {
  return [&target, empty_refusal](std::string_view value) -> std::string {
    if (value.empty()) return empty_refusal;
    target = std::string(value);
    return {};
  };
}

TakeValue FlagInto(bool& target) {
  return [&target](std::string_view) -> std::string {
    target = true;
    return {};
  };
}

TakeValue WholeNumberInto(std::int32_t& target, std::int32_t low, std::int32_t high, bool* given) {
  return WholeInto(target, low, high, given);
}

TakeValue WholeNumberInto(std::uint32_t& target, std::uint32_t low, std::uint32_t high, bool* given) {
  return WholeInto(target, low, high, given);
}

TakeValue NumberInto(float& target, NumberRange range, bool* given) {
  return [&target, range, given](std::string_view value) -> std::string {
    double number = 0;
    const bool read = ReadNumber(value, number);
    const float kept = static_cast<float>(number);
    if (!read || !std::isfinite(kept) || !InRange(kept, range)) {
      return ValueRefusal(Printed("takes a number %s %g and %s %g", range.LowIncluded ? "of at least" : "above",
                                  static_cast<double>(range.Low), range.HighIncluded ? "at most" : "below",
                                  static_cast<double>(range.High)),
                          value);
    }
    target = kept;
    if (given) *given = true;
    return {};
  };
}

OptionSpec SentencesOption(std::string& target, const char* help, const char* empty_refusal) {
  return {"sentences", "FILE", NameInto(target, empty_refusal), help};
}

OptionSpec ClassesOption(std::string& target, const char* help) { return {"classes", "FILE", NameInto(target), help}; }

OptionSpec TrainFractionOption(float& fraction, bool& given, bool one_included, const char* help) {
  return {"train-fraction", "R", NumberInto(fraction, {0.0f, false, 1.0f, one_included}, &given), help};
}

OptionSpec UnlabelledOption(bool& target, const char* help) { return {"unlabelled", nullptr, FlagInto(target), help}; }
