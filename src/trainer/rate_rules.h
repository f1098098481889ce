#pragma once
// The rules by which the learning rate moves within a schedule
// (--schedule): the cosine over a fixed schedule's epochs, with its warm-up,
// and the plateau rule of cross-validation beside the arguments' own rule;
// the settings held against the arguments, and the lines that describe them
// before training.

#include <cstdint>
#include <string>

#include "trainer/arguments.h"
#include "trainer/schedules.h"

// The rate of epoch `epoch` (0-based) of a cosine schedule of `epochs`
// epochs that starts at `start`: in the warm-up (epoch e < W) start x
// (e + 1) / W, then over the E = epochs - W epochs after it
// MinRate + (start - MinRate) x (1 + cos(pi e' / E)) / 2 with e' = e - W,
// as a cosine annealing stepped once per epoch. Formed in double precision
// and rounded to float once.
float CosineRate(const RateSchedule& rates, float start, std::int32_t epochs, std::int32_t epoch);

// Cross-validation's judgement of an epoch whose validation error is
// `error`, made before the best error takes it in: an epoch that gains sets
// the counter to 0; one that does not adds 1 to it and decays the rate. The
// arguments' rule gains by more than 0.005 below the best error and decays
// after every epoch that does not; the plateau rule gains below
// (1 - PlateauGain) x the error of the last epoch that gained
// (ScheduleState::Reference) and decays after every PlateauPatience epochs
// in a row that do not, never below MinRate.
void JudgeValidation(const CrossValidation& validation, const RateSchedule& rates, float error,
                     ScheduleState& state);

// Why the rate options do not fit the schedule of the arguments (one line
// without a line end, naming the option); empty when they do.
std::string RateScheduleFault(const RunParameters& params);

// What a run prints of its rate rule and its validation after the
// schedule's own description: empty for the arguments' own rules.
std::string RateScheduleLines(const RunParameters& params);
