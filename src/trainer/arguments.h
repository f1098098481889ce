#pragma once
// The eight positional arguments of corvane, the options before them, and
// the names of a run's files.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "net/network.h"

inline constexpr int kMaxComponents = 20;

// How a new network's weights are drawn: from seed 666 within [-0.1, 0.1]
// neuron by neuron (InitWeights), or layer by layer within a bound set by
// fan-in and fan-out from the run's seed (InitScaled).
enum class InitKind { kSeed, kScaled };

// IterationNum and LearnRate when the first rate is at most 0.5: Iterations[k]
// epochs at LearnRates[k], one pair after another (as many of each).
struct FixedSchedule {
  std::vector<std::int32_t> Iterations;
  std::vector<float> LearnRates;
};

// IterationNum and LearnRate when the first rate is above 0.5: LearnRate is
// TrainSizeRatio-StartValue-DecayFactor and IterationNum the patience. The
// one record of cross-validation, from the command line to the schedule.
struct CrossValidation {
  // The share of the rows trained on; the rest validates.
  float TrainFraction = 0.0f;
  // The learning rate the first epoch starts with (StartValue); the
  // schedule's state carries the rate of each later epoch.
  float LearnRate = 0.0f;
  // Each epoch without an improvement multiplies the rate by it.
  float DecayFactor = 0.0f;
  // Epochs in a row without an improvement before the schedule stops.
  std::int32_t Patience = 0;
};

using RunSchedule = std::variant<FixedSchedule, CrossValidation>;

// --schedule: how the learning rate moves from epoch to epoch within the
// schedule the arguments give. kGiven is the arguments' own rule: each
// pair's rate in a fixed schedule, the decay after every epoch that does
// not gain 0.005 in cross-validation.
enum class RateRule { kGiven, kCosine, kPlateau };

// --schedule and the settings of its rules, each at its default when not
// given (the `...Given` flags let a setting that its rule does not read be
// refused rather than ignored).
struct RateSchedule {
  RateRule Rule = RateRule::kGiven;
  // Cosine: the first epochs rise linearly to the start rate, epoch e of W
  // at start x (e + 1) / W; the cosine runs over the epochs after them.
  std::int32_t WarmupEpochs = 0;
  bool WarmupGiven = false;
  // Plateau: the rate decays after every PlateauPatience epochs in a row
  // whose validation error is not below (1 - PlateauGain) times the error
  // of the last epoch that gained.
  std::int32_t PlateauPatience = 2;
  bool PlateauPatienceGiven = false;
  float PlateauGain = 0.01f;
  bool PlateauGainGiven = false;
  // The cosine's last rate (its floor), and the floor the plateau's decays
  // stop at.
  float MinRate = 0.0f;
  bool MinRateGiven = false;
  // --train-fraction, for a fixed schedule: the share of the rows trained
  // on; the rest is validated after every epoch and the weights of the best
  // epoch are kept. 0: every row trains and nothing is validated.
  float TrainFraction = 0.0f;
  bool TrainFractionGiven = false;
};

// ClassSampOn: 0 (or -0) the full database in file order, exactly 1 (as a
// float) uniform class sampling, any other value frequency-balanced sampling
// with that interpolation factor (a negative one included).
enum class OrderKind { kFullDatabase, kClassUniform, kFrequencyBalanced };

struct TrainingOrder {
  OrderKind Kind = OrderKind::kFullDatabase;
  // ClassSampOn as given: 0 for the full database, 1 for class sampling.
  float Factor = 0.0f;
};

struct RunParameters {
  std::string TrainfileStem;
  std::int32_t NumHidden = 0;
  RunSchedule Schedule;
  TrainingOrder Order;
  std::int32_t OutType = 0;
  std::int32_t Neighbors = 0;
  std::int32_t BunchSize = 0;

