#include "trainer/checkpoint.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/output_file.h"
#include "common/content_hash.h"
#include "common/input_file.h"
#include "common/printed.h"
#include "trainer/run_notices.h"
#include "trainer/run_options.h"
#include "trainer/schedules.h"

// The values are stored as the machine holds them; the format says
// little-endian, so a machine of the other order would need its own code.
static_assert(std::endian::native == std::endian::little, "the checkpoint stores little-endian values");

namespace {

constexpr char kMagic[8] = {'C', 'O', 'R', 'V', 'C', 'K', 'P', 'T'};
constexpr std::size_t kHeaderBytes = sizeof kMagic + sizeof(std::uint32_t);
constexpr std::size_t kSumBytes = sizeof(std::uint64_t);

// The content goes out through the stream's own buffer, summed
// (common/content_hash, which gives the same sum however the bytes are cut)
// as it is written.
class SummedWriter {
 public:
  explicit SummedWriter(FILE* stream) : stream_(stream) {}

  void Bytes(const void* data, std::size_t bytes) {
    sum_.Add(static_cast<const char*>(data), bytes);
    ok_ = ok_ && std::fwrite(data, 1, bytes, stream_) == bytes;
  }
  template <typename T>
  void Value(T value) {
    Bytes(&value, sizeof value);
  }
  void Text(const std::string& text) {
    Value(static_cast<std::uint64_t>(text.size()));
    Bytes(text.data(), text.size());
  }
  void Floats(const float* values, std::size_t count) {
    Value(static_cast<std::uint64_t>(count));
    Bytes(values, count * sizeof(float));
  }
  // The sum of the content (not itself summed).
  bool Finish() {
    const std::uint64_t sum = sum_.Value();
    ok_ = ok_ && std::fwrite(&sum, sizeof sum, 1, stream_) == 1;
    return ok_;
  }

 private:
  FILE* stream_;
  ContentHash sum_;
  bool ok_ = true;
};

// Reads the content in the order it was written; false once it would read
// past the end.
class ContentReader {
 public:
  ContentReader(const unsigned char* data, std::size_t bytes) : data_(data), left_(bytes) {}

  bool Bytes(void* out, std::size_t bytes) {
    if (bytes > left_) return false;
    // An empty vector's data() may be null, which memcpy may not be given.
    if (bytes == 0) return true;
    std::memcpy(out, data_, bytes);
    data_ += bytes;
    left_ -= bytes;
    return true;
  }
  template <typename T>
  bool Value(T& value) {
    return Bytes(&value, sizeof value);
  }
  bool Text(std::string& text) {
    std::uint64_t size = 0;
    if (!Value(size) || size > left_) return false;
    text.assign(reinterpret_cast<const char*>(data_), size);
    data_ += size;
    left_ -= size;
    return true;
  }
  bool Floats(std::vector<float>& values) {
    std::uint64_t count = 0;
    if (!Value(count) || count > left_ / sizeof(float)) return false;
    values.resize(count);
    return Bytes(values.data(), count * sizeof(float));
  }
  bool AtEnd() const { return left_ == 0; }

 private:
  const unsigned char* data_;
  std::size_t left_;
};

void WriteIdentity(SummedWriter& out, const CheckpointIdentity& identity) {
  out.Text(identity.Arguments);
  out.Text(identity.Options);
  out.Value(identity.Processes);
  const DataIdentity& data = identity.Data;
  out.Value(data.Size);
  out.Value(data.Hash);
  out.Value(data.Rows);
  out.Value(data.Features);
  out.Text(data.File);
}

bool ReadIdentity(ContentReader& in, CheckpointIdentity& identity) {
  DataIdentity& data = identity.Data;
  return in.Text(identity.Arguments) && in.Text(identity.Options) && in.Value(identity.Processes) &&
         in.Value(data.Size) && in.Value(data.Hash) && in.Value(data.Rows) && in.Value(data.Features) &&
         in.Text(data.File);
}

void WriteSchedule(SummedWriter& out, const ScheduleState& schedule) {
  out.Value(schedule.EpochsDone);
  out.Value(schedule.LearnRate);
  out.Value(schedule.Best);
  out.Value(schedule.Counter);
  out.Floats(schedule.BestSnapshot.data(), schedule.BestSnapshot.size());
  out.Value(schedule.BestEpoch);
}

bool ReadSchedule(ContentReader& in, ScheduleState& schedule) {
  return in.Value(schedule.EpochsDone) && in.Value(schedule.LearnRate) && in.Value(schedule.Best) &&
         in.Value(schedule.Counter) && in.Floats(schedule.BestSnapshot) && in.Value(schedule.BestEpoch);
}

void WriteNetwork(SummedWriter& out, const Network& net) {
  out.Value(static_cast<std::uint64_t>(net.NumWeights) + net.NumNeurons);
  out.Bytes(net.Weights.data(), static_cast<std::size_t>(net.NumWeights) * sizeof(float));
  for (const Neuron& neuron : net.Neurons) out.Value(neuron.Bias);
}

void WriteBuffer(SummedWriter& out, const OptimiserState* optimiser, AlignedBuffer<float> OptimiserState::*buffer) {
  const AlignedBuffer<float>* values = optimiser != nullptr ? &(optimiser->*buffer) : nullptr;
  out.Floats(values != nullptr ? values->data() : nullptr, values != nullptr ? values->size() : 0);
}

void WriteOptimiser(SummedWriter& out, const OptimiserState* optimiser) {
  WriteBuffer(out, optimiser, &OptimiserState::Weights);
  WriteBuffer(out, optimiser, &OptimiserState::Biases);
  WriteBuffer(out, optimiser, &OptimiserState::SquaredWeights);
  WriteBuffer(out, optimiser, &OptimiserState::SquaredBiases);
  out.Value(optimiser != nullptr ? optimiser->Steps : std::int64_t{0});
}

std::string SystemReason() { return std::strerror(errno); }

std::int32_t NetworkValues(const Network& net) { return net.NumWeights + net.NumNeurons; }

}  // namespace

