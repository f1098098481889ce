#pragma once
// The one option parser of every program. Each program hands it a table of
// its long options (name, value, how the value is taken, help lines); the
// parser gives every program the same rules:
//   "--name VALUE" and "--name=VALUE" alike; a flag takes no "=VALUE";
//   "--" ends the options, so what follows is an argument however it looks;
//   an option given twice is refused (the last silently winning would run
//   something other than the command line seems to say);
//   --help and --version are every program's: all options are read first,
//   so a refusal anywhere wins, then --help, then --version;
//   a refusal is one line naming the option (see AnswerOptions).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class OptionsOutcome { kRun, kHelp, kVersion, kRefused };

// The outcome of a command line, the one shape every program reads.
struct ParsedOptions {
  OptionsOutcome Outcome = OptionsOutcome::kRun;
  // argv index of the first positional argument (argc when there is none).
  int FirstPositional = 1;
  // The positional arguments in their order.
  std::vector<std::string> Arguments;
  // Why the command line was refused: one line, without a line end.
  std::string Reason;
};

// What an option does with its value (a flag's is empty): it takes it into
// the program's record and returns nothing, or returns why not, the words
// after "--NAME " (one line, without a line end).
using TakeValue = std::function<std::string(std::string_view value)>;

struct OptionSpec {
  const char* Name;       // without the "--"
  const char* ValueName;  // as the help shows it ("FILE"); null for a flag
  TakeValue Take;
  const char* Help;       // its lines in the help text, '\n' between them
};

enum class OptionPlacement {
  // Options first: the first argument that is not "--NAME" ends them, so
  // "-5" is an argument (corvane's IterationNum) and a run without options
  // reads its arguments as it always did.
  kBeforeArguments,
  // Options among the arguments; "-" alone is an argument (standard input
  // or output), any other word starting with "-" is an option.
  kAnywhere,
};

struct OptionTable {
  std::vector<OptionSpec> Options;  // --help and --version are added
  OptionPlacement Placement = OptionPlacement::kAnywhere;
  // The column the help lines start at.
  int HelpColumn = 25;
  // Whether an unknown option's refusal ends with " (see --help)", for a
  // program that does not show its help text after a refusal.
  bool UnknownPointsToHelp = false;
};

// Reads argv[1..argc-1] against `table`, taking each option's value into
// the record its Take was made for.
ParsedOptions ParseOptions(const OptionTable& table, int argc, const char* const* argv);

// A command line refused after its options were read (arguments missing,
// options that do not go together): `reason` is the one line.
ParsedOptions RefusedCommandLine(std::string reason);

// The option lines of the help text, --help and --version last.
std::string OptionHelp(const OptionTable& table);

// The exit status of an outcome that is no run: 0 for --help and --version,
// 2 for a refusal.
int OptionsStatus(const ParsedOptions& parsed);

// A usage refusal: "PROGRAM: REASON" on standard error, then `after` (the
// help text, for a program whose refusals show it); returns 2.
int RefuseUsage(const char* program, const std::string& reason, const std::string& after = {});

// What a program's edge does with an outcome that is no run: prints `help`
// or the version on standard output, or refuses (RefuseUsage, with
// `after_refusal`); returns OptionsStatus.
int AnswerOptions(const char* program, const ParsedOptions& parsed, const std::string& help,
                  const std::string& after_refusal = {});