  // The options (run_options), each at its default when not given.
  // --hidden: the hidden layer sizes of a new network; empty means the one
  // layer of NumHidden neurons.
  std::vector<std::int32_t> HiddenSizes;
  // --hidden-type: the code of every hidden neuron, or kHiddenTypeFromOutput
  // when not given.
  std::int32_t HiddenType = kHiddenTypeFromOutput;
  // --init, or its default once the options are read (see ResolveInit).
  InitKind Init = InitKind::kSeed;
  bool InitGiven = false;
  // --seed: the run's seed for the scaled initialisation, the shuffled order
  // and, when given, the sampling orders (which otherwise draw from the clock).
  std::uint32_t Seed = 1;
  bool SeedGiven = false;
  // --momentum, in [0, 1); 0 is the plain step.
  float Momentum = 0.0f;
  // --optimizer adamw (else SGD), --adam-betas, --adam-eps, --weight-decay:
  // the rule of every step (engine/optimiser.h); each given flag says the
  // option was, so that one that applies to the other rule is refused.
  bool AdamW = false;
  float AdamBeta1 = 0.9f;
  float AdamBeta2 = 0.999f;
  bool AdamBetasGiven = false;
  float AdamEps = 1e-8f;
  bool AdamEpsGiven = false;
  float WeightDecay = 0.0f;
  // --shuffle: a fresh order of the training rows every epoch.
  bool Shuffle = false;
  // --restart: discard the run's checkpoint instead of resuming from it.
  bool Restart = false;
  // --sentences: the file of the data's sentence lengths, whose ends clamp
  // the windows; empty: only the file's ends do.
  std::string SentencesFile;
  // --kaldi-feats and --alignments: train on the frames of a Kaldi feature
  // table (an rspecifier) with the classes of their alignments (the text of
  // ali-to-pdf) instead of the data file, each utterance a sentence; the
  // stem then names the outputs only. --norms: the norms file to normalise
  // the table's features with as they are read.
  std::string KaldiFeats;
  std::string AlignmentsFile;
  std::string NormsFile;
  // --dropout, in [0, 1): the probability of dropping each hidden neuron's
  // output while training; 0 drops nothing. --label-smoothing, in [0, 1):
  // the share of a softmax target spread over every output; 0 is one-hot.
  float Dropout = 0.0f;
  float LabelSmoothing = 0.0f;
  // --schedule, --warmup-epochs, --plateau-patience, --plateau-gain,
  // --min-rate and --train-fraction.
  RateSchedule Rates;
};

struct RunFiles {
  std::string Data;         // stem + ".data"
  std::string Weights;      // stem + ".wts"
  std::string Frequencies;  // stem + ".fre"
  std::string Guesses;      // stem + ".data.guess"
  std::string Checkpoint;   // stem + ".ckpt"
};

RunFiles MakeRunFiles(const std::string& stem);

// Cuts `text` at every '-' and converts each piece; an empty piece (leading,
// trailing or doubled '-') converts to 0 and still counts, so "-5" is 0, 5.
std::vector<float> ParseDashSequenceReals(const std::string& text);
std::vector<std::int32_t> ParseDashSequenceInts(const std::string& text);

// The usage text corvane prints for a wrong argument count.
const char* UsageText();

// Converts and checks argv[1..8] (argc must already be 9). On a refusal
// returns false with its one-line message (without line end) in `reason`.
bool ParseRunParameters(char** argv, RunParameters& params, std::string& reason);

// The cross-validation of the run, or null for a fixed schedule.
inline const CrossValidation* CrossValidationOf(const RunParameters& params) {
  return std::get_if<CrossValidation>(&params.Schedule);
}

// Whether the run validates after every epoch: cross-validation, or a fixed
// schedule with --train-fraction.
bool ValidatesEpochs(const RunParameters& params);

// T: the number of training rows. When the run validates, L x ratio (the
// ratio TrainSizeRatio or --train-fraction), the product formed in double
// precision and truncated toward zero.
std::int32_t TrainingRowCount(const RunParameters& params, std::int32_t rows);
