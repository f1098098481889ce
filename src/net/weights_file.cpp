#include "net/weights_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/output_file.h"
#include "common/blank.h"
#include "common/input_file.h"
#include "common/status.h"
#include "net/neuron_types.h"

namespace {

// White-space separated values of a whole file, read front to back. Every
// value must be one number from end to end: "%i" form (decimal, 0 for octal,
// 0x for hexadecimal) for counts and indices, "%f" form for weights.
// A reader of its own beside TokenReader: the file is held whole, so that a
// count can be checked against what the file can still hold before anything
// is allocated, and a refused value can be shown with its line and column.
class ValueReader {
 public:
  ValueReader(std::string path, std::string text) : path_(std::move(path)), text_(std::move(text)) {}

  // The file's shape is not a weights file's (kBadFormat), for `reason`.
  Status Unusable(const std::string& reason) const { return Unusable(StatusCode::kBadFormat, reason); }
  Status Unusable(StatusCode code, const std::string& reason) const {
    return Refuse(code, "Cannot use the weights file " + path_ + ": " + reason + "!");
  }

  // A count or index; the file's shape is wrong when there is none.
  Status Int(std::int32_t& out) {
    const char* start = NextToken();
    if (!start) return Unusable(kEndsEarly);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(start, &end, 0);
    if (end != text_.data() + pos_ || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
      return Unusable(kNotANumber);
    }
    out = static_cast<std::int32_t>(value);
    return {};
  }

  // A weight or bias: one that is no finite number is a bad value (shown
  // with its place); values that end early are the file's shape.
  Status Float(float& out) {
    const char* start = NextToken();
    if (!start) return Unusable(kEndsEarly);
    char* end = nullptr;
    out = std::strtof(start, &end);
    if (end != text_.data() + pos_) return Unusable(StatusCode::kBadValue, kNotANumber);
    // NaN, an infinity, or a value beyond the float range (which strtof
    // makes infinite) would spread through every weight it touches.
    if (!std::isfinite(out)) {
      return Unusable(StatusCode::kBadValue, "the value " + LastValuePlace() + " " + kNotFinite);
    }
    return {};
  }

  // Where the value read last stands and how it reads, for a message:
  // "nan at line 9, column 17".
  std::string LastValuePlace() const {
    const auto before = text_.begin() + static_cast<std::ptrdiff_t>(token_start_);
    const long line = 1 + std::count(text_.begin(), before, '\n');
    const auto line_begin = std::find(std::make_reverse_iterator(before), text_.rend(), '\n').base();
    const long column = 1 + (before - line_begin);
    constexpr std::size_t kShown = 32;
    const std::size_t length = pos_ - token_start_;
    std::string shown = text_.substr(token_start_, std::min(length, kShown));
    if (length > kShown) shown += "...";
    return shown + " at line " + std::to_string(line) + ", column " + std::to_string(column);
  }

  // Whether `count` more values can still follow: each takes at least one
  // character and a separator. Checked before storage is sized from a count,
  // so that a damaged count is refused instead of exhausting memory.
  bool CanHold(std::int64_t count) const {
    return count <= 0 || 2 * count - 1 <= static_cast<std::int64_t>(text_.size() - pos_);
  }

  static constexpr const char* kEndsEarly = "it ends before all values were read";
  static constexpr const char* kNotANumber = "a value is not a number";
  static constexpr const char* kNotFinite = "is not a finite number";
  static constexpr const char* kNegativeCount = "it holds a negative count";

 private:
  // The start of the next value, its end then at pos_; null at the end.
  const char* NextToken() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
    if (pos_ == text_.size()) return nullptr;
    token_start_ = pos_;
    while (pos_ < text_.size() && !IsBlank(text_[pos_])) ++pos_;
    return text_.data() + token_start_;
  }

  std::string path_;
  std::string text_;
  std::size_t pos_ = 0;
  std::size_t token_start_ = 0;
};

// BuildNetwork's refusal when the memory ran out: not a fault of the file.
Status NoMemory() { return Refuse(StatusCode::kNoMemory, "Not enough memory!"); }

