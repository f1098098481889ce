#include "net/weights_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/net/net_test_support.h"
#include "net/network.h"
#include "net/neuron_types.h"
#include "engine/pointer_walk.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDirTest;

// Stages and commits at once, as the driver does once its files are staged.
bool WriteWith(Status (*stage)(OutputFile&, const std::string&, const Network&), const std::string& path,
               const Network& net) {
  OutputFile file;
  return stage(file, path, net).ok() && file.Commit().ok();
}

class WeightsFile : public TempDirTest {
 protected:
  // ReadWeights on a file holding `text`.
  Status ReadText(const std::string& text, Network& net, std::int32_t bunch = 0) {
    Write("net.wts", text);
    return ReadWeights(net, Path("net.wts"), bunch);
  }
  // NumLayers of the network read from `text`, or -1 when it was refused.
  std::int32_t LayersRead(const std::string& text, Network& net, std::int32_t bunch = 0) {
    return ReadText(text, net, bunch).ok() ? net.NumLayers : -1;
  }
};

// The driver's network of 2 inputs, 3 hidden neurons and 2 classes, fresh
// from the seeded initialisation.
const char kSmallLayered[] =
    "2\n2\n5\n13\n3\n3\n1\n0\n"
    "-0.086493 0.038762 -0.069164 0.082189 0.002988 -0.002145 0.095312 -0.065502 0.050566 -0.038438 0.035191 "
    "0.075500 1.000000 \n"
    "0.046440 -0.066070 0.082434 -0.099792 -0.031834 ";

TEST_F(WeightsFile, LayeredFileOfTheSmallNetwork) {
  Network net;
  CreateLayeredNetwork(net, 2, 3, 2, Sigmoid, 0);
  ASSERT_TRUE(WriteWith(StageWeightsLayered, Path("out.wts"), net));
  EXPECT_EQ(Read("out.wts"), kSmallLayered);
}

TEST_F(WeightsFile, LayeredFileReadsBackAndWritesTheSameText) {
  Network net;
  EXPECT_EQ(LayersRead(kSmallLayered, net, 4), 3);
  EXPECT_EQ(net.LayerSizes, (std::vector<std::int32_t>{2, 3, 2}));
  EXPECT_EQ(net.OutType, Sigmoid);
  EXPECT_EQ(net.BunchSize, 4);
  EXPECT_TRUE(net.RegularLayers);
  EXPECT_EQ(net.Weights[0], -0.086493f);
  EXPECT_EQ(net.Weights[12], 1.0f);
  EXPECT_EQ(net.Neurons[4].Bias, -0.031834f);
  ASSERT_TRUE(WriteWith(StageWeightsLayered, Path("again.wts"), net));
  EXPECT_EQ(Read("again.wts"), kSmallLayered);
}

TEST_F(WeightsFile, FlagZeroGivesTheFreshNetwork) {
  for (std::int32_t type : {Softmax, Tanh}) {
    Network read;
    // Nothing at all after the OutType line.
    EXPECT_EQ(LayersRead("2\n2\n5\n13\n3\n3\n0\n" + std::to_string(type) + "\n", read), 3);
    Network fresh;
    CreateLayeredNetwork(fresh, 2, 3, 2, type, 0);
    EXPECT_EQ(nettest::WeightVector(read), nettest::WeightVector(fresh));
    EXPECT_EQ(nettest::Biases(read), nettest::Biases(fresh));
    EXPECT_EQ(read.Neurons[0].Type, fresh.Neurons[0].Type);
  }
}

