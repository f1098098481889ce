#include "plessik/options.h"

#include "console/option_values.h"

namespace {

OptionTable ConverterOptionTable(ConverterExtras& extras) {
  return {.Options = {ClassesOption(extras.ClassesPath, "write the number and name of every class to FILE"),
                      SentencesOption(extras.SentencesPath,
                                      "write the rows of every list line to FILE, one count per line")},
          .Placement = OptionPlacement::kBeforeArguments,
          .HelpColumn = 20};
}

}  // namespace

ParsedOptions ParseConverterOptions(const std::vector<std::string>& args, ConverterExtras& extras) {
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseOptions(ConverterOptionTable(extras), static_cast<int>(argv.size()), argv.data());
}

std::string ConverterOptionsText() {
  ConverterExtras scratch;
  return "Options, before the parameters:\n" + OptionHelp(ConverterOptionTable(scratch));
}
