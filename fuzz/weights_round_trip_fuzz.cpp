// corvane's weights file written back: a network the reader accepts is
// written as the trainer writes it (layered or connection list, by its
// kind), read again, written again and read a third time. The writer keeps
// six decimals, so the first network's values need not survive; everything
// after that must. Stops the process when
// - the reader refuses a file the writer wrote, or the writer fails;
// - the two written files differ in any byte;
// - the structure (counts, layer sizes, types, connections) of any of the
//   three networks differs from the first's, or the values of the second and
//   third differ.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "common/output_file.h"
#include "engine/engine.h"
#include "fuzz/fuzz_support.h"
#include "net/network.h"
#include "net/weights_file.h"

namespace {

// Fresh networks are written in full, a dozen bytes a weight: beyond some
// tens of thousands of counts an input takes seconds without reaching
// anything a small one does not.
constexpr long long kLargestFreshCount = 1 << 15;

// Bunches of four rows, as a run with BunchSize 4 reads a layered file (a
// connection list gets buffers of one row whatever is asked).
constexpr std::int32_t kBunch = 4;

[[noreturn]] void Fault(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "weights round trip: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

void Write(const Network& net, const std::string& path) {
  OutputFile file;
  const Status staged = EngineOf(net).StageWeights(file, path, net);
  if (!staged.ok() || !file.Commit().ok()) Fault("the writer failed", path);
}

void ReadBack(Network& net, const std::string& path) {
  const Status read = ReadWeights(net, path, kBunch);
  if (!read.ok()) Fault("the reader refused what the writer wrote", read.Reason);
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Positions of a neuron's pointers in the buffers they point into: what a
// connection-list file stores, and what WireLayers lays out.
bool SameConnections(const Network& a, const Neuron& x, const Network& b, const Neuron& y) {
  if (x.NumIn != y.NumIn || x.NumOut != y.NumOut) return false;
  if (x.Output - a.NeuronOutputs != y.Output - b.NeuronOutputs) return false;
  if (x.Delta - a.Deltas.data() != y.Delta - b.Deltas.data()) return false;
  for (std::int32_t j = 0; j < x.NumIn; ++j) {
    if (x.InWeights[j] - a.Weights.data() != y.InWeights[j] - b.Weights.data()) return false;
    if (x.InValues[j] - a.Activations.data() != y.InValues[j] - b.Activations.data()) return false;
  }
  for (std::int32_t m = 0; m < x.NumOut; ++m) {
    if (x.OutWeights[m] - a.Weights.data() != y.OutWeights[m] - b.Weights.data()) return false;
    if (x.OutDeltas[m] - a.Deltas.data() != y.OutDeltas[m] - b.Deltas.data()) return false;
  }
  return true;
}

// The hidden type counts only where there are hidden neurons: a typed file
// without hidden layers is written back plain.
void CheckSameStructure(const Network& a, const Network& b) {
  if (a.NumInputs != b.NumInputs || a.NumOutputs != b.NumOutputs || a.NumNeurons != b.NumNeurons ||
      a.NumWeights != b.NumWeights || a.NumLayers != b.NumLayers) {
    Fault("the counts changed");
  }
  if (a.LayerSizes != b.LayerSizes) Fault("the layer sizes changed");
  if (a.OutType != b.OutType) Fault("the output type changed");
  if (a.NumLayers > 2 && HiddenTypeOf(a) != HiddenTypeOf(b)) Fault("the hidden type changed");
  if (IsLayered(a) != IsLayered(b) || a.BunchSize != b.BunchSize) Fault("the kind of network changed");
  for (std::size_t k = 0; k < a.Neurons.size(); ++k) {
    const Neuron& x = a.Neurons[k];
    const Neuron& y = b.Neurons[k];
    if (x.Type != y.Type || x.RateFactor != y.RateFactor) Fault("a neuron's type changed", std::to_string(k));
    if (!SameConnections(a, x, b, y)) Fault("a neuron's connections changed", std::to_string(k));
  }
}

// Bit for bit: both were read from the same text.
void CheckSameValues(const Network& a, const Network& b) {
  for (std::int32_t i = 0; i < a.NumWeights; ++i) {
    if (std::memcmp(&a.Weights[i], &b.Weights[i], sizeof(float)) != 0) Fault("a weight changed", std::to_string(i));
  }
  for (std::size_t k = 0; k < a.Neurons.size(); ++k) {
    if (std::memcmp(&a.Neurons[k].Bias, &b.Neurons[k].Bias, sizeof(float)) != 0) {
      Fault("a bias changed", std::to_string(k));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (AsksForAHugeFreshNetwork(data, size, kLargestFreshCount)) return -1;  // not added to the corpus
  const std::string path = WriteInput("t.wts", data, size);
  Network first;
  if (!ReadWeights(first, path, kBunch).ok()) return 0;

  const std::string once = ScratchDir() + "/once.wts";
  const std::string twice = ScratchDir() + "/twice.wts";
  Write(first, once);
  Network second;
  ReadBack(second, once);
  Write(second, twice);
  if (Contents(once) != Contents(twice)) Fault("the second file differs from the first");
  Network third;
  ReadBack(third, twice);

  CheckSameStructure(first, second);
  CheckSameStructure(second, third);
  CheckSameValues(second, third);
  return 0;
}
