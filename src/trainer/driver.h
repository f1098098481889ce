#pragma once
#include <cstdint>
#include <string>

#include "trainer/training_data.h"

// Loads the data file with the trainer's messages on standard output (the
// counts, the classes without rows, or the refusal). False after a refusal.
bool LoadTrainingData(const std::string& path, std::int32_t neighbors, TrainingData& data, ThreadTeam* team = nullptr);

// The whole run of corvane, from the arguments to the files written back.

// Returns the program's exit status: 0 after a completed run, 1 after every
// failure (each failure prints its message and waits for a key first).
int RunCorvane(int argc, char** argv);