struct Header {
  std::int32_t Inputs = 0, Outputs = 0, Neurons = 0, Weights = 0, Layers = 0;
  std::vector<std::int32_t> Sizes;  // all layer sizes of a layered file
  std::int32_t HasValues = 0;
  std::int32_t OutType = 0;
  std::int32_t HiddenType = kHiddenTypeFromOutput;  // from a typed file's hidden-type line
};

// Stands in a typed layered file where a plain one holds its OutType; the
// hidden type and then the OutType follow. A reader that knows only the
// plain file refuses it there as an output type outside 0 to 4, instead of
// building sigmoid or tanh hidden neurons from the ReLU file it was given.
constexpr std::int32_t kTypedLayersMark = -1;

// Whether `net` needs the typed file: its hidden neurons are not those its
// output type implies. Without hidden layers there is no hidden type to keep.
bool NeedsTypedFile(const Network& net) {
  return net.NumLayers > 2 && HiddenTypeOf(net) != HiddenTypeImpliedBy(net.OutType);
}

// The OutType, or in a typed layered file the mark, the hidden type and the
// OutType.
Status ReadTypes(ValueReader& in, Header& h) {
  if (Status read = in.Int(h.OutType); !read.ok()) return read;
  if (h.OutType == kTypedLayersMark && h.Layers != 0) {
    if (Status read = in.Int(h.HiddenType); !read.ok()) return read;
    if (!IsHiddenType(h.HiddenType)) return in.Unusable("its hidden type is not 0, 3 or 5");
    if (Status read = in.Int(h.OutType); !read.ok()) return read;
  }
  if (!IsOutputType(h.OutType)) return in.Unusable("its output type is not one of 0 to 4");
  return {};
}

// Only a regular file is read: a device such as /dev/zero would never end.
Status ReadWholeFile(const std::string& path, std::string& text) {
  FileHandle f;
  Status opened = OpenInputFile(path, f);
  if (opened.Code == StatusCode::kCannotOpen) {
    Status refused = Refuse(StatusCode::kCannotOpen, "Cannot open the weights file " + path + "!");
    refused.Cause = opened.Reason;
    return refused;
  }
  if (!opened.ok()) return opened;
  char buffer[1 << 16];
  std::size_t n;
  errno = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) text.append(buffer, n);
  // Said as an opening failure, as it always has been.
  if (std::ferror(f.get())) {
    Status refused = Refuse(StatusCode::kReadError, "Cannot open the weights file " + path + "!");
    refused.Cause = "Cannot read " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
    return refused;
  }
  return {};
}

// Whether the counts of a layered file are those its layer sizes imply.
bool LayerSizesAgree(const Header& h) {
  std::int64_t neurons = 0;
  std::int64_t weights = 1;
  for (std::size_t l = 1; l < h.Sizes.size(); ++l) {
    neurons += h.Sizes[l];
    weights += static_cast<std::int64_t>(h.Sizes[l - 1]) * h.Sizes[l];
  }
  return neurons == h.Neurons && weights == h.Weights;
}

Status ReadHeader(ValueReader& in, Header& h) {
  for (std::int32_t* count : {&h.Inputs, &h.Outputs, &h.Neurons, &h.Weights, &h.Layers}) {
    if (Status read = in.Int(*count); !read.ok()) return read;
    if (*count < 0) return in.Unusable(ValueReader::kNegativeCount);
  }
  if (h.Layers == 1) return in.Unusable("it gives one layer, and a network has at least two");
  if (h.Layers != 0) {
    h.Sizes.push_back(h.Inputs);
    for (std::int32_t l = 1; l + 1 < h.Layers; ++l) {
      std::int32_t size = 0;
      if (Status read = in.Int(size); !read.ok()) return read;
      if (size < 0) return in.Unusable(ValueReader::kNegativeCount);
      h.Sizes.push_back(size);
    }
    h.Sizes.push_back(h.Outputs);
    if (!LayerSizesAgree(h)) return in.Unusable("its counts of neurons or weights contradict its layer sizes");
  } else if (h.Outputs > h.Neurons) {
    return in.Unusable("it has more outputs than neurons");
  }
  if (Status read = in.Int(h.HasValues); !read.ok()) return read;
  return ReadTypes(in, h);
}