// Two hidden layers (3 and 2 neurons): tanh throughout for tanh outputs,
// sigmoid hidden neurons otherwise, and both sizes written back.
TEST_F(WeightsFile, FourLayers) {
  for (std::int32_t type : {Sigmoid, Linear, Tanh}) {
    Network net;
    // W = 2 x 3 + 3 x 2 + 2 x 2 + 1 = 17, N = 3 + 2 + 2 = 7.
    EXPECT_EQ(LayersRead("2\n2\n7\n17\n4\n3\n2\n0\n" + std::to_string(type) + "\n", net), 4);
    EXPECT_EQ(net.LayerSizes, (std::vector<std::int32_t>{2, 3, 2, 2}));
    const std::int32_t hidden = type == Tanh ? Tanh : Sigmoid;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(net.Neurons[i].Type, hidden);
    for (int i = 5; i < 7; ++i) EXPECT_EQ(net.Neurons[i].Type, type);
    ASSERT_TRUE(WriteWith(StageWeightsLayered, Path("out.wts"), net));
    const std::string header = "2\n2\n7\n17\n4\n3\n2\n1\n" + std::to_string(type) + "\n";
    EXPECT_EQ(Read("out.wts").substr(0, header.size()), header);
  }
}

// Hidden types the output type does not imply go into the typed layered
// file: -1 where the plain file holds the OutType (which readers of plain
// files refuse), then the hidden type, then the OutType. Every other network
// keeps the plain file. Either reads back with its types and writes the same
// text again.
TEST_F(WeightsFile, TypedFileOnlyWhereTheOutputTypeDoesNotImplyTheHiddenType) {
  const struct {
    std::int32_t out;
    std::int32_t hidden;
    bool typed;
  } cases[] = {
      {Softmax, Relu, true},     {Tanh, Relu, true},        {Sigmoid, Tanh, true},    {Linear, Tanh, true},
      {Tanh, Sigmoid, true},     {ClippedLinear, Relu, true}, {Softmax, Sigmoid, false}, {Tanh, Tanh, false},
      {Linear, kHiddenTypeFromOutput, false}, {Tanh, kHiddenTypeFromOutput, false},
  };
  for (const auto& c : cases) {
    const std::string what = "out " + std::to_string(c.out) + " hidden " + std::to_string(c.hidden);
    Network net;
    nettest::BuildLayered(net, {2, 3, 2, 2}, c.out, 0, c.hidden);
    nettest::Values v(4);
    nettest::FillWeights(net, v, 0.5f);
    ASSERT_TRUE(WriteWith(StageWeightsLayered, Path("out.wts"), net));
    const std::string text = Read("out.wts");
    const std::string types = c.typed ? "-1\n" + std::to_string(c.hidden) + "\n" : "";
    const std::string header = "2\n2\n7\n17\n4\n3\n2\n1\n" + types + std::to_string(c.out) + "\n";
    EXPECT_EQ(text.substr(0, header.size()), header) << what;

    Network back;
    EXPECT_EQ(LayersRead(text, back, 3), 4) << what;
    EXPECT_EQ(HiddenTypeOf(back), HiddenTypeOf(net)) << what;
    for (int i = 0; i < 7; ++i) EXPECT_EQ(back.Neurons[i].Type, net.Neurons[i].Type) << what << " neuron " << i;
    EXPECT_EQ(back.Neurons[0].RateFactor, net.Neurons[0].RateFactor) << what;
    ASSERT_TRUE(WriteWith(StageWeightsLayered, Path("again.wts"), back));
    EXPECT_EQ(Read("again.wts"), text) << what;
  }
}

// Without hidden layers there is no hidden type to keep: the plain file.
TEST_F(WeightsFile, NoHiddenLayerKeepsThePlainFile) {
  Network net;
  nettest::BuildLayered(net, {3, 2}, Softmax, 0, Relu);
  ASSERT_TRUE(WriteWith(StageWeightsLayered, Path("out.wts"), net));
  const std::string header = "3\n2\n2\n7\n2\n1\n1\n";
  EXPECT_EQ(Read("out.wts").substr(0, header.size()), header);
}

// A typed topology file (no values) starts from the seeded draws, with its
// types.
TEST_F(WeightsFile, TypedTopologyFileGetsTheSeededDraws) {
  Network read;
  EXPECT_EQ(LayersRead("2\n2\n5\n13\n3\n3\n0\n-1\n5\n1\n", read), 3);
  EXPECT_EQ(read.Neurons[0].Type, Relu);
  EXPECT_EQ(read.Neurons[4].Type, Softmax);
  Network fresh;
  CreateLayeredNetwork(fresh, 2, 3, 2, Softmax, 0);
  EXPECT_EQ(nettest::WeightVector(read), nettest::WeightVector(fresh));
}

