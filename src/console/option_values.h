#pragma once
// The one set of value parsers of the options, and the options several
// programs share. A number's text must be the number and nothing else: no
// blank before or after it (strtod would skip leading ones and stop at
// trailing ones, so " 0.5" and "0.5 " used to differ), so a value that a
// script built with a stray blank is refused rather than read as something
// else; a whole number also takes no sign, exponent or fraction. A refusal
// repeats the value: `takes WHAT, not "VALUE"`.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/command_line.h"

// A whole decimal number within [low, high]: digits only.
bool ReadWholeNumber(std::string_view text, unsigned long long low, unsigned long long high,
                     unsigned long long& out);

// The refusal of a value: `WORDS, not "VALUE"` ("takes a whole number from
// 0 to 9, not "x"").
std::string ValueRefusal(const std::string& words, std::string_view value);

// What an empty name is refused with, unless a program's own words are kept.
inline constexpr const char* kEmptyFileName = "needs a file name, not an empty one";

// A name that must not be empty (an empty one would read as the option
// left out, or name no file), refused with `empty_refusal`.
TakeValue NameInto(std::string& target, const char* empty_refusal = kEmptyFileName);

// A flag that sets `target`.
TakeValue FlagInto(bool& target);

// A whole number from `low` to `high` into `target` (an int32 or uint32);
// `given`, when not null, is set once it is taken.
TakeValue WholeNumberInto(std::int32_t& target, std::int32_t low, std::int32_t high, bool* given = nullptr);
TakeValue WholeNumberInto(std::uint32_t& target, std::uint32_t low, std::uint32_t high, bool* given = nullptr);

// The bounds of a real number, each included or not.
struct NumberRange {
  float Low;
  bool LowIncluded;
  float High;
  bool HighIncluded;
};

// A real number into `target`, checked as the float it is kept in (so
// 0.999999999, which rounds to 1, is not below 1): "takes a number of at
// least 0 and below 1", "takes a number above 0 and at most 1".
TakeValue NumberInto(float& target, NumberRange range, bool* given = nullptr);

// One of a few words, each standing for a value of `target`: "takes a, b or c".
template <typename T>
TakeValue ChoiceInto(T& target, std::vector<std::pair<const char*, T>> choices, bool* given = nullptr);

std::string ChoiceWords(const std::vector<const char*>& names);

// The options several programs share, each with the help lines of the
// program it is in. --sentences FILE: the rows of each sentence, one count
// per line; --classes FILE: one class name per line.
OptionSpec SentencesOption(std::string& target, const char* help, const char* empty_refusal = kEmptyFileName);
OptionSpec ClassesOption(std::string& target, const char* help);
// --train-fraction R: the training part of a cross-validation run's data,
// above 0 and below 1 (or, with `one_included`, at most 1).
OptionSpec TrainFractionOption(float& fraction, bool& given, bool one_included, const char* help);
// --unlabelled: rows without a class number.
OptionSpec UnlabelledOption(bool& target, const char* help);

template <typename T>
TakeValue ChoiceInto(T& target, std::vector<std::pair<const char*, T>> choices, bool* given) {
  return [&target, choices = std::move(choices), given](std::string_view value) -> std::string {
    std::vector<const char*> names;
    for (const auto& [name, choice] : choices) {
      if (value == name) {
        target = choice;
        if (given) *given = true;
        return {};
      }
      names.push_back(name);
    }
    return ValueRefusal("takes " + ChoiceWords(names), value);
  };
}
