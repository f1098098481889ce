#pragma once
// The network of a run: read from the weights file and held against the data
// and the options, or created from the layer sizes and initialised.

#include <cstdint>

#include "datafile/training_data.h"
#include "net/network.h"
#include "trainer/arguments.h"
#include "trainer/run_hooks.h"

// Reads the network from the weights file, or creates and initialises a new
// one. False when the file was refused or does not fit the data or the
// options (the message printed).
bool ObtainNetwork(Network& net, const RunParameters& params, const RunFiles& files, const TrainingData& data,
                   const RunHooks& hooks);

// "Output layer: " and the name of the output type; a type without a name
// leaves the line open.
void PrintOutputLayer(std::int32_t out_type);
