#pragma once
// The converter's options: the table that console's parser reads before its
// seven or eight arguments. Only arguments at the front that start with
// "--" are options, so a run without them reads its arguments exactly as
// before.

#include <string>
#include <vector>

#include "console/command_line.h"

struct ConverterExtras {
  // --classes: where the name of every class goes.
  std::string ClassesPath;
  // --sentences: where the rows of each list line go, one count per line.
  std::string SentencesPath;
};

// Reads the options at the front of args[1..] into `extras`.
ParsedOptions ParseConverterOptions(const std::vector<std::string>& args, ConverterExtras& extras);

// The option lines of the help text.
std::string ConverterOptionsText();
