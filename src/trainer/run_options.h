#pragma once
// The options of corvane and corvane-mpi: the table that console's parser
// reads before the eight positional arguments, decoded once into the named
// fields of RunParameters. Only arguments at the front that start with "--"
// are options, so a run without them reads its arguments exactly as before,
// "-5" as an IterationNum included.

#include <string>

#include "console/command_line.h"
#include "trainer/arguments.h"

// Reads the options at the front of argv[1..argc-1] into `params` and
// resolves the initialisation's default (ResolveInit). A value out of range,
// an unknown or repeated option, or a missing value refuses them; --help
// anywhere among them asks for the help text, and otherwise --version for
// the version.
ParsedOptions ParseRunOptions(int argc, char** argv, RunParameters& params);

// The options held against the eight arguments once both are read: --hidden
// gives the hidden layers, so NumHidden must then be 0, --shuffle orders
// the full database, so ClassSampOn must be 0, and the rate rules must fit
// the schedule (RateScheduleFault). False with the reason (one line,
// without a line end) otherwise.
bool CheckOptionsAgainstArguments(const RunParameters& params, std::string& reason);

// The initialisation a run gets: --init when given; otherwise scaled once the
// network is deep (--hidden) or has ReLU hidden neurons, which the draws of
// seed 666 within [-0.1, 0.1] do not train well, and seed for the network
// the eight arguments alone describe.
InitKind ResolveInit(const RunParameters& params);

// The option lines of the help text, after the usage text.
std::string OptionsText();

// The name of a hidden type as --hidden-type takes it ("relu").
const char* HiddenTypeName(std::int32_t type);