// An index read from a neuron line, within [0, limit).
Status ReadIndex(ValueReader& in, std::int64_t limit, std::int32_t& index) {
  if (Status read = in.Int(index); !read.ok()) return read;
  if (index < 0 || index >= limit) return in.Unusable("a connection index lies outside the buffers");
  return {};
}

// The neuron lines of a connection-list file. Indices count elements of the
// buffers laid out for one row.
Status ReadConnections(ValueReader& in, Network& net) {
  const std::int32_t N = net.NumNeurons;
  const std::int64_t activations = static_cast<std::int64_t>(net.NumInputs) + N;
  const std::int64_t deltas = static_cast<std::int64_t>(N) + net.NumOutputs;
  float* weights = net.Weights.data();
  for (std::int32_t k = 0; k < N; ++k) {
    std::int32_t num_in = 0, num_out = 0;
    if (Status read = in.Int(num_in); !read.ok()) return read;
    if (Status read = in.Int(num_out); !read.ok()) return read;
    if (num_in < 0 || num_out < 0) return in.Unusable(ValueReader::kNegativeCount);
    if (!in.CanHold(2 * (static_cast<std::int64_t>(num_in) + num_out))) return in.Unusable(ValueReader::kEndsEarly);
    // Hidden neurons of a connection list are sigmoid whatever the outputs are.
    const std::int32_t type = k < N - net.NumOutputs ? static_cast<std::int32_t>(Sigmoid) : net.OutType;
    Neuron& n = net.Neurons[k];
    if (!MakeNeuron(type, n, num_out, num_in)) return NoMemory();
    n.Delta = net.Deltas.data() + k;
    n.Output = net.NeuronOutputs + k;
    for (std::int32_t j = 0; j < num_in; ++j) {
      std::int32_t w = 0, a = 0;
      if (Status read = ReadIndex(in, net.NumWeights, w); !read.ok()) return read;
      if (Status read = ReadIndex(in, activations, a); !read.ok()) return read;
      n.InWeights[j] = weights + w;
      n.InValues[j] = net.Activations.data() + a;
    }
    for (std::int32_t m = 0; m < num_out; ++m) {
      std::int32_t w = 0, d = 0;
      if (Status read = ReadIndex(in, net.NumWeights, w); !read.ok()) return read;
      if (Status read = ReadIndex(in, deltas, d); !read.ok()) return read;
      n.OutWeights[m] = weights + w;
      n.OutDeltas[m] = net.Deltas.data() + d;
    }
  }
  return {};
}

Status ReadValues(ValueReader& in, Network& net) {
  for (std::int32_t i = 0; i < net.NumWeights; ++i) {
    if (Status read = in.Float(net.Weights[i]); !read.ok()) return read;
  }
  for (Neuron& n : net.Neurons) {
    if (Status read = in.Float(n.Bias); !read.ok()) return read;
  }
  return {};
}

// The values a file must still hold after its header: two counts per
// neuron line of a connection list, and the weights and biases when present.
// A connection list also names its weights: a weight is reached only through
// a connection, an index pair in a neuron line, so all but one spare (the
// layered count's extra weight) need a pair each, values or not. Checked
// before anything is allocated, so that a damaged or hostile header
// announcing millions of neurons or weights is refused at once.
std::int64_t ValuesStillNeeded(const Header& h) {
  std::int64_t needed = 0;
  if (h.Layers == 0) {
    needed += 2 * static_cast<std::int64_t>(h.Neurons);
    needed += 2 * std::max<std::int64_t>(static_cast<std::int64_t>(h.Weights) - 1, 0);
  }
  if (h.HasValues != 0) needed += static_cast<std::int64_t>(h.Weights) + h.Neurons;
  return needed;
}

bool Fits(const Header& h, const NetworkFit& fit) { return h.Inputs == fit.Inputs && h.Outputs >= fit.MinOutputs; }

// What the caller reports of an incompatible file: its counts, layer sizes
// and output type. No buffer is allocated.
void DescribeOnly(const Header& h, Network& net) {
  net.NumInputs = h.Inputs;
  net.NumOutputs = h.Outputs;
  net.NumNeurons = h.Neurons;
  net.NumWeights = h.Weights;
  net.NumLayers = h.Layers;
  net.LayerSizes = h.Sizes;
  net.OutType = h.OutType;
  net.HiddenType = h.HiddenType;
}

