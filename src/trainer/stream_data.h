#pragma once
// The data of a run with a memory budget (--memory), with the trainer's
// messages: the rows held as LoadTrainingData holds them when they fit the
// budget, and otherwise the passes that let every epoch stream them (a
// count of the rows with the hash of the file's bytes, then a pass that
// parses them once for the class counts, the scale of the training rows and
// the marks a buffer is read from).

#include <string>

#include "common/progress.h"
#include "common/thread_team.h"
#include "datafile/norms.h"
#include "datafile/training_data.h"
#include "trainer/arguments.h"
#include "trainer/run_hooks.h"
#include "trainer/stream_epoch.h"

// When every row fits the budget (HeldDataBytes), LoadTrainingData, and
// `stream` stays without a plan. Otherwise `data` gets the file's shape,
// hash, class counts and the warning's count of fields without a number,
// but no rows, `stats` the scale of the first T rows, and `stream` its plan.
// The lines on standard output are those of LoadTrainingData either way.
// False after a refusal (printed).
bool LoadStreamedData(const std::string& path, const RunParameters& params, const RunHooks& hooks,
                      TrainingData& data, StreamedRows& stream, FeatureStats& stats, ThreadTeam* team,
                      Progress* progress);

// The refusal of a budget whose two buffers cannot hold one bunch each
// (PlanStream), from F of the data file's first line, so that it comes
// before anything else is read; empty when the budget is accepted or the
// first line cannot tell (the loader then says why).
std::string BudgetRefusal(const RunParameters& params, const std::string& path);