namespace {

// The fewest digits that give the float back exactly: the text is read by
// people in a refusal and must still tell apart any two factors.
std::string ExactFloat(float value) {
  std::string text;
  for (int digits = 6; digits <= 9; ++digits) {
    text = Printed("%.*g", digits, static_cast<double>(value));
    if (std::strtof(text.c_str(), nullptr) == value) break;
  }
  return text;
}

// The rule of the steps when it is not SGD without decay; empty otherwise,
// so that the text of a run without these options stays what it was.
std::string OptimiserOptionsText(const RunParameters& params) {
  std::string text;
  if (params.AdamW) {
    text += Printed(" --optimizer adamw --adam-betas %s,%s --adam-eps %s", ExactFloat(params.AdamBeta1).c_str(),
                    ExactFloat(params.AdamBeta2).c_str(), ExactFloat(params.AdamEps).c_str());
  }
  if (params.WeightDecay != 0.0f) text += " --weight-decay " + ExactFloat(params.WeightDecay);
  return text;
}

}  // namespace

namespace {

// The rate rule and its settings, each as the rule reads it; empty for the
// arguments' own rules, so that a run without these options keeps its text.
std::string RateScheduleText(const RateSchedule& rates) {
  std::string text;
  if (rates.Rule == RateRule::kCosine) {
    text += Printed(" --schedule cosine --warmup-epochs %d --min-rate %s", rates.WarmupEpochs,
                    ExactFloat(rates.MinRate).c_str());
  }
  if (rates.Rule == RateRule::kPlateau) {
    text += Printed(" --schedule plateau --plateau-patience %d --plateau-gain %s --min-rate %s", rates.PlateauPatience,
                    ExactFloat(rates.PlateauGain).c_str(), ExactFloat(rates.MinRate).c_str());
  }
  if (rates.TrainFractionGiven) text += " --train-fraction " + ExactFloat(rates.TrainFraction);
  return text;
}

}  // namespace

std::string RunOptionsText(const RunParameters& params, const SentenceBounds* sentences) {
  const std::string sizes = JoinSizes(params.HiddenSizes);
  const char* type = params.HiddenType == kHiddenTypeFromOutput ? "from-output" : HiddenTypeName(params.HiddenType);
  return Printed("--hidden %s --hidden-type %s --init %s --seed %s --momentum %s%s",
                 sizes.empty() ? "none" : sizes.c_str(), type, params.Init == InitKind::kScaled ? "scaled" : "seed",
                 params.SeedGiven ? std::to_string(params.Seed).c_str() : "default", ExactFloat(params.Momentum).c_str(),
                 params.Shuffle ? " --shuffle" : "") +
         RateScheduleText(params.Rates) +
         OptimiserOptionsText(params) +
         (sentences != nullptr ? Printed(" --sentences %016llx", static_cast<unsigned long long>(sentences->Hash))
                               : std::string()) +
         // Named only when given, so that a run without them keeps the
         // identity of its checkpoints.
         (params.Dropout != 0.0f ? " --dropout " + ExactFloat(params.Dropout) : std::string()) +
         (params.LabelSmoothing != 0.0f ? " --label-smoothing " + ExactFloat(params.LabelSmoothing) : std::string());
}

std::string RunArgumentsText(char** arguments) {
  std::string text;
  for (int i = 0; i < 8; ++i) {
    text += arguments[i];
    text += '\n';
  }
  return text;
}