TEST_F(WeightsFile, RefusesTypedFilesThatCannotDescribeANetwork) {
  const std::string header = "2\n2\n5\n13\n3\n3\n0\n-1\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"softmax hidden", header + "1\n1\n"},
      {"linear hidden", header + "2\n1\n"},
      {"clipped hidden", header + "4\n1\n"},
      {"unknown hidden", header + "6\n1\n"},
      {"ReLU outputs", header + "5\n5\n"},
      {"mark twice", header + "5\n-1\n"},
      {"ends after the mark", header},
      {"mark in a connection list", "2\n1\n2\n5\n0\n1\n-1\n5\n3\n"},
  };
  for (const auto& c : cases) {
    Network net;
    EXPECT_EQ(ReadText(c.text, net).Code, StatusCode::kBadFormat) << c.what;
  }
}

// A hidden neuron fed by both inputs, an output fed by the hidden neuron and
// by input 1 directly: a topology no layered file can describe.
const char kConnectionList[] =
    "2\n1\n2\n5\n0\n1\n3\n"
    "2 1 0 0 1 1 2 1 \n"
    "2 1 2 2 3 1 4 2 \n"
    "0.500000 -0.250000 0.750000 0.125000 1.000000 \n"
    "0.100000 -0.200000 ";

TEST_F(WeightsFile, ConnectionListReadsComputesAndWritesBackUnchanged) {
  Network net;
  EXPECT_EQ(LayersRead(kConnectionList, net, 8), 0);
  EXPECT_EQ(net.NumLayers, 0);
  EXPECT_FALSE(net.RegularLayers);
  EXPECT_EQ(BufferRows(net), 1);  // its indices describe one row
  // Hidden neurons of a connection list are sigmoid even for tanh outputs.
  EXPECT_EQ(net.Neurons[0].Type, Sigmoid);
  EXPECT_EQ(net.Neurons[0].RateFactor, 1.0f);
  EXPECT_EQ(net.Neurons[1].Type, Tanh);

  const float input[] = {0.4f, -0.8f};
  ForwardOne(net, input);
  const double hidden = 1.0 / (1.0 + std::exp(-(0.1 + 0.5 * 0.4 - 0.25 * -0.8)));
  EXPECT_NEAR(net.NeuronOutputs[0], hidden, 1e-6);
  EXPECT_NEAR(net.Outputs[0], std::tanh(-0.2 + 0.75 * hidden + 0.125 * -0.8), 1e-6);

  ASSERT_TRUE(WriteWith(StageWeightsConnections, Path("out.wts"), net));
  EXPECT_EQ(Read("out.wts"), kConnectionList);
}

TEST_F(WeightsFile, TinyValuesAreWrittenAsZero) {
  Network net;
  nettest::BuildLayered(net, {1, 0, 3}, Linear, 0);
  net.Neurons[0].Bias = 4e-7f;
  net.Neurons[1].Bias = -4e-7f;
  net.Neurons[2].Bias = 6e-7f;
  ASSERT_TRUE(WriteWith(StageWeightsLayered, Path("out.wts"), net));
  EXPECT_EQ(Read("out.wts"), "1\n3\n3\n1\n3\n0\n1\n2\n1.000000 \n0.000000 -0.000000 0.000001 ");
  Network back;
  ASSERT_EQ(LayersRead(Read("out.wts"), back), 3);
  EXPECT_EQ(back.Neurons[0].Bias, 0.0f);
  EXPECT_EQ(back.Neurons[1].Bias, 0.0f);
}

