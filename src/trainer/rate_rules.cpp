#include "trainer/rate_rules.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/printed.h"

float CosineRate(const RateSchedule& rates, float start, std::int32_t epochs, std::int32_t epoch) {
  const std::int32_t warmup = rates.WarmupEpochs;
  if (epoch < warmup) return static_cast<float>(static_cast<double>(start) * (epoch + 1) / warmup);
  const double phase = std::numbers::pi * (epoch - warmup) / (epochs - warmup);
  const double floor = rates.MinRate;
  return static_cast<float>(floor + (static_cast<double>(start) - floor) * (1.0 + std::cos(phase)) / 2.0);
}

void JudgeValidation(const CrossValidation& validation, const RateSchedule& rates, float error,
                     ScheduleState& state) {
  if (rates.Rule != RateRule::kPlateau) {
    if (static_cast<double>(state.Best) - static_cast<double>(error) > 0.005) {
      state.Counter = 0;
    } else {
      ++state.Counter;
      state.LearnRate = validation.DecayFactor * state.LearnRate;
    }
    return;
  }
  // Measured from the last epoch that gained, not from the best error: a
  // run that improves a little every epoch gains once its small steps add
  // up, where against the best each step alone would be too small.
  if (static_cast<double>(error) < static_cast<double>(state.Reference) * (1.0 - rates.PlateauGain)) {
    state.Counter = 0;
    state.Reference = error;
    return;
  }
  ++state.Counter;
  if (state.Counter % rates.PlateauPatience == 0) {
    state.LearnRate = std::max(validation.DecayFactor * state.LearnRate, rates.MinRate);
  }
}

namespace {

std::string CosineFault(const RateSchedule& rates, const FixedSchedule& fixed) {
  if (fixed.Iterations.size() != 1) {
    return Printed("--schedule cosine takes one IterationNum (its epochs) and one LearnRate (its start), not %zu of "
                   "each",
                   fixed.Iterations.size());
  }
  const std::int32_t epochs = fixed.Iterations[0];
  if (epochs < 1) return Printed("--schedule cosine needs at least one iteration, not IterationNum %d", epochs);
  if (rates.WarmupEpochs >= epochs) {
    return Printed("--warmup-epochs %d leaves none of the %d iterations to the cosine", rates.WarmupEpochs, epochs);
  }
  if (rates.MinRate > fixed.LearnRates[0]) {
    return Printed("--min-rate %g is above the cosine's start, LearnRate %g", static_cast<double>(rates.MinRate),
                   static_cast<double>(fixed.LearnRates[0]));
  }
  return {};
}

std::string PlateauFault(const RateSchedule& rates, const CrossValidation& validation) {
  if (rates.PlateauPatience > validation.Patience) {
    return Printed("--plateau-patience %d would never decay the rate: the run stops after IterationNum %d epochs "
                   "without a gain",
                   rates.PlateauPatience, validation.Patience);
  }
  if (rates.MinRate > validation.LearnRate) {
    return Printed("--min-rate %g is above the start rate, StartValue %g", static_cast<double>(rates.MinRate),
                   static_cast<double>(validation.LearnRate));
  }
  return {};
}

// A setting given without the rule that reads it.
std::string UnreadSetting(const RateSchedule& rates) {
  const bool cosine = rates.Rule == RateRule::kCosine, plateau = rates.Rule == RateRule::kPlateau;
  if (rates.WarmupGiven && !cosine) return "--warmup-epochs is the warm-up of --schedule cosine";
  if (rates.PlateauPatienceGiven && !plateau) return "--plateau-patience is a setting of --schedule plateau";
  if (rates.PlateauGainGiven && !plateau) return "--plateau-gain is a setting of --schedule plateau";
  if (rates.MinRateGiven && !cosine && !plateau) return "--min-rate is the floor of --schedule cosine or plateau";
  return {};
}

}  // namespace

std::string RateScheduleFault(const RunParameters& params) {
  const RateSchedule& rates = params.Rates;
  if (std::string unread = UnreadSetting(rates); !unread.empty()) return unread;
  const CrossValidation* validation = CrossValidationOf(params);
  if (validation && rates.TrainFractionGiven) {
    return Printed("--train-fraction holds back the rows of a fixed schedule; cross-validation holds back its own "
                   "(TrainSizeRatio %g)",
                   static_cast<double>(validation->TrainFraction));
  }
  if (rates.Rule == RateRule::kCosine) {
    if (validation) {
      return Printed("--schedule cosine runs over the epochs of a fixed schedule, and LearnRate %g (above 0.5) asks "
                     "for cross-validation; --train-fraction validates a fixed schedule",
                     static_cast<double>(validation->TrainFraction));
    }
    return CosineFault(rates, std::get<FixedSchedule>(params.Schedule));
  }
  if (rates.Rule == RateRule::kPlateau) {
    if (!validation) {
      return Printed("--schedule plateau decays the rate of cross-validation, and LearnRate %g (at most 0.5) gives "
                     "a fixed schedule",
                     static_cast<double>(std::get<FixedSchedule>(params.Schedule).LearnRates[0]));
    }
    return PlateauFault(rates, *validation);
  }
  return {};
}

std::string RateScheduleLines(const RunParameters& params) {
  const RateSchedule& rates = params.Rates;
  std::string lines;
  if (rates.Rule == RateRule::kCosine) {
    lines += Printed("LearnRate on a cosine down to %f, stepped every iteration", static_cast<double>(rates.MinRate));
    lines += rates.WarmupEpochs > 0 ? Printed(", after %i iterations of linear warm-up\n", rates.WarmupEpochs) : "\n";
  }
  if (rates.Rule == RateRule::kPlateau) {
    lines += Printed("LearnRate decays after every %i iterations in a row without a relative gain of %f, down to %f\n",
                     rates.PlateauPatience, static_cast<double>(rates.PlateauGain), static_cast<double>(rates.MinRate));
  }
  if (rates.TrainFractionGiven) {
    lines += Printed("Training on %.2f percent of the data with validation on the rest; the best iteration is kept\n",
                     static_cast<double>(rates.TrainFraction) * 100);
  }
  return lines;
}
