#include "console/command_line.h"

#include <cstdio>
#include <set>

#include "console/program_info.h"

namespace {

const OptionSpec kHelpOption{"help", nullptr, nullptr, "print this text and exit"};
const OptionSpec kVersionOption{"version", nullptr, nullptr, "print the version and exit"};

const OptionSpec* FindOption(const OptionTable& table, std::string_view name) {
  for (const OptionSpec& o : table.Options) {
    if (name == o.Name) return &o;
  }
  if (name == kHelpOption.Name) return &kHelpOption;
  if (name == kVersionOption.Name) return &kVersionOption;
  return nullptr;
}

// An argument that is an option in this placement ("--" itself aside).
bool IsOption(const OptionTable& table, std::string_view arg) {
  if (table.Placement == OptionPlacement::kBeforeArguments) return arg.size() > 2 && arg.substr(0, 2) == "--";
  return arg.size() > 1 && arg[0] == '-';
}

// The state of one reading of the command line.
struct Reading {
  const OptionTable& Table;
  int Argc;
  const char* const* Argv;
  int Next = 1;
  std::set<std::string, std::less<>> Seen;
  bool Help = false;
  bool Version = false;
};

// Takes the option at Argv[Next] (and its value); empty, or the refusal.
std::string TakeOption(Reading& r) {
  const std::string_view arg = r.Argv[r.Next];
  if (arg[1] != '-') return "unknown option " + std::string(arg);
  const std::size_t equals = arg.find('=');
  const std::string name(arg.substr(2, equals == std::string_view::npos ? equals : equals - 2));
  const OptionSpec* option = FindOption(r.Table, name);
  if (!option) return "unknown option --" + name + (r.Table.UnknownPointsToHelp ? " (see --help)" : "");
  if (!r.Seen.insert(name).second) return "--" + name + " is given twice";
  std::string_view value;
  if (option->ValueName == nullptr) {
    if (equals != std::string_view::npos) return "--" + name + " takes no value";
  } else if (equals != std::string_view::npos) {
    value = arg.substr(equals + 1);
  } else if (r.Next + 1 < r.Argc) {
    value = r.Argv[++r.Next];
  } else {
    return "--" + name + " needs a value";
  }
  r.Help = r.Help || option == &kHelpOption;
  r.Version = r.Version || option == &kVersionOption;
  if (!option->Take) return {};
  const std::string why = option->Take(value);
  return why.empty() ? why : "--" + name + " " + why;
}

}  // namespace

ParsedOptions RefusedCommandLine(std::string reason) {
  ParsedOptions parsed;
  parsed.Outcome = OptionsOutcome::kRefused;
  parsed.Reason = std::move(reason);
  return parsed;
}

ParsedOptions ParseOptions(const OptionTable& table, int argc, const char* const* argv) {
  Reading r{table, argc, argv, 1, {}, false, false};
  ParsedOptions parsed;
  parsed.FirstPositional = argc;
  bool options_ended = false;
  for (; r.Next < argc; ++r.Next) {
    const std::string_view arg = argv[r.Next];
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended || !IsOption(table, arg)) {
      // Before the arguments, the first of them ends the options.
      options_ended = options_ended || table.Placement == OptionPlacement::kBeforeArguments;
      if (parsed.Arguments.empty()) parsed.FirstPositional = r.Next;
      parsed.Arguments.emplace_back(arg);
      continue;
    }
    if (std::string why = TakeOption(r); !why.empty()) {
      ParsedOptions refused = RefusedCommandLine(std::move(why));
      refused.FirstPositional = r.Next;
      return refused;
    }
  }
  parsed.Outcome = r.Help ? OptionsOutcome::kHelp : r.Version ? OptionsOutcome::kVersion : OptionsOutcome::kRun;
  return parsed;
}

std::string OptionHelp(const OptionTable& table) {
  std::string text;
  const auto add = [&text, &table](const OptionSpec& o) {
    const std::size_t start = text.size();
    text += "  --";
    text += o.Name;
    if (o.ValueName) text += std::string(" ") + o.ValueName;
    const std::size_t column = static_cast<std::size_t>(table.HelpColumn);
    text.append(text.size() - start < column ? column - (text.size() - start) : 1, ' ');
    for (const char* c = o.Help; *c; ++c) {
      text += *c;
      if (*c == '\n') text.append(column, ' ');
    }
    text += '\n';
  };
  for (const OptionSpec& o : table.Options) add(o);
  add(kHelpOption);
  add(kVersionOption);
  return text;
}

int OptionsStatus(const ParsedOptions& parsed) { return parsed.Outcome == OptionsOutcome::kRefused ? 2 : 0; }

int RefuseUsage(const char* program, const std::string& reason, const std::string& after) {
  std::fprintf(stderr, "%s: %s\n%s", program, reason.c_str(), after.c_str());
  return 2;
}

int AnswerOptions(const char* program, const ParsedOptions& parsed, const std::string& help,
                  const std::string& after_refusal) {
  switch (parsed.Outcome) {
    case OptionsOutcome::kHelp: std::fputs(help.c_str(), stdout); break;
    case OptionsOutcome::kVersion: PrintVersion(program); break;
    case OptionsOutcome::kRefused: return RefuseUsage(program, parsed.Reason, after_refusal);
    case OptionsOutcome::kRun: break;
  }
  return OptionsStatus(parsed);
}