TEST_F(WeightsFile, RefusesWhatCannotDescribeANetwork) {
  struct Case {
    const char* what;
    std::string text;
    StatusCode code = StatusCode::kBadFormat;
  };
  const std::string small_header = "2\n2\n5\n13\n3\n3\n1\n0\n";
  const std::string list_header = "2\n1\n2\n5\n0\n1\n3\n";
  const Case cases[] = {
      {"empty", ""},
      {"header cut", "2\n2\n5\n13\n3\n3\n"},
      {"values cut", small_header + "0.1 0.2 0.3\n"},
      {"biases cut", small_header + "0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 1\n0.1 0.1 0.1 0.1"},
      {"word for a count", "2\ntwo\n5\n13\n3\n3\n1\n0\n"},
      {"half a count", "2\n2.5\n5\n13\n3\n3\n1\n0\n"},
      {"word among the weights", small_header + "0.1 0.1 x 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 1 0.1 0.1 0.1 0.1 0.1",
       StatusCode::kBadValue},
      {"negative count", "2\n2\n-5\n13\n3\n3\n1\n0\n"},
      {"negative hidden size", "2\n2\n5\n13\n3\n-3\n1\n0\n"},
      {"one layer", "2\n2\n2\n1\n1\n1\n0\n"},
      {"N against sizes", "2\n2\n6\n13\n3\n3\n0\n0\n"},
      {"W against sizes", "2\n2\n5\n14\n3\n3\n0\n0\n"},
      {"output type 5", "2\n2\n5\n13\n3\n3\n0\n5\n"},
      {"output type -1", "2\n2\n5\n13\n3\n3\n0\n-1\n"},
      {"more outputs than neurons", "2\n3\n2\n5\n0\n0\n3\n"},
      {"weight index W", list_header + "2 1 0 0 5 1 2 1\n2 1 2 2 3 1 4 2\n"},
      {"activation index I + N", list_header + "2 1 0 0 1 4 2 1\n2 1 2 2 3 1 4 2\n"},
      {"delta index N + O", list_header + "2 1 0 0 1 1 2 3\n2 1 2 2 3 1 4 2\n"},
      {"negative index", list_header + "2 1 0 0 1 1 2 1\n2 1 2 2 3 1 -1 2\n"},
      {"fan-in beyond the file", list_header + "2000000000 1 0 0\n"},
  };
  for (const Case& c : cases) {
    Network net;
    const Status read = ReadText(c.text, net);
    const std::string& message = read.Reason;
    EXPECT_EQ(read.Code, c.code) << c.what;
    EXPECT_NE(message.find(Path("net.wts")), std::string::npos) << c.what;
    EXPECT_EQ(message.find('\n'), std::string::npos) << c.what << ": " << message;
  }
}

// A value that is not a finite float would spread through every weight it
// touches; the message says where it stands.
TEST_F(WeightsFile, RefusesValuesThatAreNotFiniteNamingTheirPlace) {
  const std::string header = "2\n2\n5\n13\n3\n3\n1\n0\n";
  const std::string weights = "0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 1.000000 \n";
  const std::string biases = "0.1 0.1 0.1 0.1 0.1";
  const struct {
    std::string text;
    const char* place;
  } cases[] = {
      {header + "nan" + weights.substr(3) + biases, "nan at line 9, column 1"},
      {header + weights.substr(0, 8) + "inf" + weights.substr(11) + biases, "inf at line 9, column 9"},
      {header + weights + "0.1 -INFINITY 0.1 0.1 0.1", "-INFINITY at line 10, column 5"},
      {header + weights + "0.1 0.1 0.1 0.1 1e39", "1e39 at line 10, column 17"},
      {header + weights + "0.1 0.1 -3.5e38 0.1 0.1", "-3.5e38 at line 10, column 9"},
  };
  for (const auto& c : cases) {
    Network net;
    const Status read = ReadText(c.text, net);
    EXPECT_EQ(read.Code, StatusCode::kBadValue) << c.place;
    EXPECT_EQ(read.Reason,
              "Cannot use the weights file " + Path("net.wts") + ": the value " + c.place + " is not a finite number!");
  }
  // The largest float and a value that underflows to 0 are numbers.
  Network net;
  EXPECT_EQ(LayersRead(header + weights + "3.4e38 1e-50 0.1 0.1 0.1", net), 3);
}