Status ReadDataIdentity(const std::string& path, std::int32_t rows, std::int32_t features, std::uint64_t hash,
                        DataIdentity& identity) {
  identity = DataIdentity{};
  identity.Rows = rows;
  identity.Features = features;
  identity.Hash = hash;
  identity.File = path;
  std::error_code error;
  const std::filesystem::path file = std::filesystem::canonical(path, error);
  if (error) return Refuse(StatusCode::kCannotOpen, path + ": " + error.message());
  identity.File = file.string();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Refuse(StatusCode::kCannotOpen, path + ": " + SystemReason());
  identity.Size = static_cast<std::uint64_t>(info.st_size);
  return {};
}

Status WriteCheckpoint(const std::string& path, const CheckpointParts& parts) {
  OutputFile file;
  if (Status opened = file.Open(path); !opened.ok()) return opened;
  std::fwrite(kMagic, 1, sizeof kMagic, file.stream());
  std::fwrite(&kCheckpointVersion, sizeof kCheckpointVersion, 1, file.stream());
  SummedWriter out(file.stream());
  WriteIdentity(out, *parts.Identity);
  WriteSchedule(out, *parts.Schedule);
  out.Value(parts.RowOrderState);
  out.Value(parts.SamplingState);
  WriteNetwork(out, *parts.Net);
  WriteOptimiser(out, parts.Optimiser);
  // Last, as version 4 added it after the optimiser's state: the plateau
  // rule's reference error (ScheduleState::Reference).
  out.Value(parts.Schedule->Reference);
  if (!out.Finish()) return Refuse(StatusCode::kCannotWrite, "Cannot write " + path + ": " + SystemReason());
  return file.Commit();
}

namespace {

Status ReadWhole(const std::string& path, std::vector<unsigned char>& bytes) {
  const FileKind kind = CheckInputFile(path);
  if (kind != FileKind::kRegular) return Refuse(StatusCode::kNotRegular, path + " is not a regular file");
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) return Refuse(StatusCode::kCannotOpen, "Cannot open " + path + ": " + SystemReason());
  // One read into storage of the file's size and a byte more, which tells
  // that the end was reached; a file that grew meanwhile is read on.
  struct stat info {};
  std::size_t want = ::fstat(::fileno(file.get()), &info) == 0 ? static_cast<std::size_t>(info.st_size) + 1 : 4096;
  for (;;) {
    const std::size_t used = bytes.size();
    bytes.resize(used + want);
    const std::size_t got = std::fread(bytes.data() + used, 1, want, file.get());
    bytes.resize(used + got);
    if (got < want) break;
    want = bytes.size();
  }
  if (std::ferror(file.get())) return Refuse(StatusCode::kReadError, "Cannot read " + path + ": " + SystemReason());
  return {};
}

}  // namespace

Status ReadCheckpoint(const std::string& path, Checkpoint& checkpoint) {
  std::vector<unsigned char> bytes;
  if (Status read = ReadWhole(path, bytes); !read.ok()) return read;
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return Refuse(StatusCode::kBadFormat, path + " is not a checkpoint of corvane");
  }
  if (bytes.size() < kHeaderBytes + kSumBytes) return Refuse(StatusCode::kBadFormat, path + " is cut short");
  std::uint32_t version = 0;
  std::memcpy(&version, bytes.data() + sizeof kMagic, sizeof version);
  if (version < kOldestCheckpointVersion || version > kCheckpointVersion) {
    return Refuse(StatusCode::kBadFormat,
                  Printed("%s is a checkpoint of version %u; this corvane reads version %u or %u", path.c_str(),
                          version, kOldestCheckpointVersion, kCheckpointVersion));
  }
  const std::size_t content = bytes.size() - kHeaderBytes - kSumBytes;
  ContentHash sum;
  sum.Add(reinterpret_cast<const char*>(bytes.data()) + kHeaderBytes, content);
  std::memcpy(&checkpoint.Sum, bytes.data() + kHeaderBytes + content, kSumBytes);
  if (sum.Value() != checkpoint.Sum) {
    return Refuse(StatusCode::kBadFormat, path + " is damaged or cut short: its check sum fails");
  }
  ContentReader in(bytes.data() + kHeaderBytes, content);
  const bool whole = ReadIdentity(in, checkpoint.Identity) && ReadSchedule(in, checkpoint.Schedule) &&
                     in.Value(checkpoint.RowOrderState) && in.Value(checkpoint.SamplingState) &&
                     in.Floats(checkpoint.Network) && in.Floats(checkpoint.VelocityWeights) &&
                     in.Floats(checkpoint.VelocityBiases) &&
                     (version < 4 || (in.Floats(checkpoint.SquaredWeights) && in.Floats(checkpoint.SquaredBiases) &&
                                      in.Value(checkpoint.OptimiserSteps) && in.Value(checkpoint.Schedule.Reference))) &&
                     in.AtEnd();
  if (!whole) return Refuse(StatusCode::kBadFormat, path + " holds sizes that do not add up to the file");
  return {};
}

