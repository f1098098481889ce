#pragma once
// The record of what a network was trained on (datafile/input_record), as
// the trainer makes it and holds a continued run's data against it.

#include <cstdint>

#include "datafile/input_record.h"
#include "datafile/norms.h"
#include "datafile/training_data.h"
#include "kaldi/held_features.h"
#include "trainer/arguments.h"
#include "trainer/run_hooks.h"

// The scale of the training rows this process holds (the first T rows of
// the file; each process of corvane-mpi its own share of them).
FeatureStats TrainingRowStats(const TrainingData& data, std::int32_t training_rows);
// The same of features held compressed, decompressed a block at a time.
FeatureStats HeldRowStats(const HeldFeatures& held, std::int32_t training_rows);

// A network continued from STEM.wts whose record beside it names another
// feature count than the data's is refused (its line on standard output,
// false); a damaged record is refused too. Rows far from the recorded scale
// are trained on, with one warning on standard error from the process that
// speaks. Without a record nothing is checked.
bool CheckContinuedInput(const RunFiles& files, const TrainingData& data, const FeatureStats& stats,
                         const RunHooks& hooks);