// Counts a file cannot hold are refused before anything is allocated: a
// connection-list header announcing 20 million neurons has no neuron lines
// behind it, whether or not it carries values, and one announcing 500
// million weights has no connections naming them.
TEST_F(WeightsFile, RefusesHeaderCountsTheFileCannotHold) {
  const char* const cases[] = {
      "2\n1\n20000000\n5\n0\n0\n1\n",
      "2\n1\n20000000\n5\n0\n1\n1\n2 1 0 0 1 1 2 1\n",
      "2\n1\n1\n500000000\n0\n0\n1\n2 0 0 0 1 1 \n",
      "2\n2\n5\n13\n3\n3\n1\n0\n0.1 0.2\n",
  };
  for (const char* text : cases) {
    Network net;
    const Status read = ReadText(text, net);
    EXPECT_EQ(read.Code, StatusCode::kBadFormat) << text;
    EXPECT_NE(read.Reason.find("it ends before all values were read"), std::string::npos) << read.Reason;
    EXPECT_EQ(net.Weights.data(), nullptr);
  }
}

// The data's window and classes are held against the header before any
// buffer exists; the header's counts are handed back for the report.
TEST_F(WeightsFile, HeaderThatDoesNotFitTheDataAllocatesNothing) {
  const struct {
    NetworkFit fit;
    StatusCode result;
  } cases[] = {
      {{2, 2}, StatusCode::kOk},
      {{2, 1}, StatusCode::kOk},  // more outputs than classes are fine
      {{3, 2}, StatusCode::kIncompatible},
      {{2, 3}, StatusCode::kIncompatible},
  };
  for (const auto& c : cases) {
    Write("net.wts", kSmallLayered);
    Network net;
    EXPECT_EQ(ReadWeights(net, Path("net.wts"), 0, &c.fit).Code, c.result);
    EXPECT_EQ(net.NumInputs, 2);
    EXPECT_EQ(net.NumOutputs, 2);
    EXPECT_EQ(net.LayerSizes, (std::vector<std::int32_t>{2, 3, 2}));
    EXPECT_EQ(net.NumLayers, 3);
    EXPECT_EQ(net.Weights.data() != nullptr, c.result == StatusCode::kOk);
  }
  // 20 million hidden neurons that no data could ask for: refused at once.
  Write("net.wts", "2\n2\n20000000\n79999993\n3\n19999998\n0\n0\n");
  Network net;
  const NetworkFit fit{3, 2};
  EXPECT_EQ(ReadWeights(net, Path("net.wts"), 0, &fit).Code, StatusCode::kIncompatible);
  EXPECT_EQ(net.Weights.data(), nullptr);
}

TEST_F(WeightsFile, NotARegularFileIsUnreadable) {
  std::filesystem::create_directory(Path("dir.wts"));
  const std::string paths[] = {Path("dir.wts"), "/dev/zero"};
  for (const std::string& path : paths) {
    Network net;
    const Status read = ReadWeights(net, path, 0);
    const std::string& message = read.Reason;
    EXPECT_EQ(read.Code, StatusCode::kNotRegular) << path;
    EXPECT_EQ(message.rfind("Cannot read " + path + ": it is a ", 0), 0u) << message;
  }
}

TEST_F(WeightsFile, MissingFileIsUnreadable) {
  Network net;
  const Status read = ReadWeights(net, Path("none.wts"), 0);
  EXPECT_EQ(read.Code, StatusCode::kCannotOpen);
  EXPECT_EQ(read.Reason, "Cannot open the weights file " + Path("none.wts") + "!");
}

TEST_F(WeightsFile, WritersReportFailure) {
  Network net;
  CreateLayeredNetwork(net, 2, 3, 2, Sigmoid, 0);
  EXPECT_FALSE(WriteWith(StageWeightsLayered, Path("missing/dir/out.wts"), net));
  EXPECT_FALSE(WriteWith(StageWeightsConnections, Path("missing/dir/out.wts"), net));
}

}  // namespace