namespace {

// Why `theirs` is not this run's data file; empty when it is.
std::string DataDifference(const DataIdentity& theirs, const DataIdentity& mine, bool compare_file) {
  if (compare_file && theirs.File != mine.File) {
    return "its data file was " + theirs.File + ", this run's is " + mine.File;
  }
  if (theirs.Size != mine.Size) {
    return Printed("its data file had %llu bytes, this one has %llu", static_cast<unsigned long long>(theirs.Size),
                   static_cast<unsigned long long>(mine.Size));
  }
  if (theirs.Rows != mine.Rows || theirs.Features != mine.Features) {
    return Printed("its data file had %d rows of %d features, this one %d of %d", theirs.Rows, theirs.Features,
                   mine.Rows, mine.Features);
  }
  if (theirs.Hash != mine.Hash) return "the data file's content changed since (its size and rows are the same)";
  return {};
}

// The sentences are known by a hash of their counts, which tells a user
// nothing: they are said in words.
std::string OptionsDifference(const std::string& theirs, const std::string& mine) {
  constexpr const char* kSentences = " --sentences ";
  const std::size_t their_cut = theirs.find(kSentences), my_cut = mine.find(kSentences);
  const bool their_sentences = their_cut != std::string::npos, my_sentences = my_cut != std::string::npos;
  const std::string why = "it belongs to the options " + theirs.substr(0, their_cut);
  if (!their_sentences) return my_sentences ? why + ", without --sentences" : why;
  if (!my_sentences) return why + " with --sentences, and this run has none";
  if (theirs.substr(their_cut) == mine.substr(my_cut)) return why + " with the same --sentences";
  return why + " with --sentences of other sentences (their row counts differ from this run's)";
}

// The stem is spelt as the user likes ("t", "./t", an absolute name): the
// data file it names is compared instead (DataIdentity::File).
std::string ArgumentsAfterStem(const std::string& arguments) {
  const std::size_t line_end = arguments.find('\n');
  return line_end == std::string::npos ? std::string() : arguments.substr(line_end + 1);
}

std::string OneLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

Status CheckCheckpoint(const std::string& path, const Checkpoint& checkpoint, const CheckpointIdentity& run,
                       bool compare_file, const Network& net, const OptimiserState& optimiser) {
  const CheckpointIdentity& theirs = checkpoint.Identity;
  std::string why;
  if (ArgumentsAfterStem(theirs.Arguments) != ArgumentsAfterStem(run.Arguments)) {
    why = "it belongs to the arguments " + OneLine(theirs.Arguments);
  } else if (theirs.Options != run.Options) {
    why = OptionsDifference(theirs.Options, run.Options);
  } else if (theirs.Processes != run.Processes) {
    why = Printed("it belongs to a run on %d process(es), this one runs on %d", theirs.Processes, run.Processes);
  } else {
    why = DataDifference(theirs.Data, run.Data, compare_file);
  }
  if (why.empty()) {
    const std::size_t values = static_cast<std::size_t>(NetworkValues(net));
    // The plain step and SGD with decay alone keep no buffers.
    const bool fits = checkpoint.Network.size() == values &&
                      (checkpoint.Schedule.BestSnapshot.empty() || checkpoint.Schedule.BestSnapshot.size() == values) &&
                      checkpoint.VelocityWeights.size() == optimiser.Weights.size() &&
                      checkpoint.VelocityBiases.size() == optimiser.Biases.size() &&
                      checkpoint.SquaredWeights.size() == optimiser.SquaredWeights.size() &&
                      checkpoint.SquaredBiases.size() == optimiser.SquaredBiases.size() &&
                      checkpoint.OptimiserSteps >= 0;
    if (!fits) why = "it holds another network than the one this run starts from";
  }
  if (why.empty()) return {};
  return Refuse(StatusCode::kIncompatible, path + " does not belong to this run: " + why);
}

void RestoreCheckpoint(const Checkpoint& checkpoint, Network& net, OptimiserState& optimiser) {
  RestoreSnapshot(net, checkpoint.Network);
  std::copy(checkpoint.VelocityWeights.begin(), checkpoint.VelocityWeights.end(), optimiser.Weights.data());
  std::copy(checkpoint.VelocityBiases.begin(), checkpoint.VelocityBiases.end(), optimiser.Biases.data());
  std::copy(checkpoint.SquaredWeights.begin(), checkpoint.SquaredWeights.end(), optimiser.SquaredWeights.data());
  std::copy(checkpoint.SquaredBiases.begin(), checkpoint.SquaredBiases.end(), optimiser.SquaredBiases.data());
  optimiser.Steps = checkpoint.OptimiserSteps;
}
