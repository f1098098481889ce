// A team of threads splits the step's own work (the one-example step by
// neurons, the bunch passes by rows and neurons) without changing a bit of
// the results. The teams here split every layer, however small, so that the
// ragged last part and layers smaller than one part are exercised.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/paths.h"
#include "common/thread_team.h"
#include "tests/net/net_test_support.h"

namespace {

using bunchtest::Path;
using nettest::Shape;

// Sizes off the multiples of the parts' alignment (16 neurons, 8 rows), a
// layer narrower than one part, and an empty hidden layer.
const Shape kShapes[] = {
    {"three_layers", {37, 45, 19}},
    {"four_layers", {20, 50, 33, 17}},
    {"narrow_output", {40, 70, 3}},
    {"no_hidden", {24, 0, 21}},
};

constexpr std::int32_t kRows = 21;
constexpr int kSteps = 3;

struct Result {
  std::vector<float> weights, biases, outputs;
};

Result Train(const Shape& shape, std::int32_t type, Path path, ThreadTeam* team, const DropoutDraw& dropout = {},
             std::int32_t hidden = kHiddenTypeFromOutput) {
  Network net;
  const std::int32_t rows = path == Path::kBunch ? kRows : 1;
  nettest::BuildLayered(net, shape.sizes, type, path == Path::kBunch ? kRows : 0, hidden);
  nettest::Values values(5);
  nettest::FillWeights(net, values, 0.3f);
  const std::int32_t inputs = shape.sizes.front(), outputs = shape.sizes.back();
  const std::vector<float> data = values.Vector(static_cast<std::size_t>(kRows + kSteps) * inputs, 1.5f);
  std::vector<float> targets;
  for (std::int32_t r = 0; r < kRows; ++r) {
    const std::vector<float> t = nettest::Target(outputs, r * 7, type == Tanh ? -1.0f : 0.0f);
    targets.insert(targets.end(), t.begin(), t.end());
  }
  for (int s = 0; s < kSteps; ++s) {
    bunchtest::Step(path, net, data.data() + static_cast<std::size_t>(s) * inputs, inputs, targets.data(), rows,
                    0.05f, team, dropout);
  }
  return {nettest::WeightVector(net), nettest::Biases(net),
          std::vector<float>(net.Outputs, net.Outputs + static_cast<std::int64_t>(rows) * outputs)};
}

void ExpectSameBits(const std::vector<float>& a, const std::vector<float>& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(nettest::SameBits(a[i], b[i])) << what << " element " << i;
}

TEST(Threads, TeamsGiveTheBitsOfOneThread) {
  ThreadTeam two(2, 0), three(3, 0);
  for (const Shape& shape : kShapes) {
    for (std::int32_t type = 0; type < 5; ++type) {
      for (Path path : {Path::kTrainOne, Path::kBunch}) {
        const Result alone = Train(shape, type, path, nullptr);
        for (ThreadTeam* team : {&two, &three}) {
          const std::string what = std::string(shape.name) + " type " + std::to_string(type) + " " +
                                   bunchtest::Name(path) + " threads " + std::to_string(team->Size());
          const Result split = Train(shape, type, path, team);
          ExpectSameBits(split.weights, alone.weights, what + " weights");
          ExpectSameBits(split.biases, alone.biases, what + " biases");
          ExpectSameBits(split.outputs, alone.outputs, what + " outputs");
        }
      }
    }
  }
}

// The masks are drawn from each example's place, not from a stream the
// threads share: the panels' parts (which start inside a layer) and the
// bunch's parts of rows draw what one thread draws. A wrong mask shows in
// the weights below it.
TEST(Threads, TeamsDropTheNeuronsOfOneThread) {
  ThreadTeam two(2, 0), three(3, 0);
  const DropoutDraw dropout = MakeDropoutDraw(0.3f, 5, 2);
  for (const Shape& shape : kShapes) {
    for (std::int32_t hidden : {Sigmoid, Tanh, Relu}) {
      for (Path path : {Path::kTrainOne, Path::kBunch}) {
        const Result alone = Train(shape, Softmax, path, nullptr, dropout, hidden);
        // The shape without hidden neurons has nothing to drop.
        const bool drops = shape.sizes[1] > 0;
        EXPECT_EQ(alone.weights != Train(shape, Softmax, path, nullptr, {}, hidden).weights, drops) << shape.name;
        for (ThreadTeam* team : {&two, &three}) {
          const std::string what = std::string(shape.name) + " hidden " + std::to_string(hidden) + " " +
                                   bunchtest::Name(path) + " threads " + std::to_string(team->Size());
          const Result split = Train(shape, Softmax, path, team, dropout, hidden);
          ExpectSameBits(split.weights, alone.weights, what + " weights");
          ExpectSameBits(split.biases, alone.biases, what + " biases");
          ExpectSameBits(split.outputs, alone.outputs, what + " outputs");
        }
      }
    }
  }
}

}  // namespace
