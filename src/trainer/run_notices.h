#pragma once
// What a run of corvane tells its user on standard error, beside the lines
// of standard output that scripts know as they are: what an incompatible
// weights file differs in, that an existing weights file is trained further
// although the arguments describe another network, and which epoch
// cross-validation kept. Each text is whole lines; empty when there is
// nothing to tell.

#include <cstdint>
#include <string>
#include <vector>

#include "trainer/arguments.h"
#include "trainer/schedules.h"
#include "datafile/training_data.h"
#include "net/network.h"

// "1024,1024,1024".
std::string JoinSizes(const std::vector<std::int32_t>& sizes);

// Which of the network's sizes do not fit the data, each line starting with
// `program`: its inputs against the data's window (and the Neighbors that
// would fit them), its outputs against the classes.
std::string IncompatibilityText(const std::string& program, const Network& net, const RunFiles& files,
                                const TrainingData& data);

// The warning that the network read from the weights file is trained
// further with hidden layers or an output type other than NumHidden and
// OutType ask for. Hidden layers given by --hidden are not held against it
// here: a disagreement there refuses the run.
std::string ContinuedNetworkText(const Network& net, const RunParameters& params, const RunFiles& files);

// The epoch whose weights cross-validation kept, with its validation error
// as the epoch's line printed it; empty before any epoch was kept.
std::string KeptEpochText(const ScheduleState& state, const RunFiles& files);

// Prints `text` on standard error after what standard output holds so far,
// so that on one terminal the two come in the order they were made.
void PrintNotice(const std::string& text);

// What to change after a run stopped on an epoch that was not finite: the
// step the rate per row makes over a summed bunch, and a rate that would be
// safe to try (the rate divided by the bunch size; a tenth of it when the
// run trains one example at a time), named as the schedule names it.
std::string DivergedAdvice(const std::string& program, const RunParameters& params, const Network& net,
                           const ScheduleOutcome& outcome);