// Builds the network the header describes, reading the neuron lines of a
// connection list.
Status BuildNetwork(ValueReader& in, const Header& h, std::int32_t bunch_size, Network& net) {
  // A connection list's indices describe buffers of one row.
  const std::int32_t bunch = h.Layers == 0 && bunch_size > 1 ? 1 : bunch_size;
  if (!CreateNetwork(net, h.Neurons, h.Inputs, h.Outputs, h.Weights, h.Layers, bunch)) return NoMemory();
  net.OutType = h.OutType;
  net.HiddenType = h.HiddenType;
  if (h.Layers != 0) {
    net.LayerSizes = h.Sizes;
    return WireLayers(net) ? Status{} : NoMemory();
  }
  return ReadConnections(in, net);
}

void WriteValues(FILE* f, const Network& net) {
  for (std::int32_t i = 0; i < net.NumWeights; ++i) std::fprintf(f, "%f ", net.Weights[i]);
  std::fputs("\n", f);
  for (const Neuron& n : net.Neurons) std::fprintf(f, "%f ", n.Bias);
}

void WriteNeuronLine(FILE* f, const Network& net, const Neuron& n) {
  const float* weights = net.Weights.data();
  std::fprintf(f, "%i %i ", n.NumIn, n.NumOut);
  for (std::int32_t j = 0; j < n.NumIn; ++j) {
    std::fprintf(f, "%i %i ", static_cast<int>(n.InWeights[j] - weights),
                 static_cast<int>(n.InValues[j] - net.Activations.data()));
  }
  for (std::int32_t m = 0; m < n.NumOut; ++m) {
    std::fprintf(f, "%i %i ", static_cast<int>(n.OutWeights[m] - weights),
                 static_cast<int>(n.OutDeltas[m] - net.Deltas.data()));
  }
  std::fputs("\n", f);
}

void WriteCounts(FILE* f, std::initializer_list<std::int32_t> counts) {
  for (std::int32_t c : counts) std::fprintf(f, "%i\n", c);
}

}  // namespace

Status ReadWeights(Network& net, const std::string& path, std::int32_t bunch_size, const NetworkFit* fit,
                   bool* weights_present) {
  std::string text;
  if (Status read = ReadWholeFile(path, text); !read.ok()) return read;
  ValueReader in(path, std::move(text));
  Header h;
  if (Status read = ReadHeader(in, h); !read.ok()) return read;
  if (fit && !Fits(h, *fit)) {
    DescribeOnly(h, net);
    return Refuse(StatusCode::kIncompatible, "The weights file " + path + " does not fit the data");
  }
  if (!in.CanHold(ValuesStillNeeded(h))) return in.Unusable(ValueReader::kEndsEarly);
  if (Status built = BuildNetwork(in, h, bunch_size, net); !built.ok()) return built;
  if (h.HasValues != 0) {
    if (Status read = ReadValues(in, net); !read.ok()) return read;
  } else {
    InitWeights(net);
  }
  if (weights_present) *weights_present = h.HasValues != 0;
  return {};
}

Status StageWeightsLayered(OutputFile& file, const std::string& path, const Network& net) {
  if (Status opened = file.Open(path); !opened.ok()) return opened;
  FILE* f = file.stream();
  WriteCounts(f, {net.NumInputs, net.NumOutputs, net.NumNeurons, net.NumWeights, net.NumLayers});
  for (std::int32_t l = 1; l + 1 < net.NumLayers; ++l) WriteCounts(f, {net.LayerSizes[l]});
  if (NeedsTypedFile(net)) {
    WriteCounts(f, {1, kTypedLayersMark, HiddenTypeOf(net), net.OutType});
  } else {
    WriteCounts(f, {1, net.OutType});
  }
  WriteValues(f, net);
  return file.Finish();
}

Status StageWeightsConnections(OutputFile& file, const std::string& path, const Network& net) {
  if (Status opened = file.Open(path); !opened.ok()) return opened;
  FILE* f = file.stream();
  WriteCounts(f, {net.NumInputs, net.NumOutputs, net.NumNeurons, net.NumWeights, 0, 1, net.OutType});
  for (const Neuron& n : net.Neurons) WriteNeuronLine(f, net, n);
  WriteValues(f, net);
  return file.Finish();
}
