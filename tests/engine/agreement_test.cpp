// The three ways of taking a gradient step compute the same thing up to the
// rounding of the library's products.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/paths.h"
#include "tests/net/net_test_support.h"

namespace {

using bunchtest::Path;

using nettest::Shape;

const Shape kShapes[] = {
    {"three_layers", {5, 7, 3}},
    {"four_layers", {4, 6, 5, 3}},
    {"two_layers", {6, 3}},
    {"no_hidden", {4, 0, 3}},
};

void ExpectClose(const std::vector<float>& a, const std::vector<float>& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_NEAR(a[i], b[i], 2e-6 + 2e-5 * std::fabs(b[i])) << what << " element " << i;
  }
}

TEST(Agreement, OneRowGivesTheSameStepOnEveryPath) {
  for (const Shape& shape : kShapes) {
    for (std::int32_t type = 0; type < 5; ++type) {
      const std::string what = std::string(shape.name) + " type " + std::to_string(type);
      nettest::Values data(17);
      const std::vector<float> input = data.Vector(shape.sizes.front(), 1.5f);
      const std::vector<float> target = nettest::Target(shape.sizes.back(), 1, type == Tanh ? -1.0f : 0.0f);

      std::vector<float> outputs[3], deltas[3], weights[3], biases[3];
      const Path paths[] = {Path::kTrainOne, Path::kOneBlas, Path::kBunch};
      for (int p = 0; p < 3; ++p) {
        Network net;
        // The bunch path runs one row in buffers of four.
        nettest::BuildLayered(net, shape.sizes, type, paths[p] == Path::kBunch ? 4 : 0);
        nettest::Values v(23);
        nettest::FillWeights(net, v, 0.8f);
        bunchtest::Step(paths[p], net, input.data(), 0, target.data(), 1, 0.3f);
        outputs[p] = bunchtest::RowOf(net, false, 0);
        deltas[p] = bunchtest::RowOf(net, true, 0);
        weights[p] = nettest::WeightVector(net);
        biases[p] = nettest::Biases(net);
      }
      for (int p = 1; p < 3; ++p) {
        const std::string w = what + " " + bunchtest::Name(paths[p]);
        ExpectClose(outputs[p], outputs[0], w + " outputs");
        ExpectClose(deltas[p], deltas[0], w + " deltas");
        ExpectClose(weights[p], weights[0], w + " weights");
        ExpectClose(biases[p], biases[0], w + " biases");
      }
    }
  }
}

// A bunch adds up its rows' steps, each taken from the same starting weights;
// the rows are read in place with a stride shorter than a row, and the unused
// fourth row of every block is neither read nor written.
TEST(Agreement, BunchMovesWeightsByTheSumOfItsRows) {
  const std::int32_t kRows = 3;
  const std::int32_t kStride = 2;
  for (const Shape& shape : kShapes) {
    for (std::int32_t type = 0; type < 5; ++type) {
      const std::string what = std::string(shape.name) + " type " + std::to_string(type);
      const std::int32_t I = shape.sizes.front();
      const std::int32_t O = shape.sizes.back();
      nettest::Values data(31);
      const std::vector<float> features = data.Vector(static_cast<std::size_t>(I + kStride * (kRows - 1)), 1.5f);
      std::vector<float> targets;
      for (std::int32_t r = 0; r < kRows; ++r) {
        const std::vector<float> t = nettest::Target(O, r, type == Tanh ? -1.0f : 0.0f);
        targets.insert(targets.end(), t.begin(), t.end());
      }

      Network start;
      nettest::BuildLayered(start, shape.sizes, type, 0);
      nettest::Values v(5);
      nettest::FillWeights(start, v, 0.8f);
      const std::vector<float> w0 = nettest::WeightVector(start);
      const std::vector<float> b0 = nettest::Biases(start);

      std::vector<double> dw(w0.size(), 0.0), db(b0.size(), 0.0);
      std::vector<std::vector<float>> row_outputs;
      for (std::int32_t r = 0; r < kRows; ++r) {
        Network one;
        nettest::BuildLayered(one, shape.sizes, type, 0);
        nettest::Values vr(5);
        nettest::FillWeights(one, vr, 0.8f);
        bunchtest::Step(Path::kOneBlas, one, features.data() + r * kStride, 0, targets.data() + r * O, 1, 0.2f);
        row_outputs.push_back(bunchtest::RowOf(one, false, 0));
        for (std::size_t i = 0; i < w0.size(); ++i) dw[i] += one.Weights[i] - w0[i];
        for (std::size_t i = 0; i < b0.size(); ++i) db[i] += one.Neurons[i].Bias - b0[i];
      }

      Network bunch;
      nettest::BuildLayered(bunch, shape.sizes, type, kRows + 1);
      nettest::Values vb(5);
      nettest::FillWeights(bunch, vb, 0.8f);
      const float nan = std::nanf("");
      std::fill(bunch.Activations.data(), bunch.Activations.data() + bunch.Activations.size(), nan);
      std::fill(bunch.Deltas.data(), bunch.Deltas.data() + bunch.Deltas.size(), nan);
      bunchtest::Step(Path::kBunch, bunch, features.data(), kStride, targets.data(), kRows, 0.2f);

      for (std::int32_t r = 0; r < kRows; ++r) {
        ExpectClose(bunchtest::RowOf(bunch, false, r), row_outputs[r], what + " outputs of row " + std::to_string(r));
      }
      for (bool deltas : {false, true}) {
        for (float x : bunchtest::RowOf(bunch, deltas, kRows)) ASSERT_TRUE(std::isnan(x)) << what << " unused row";
      }
      for (std::size_t i = 0; i < w0.size(); ++i) {
        ASSERT_NEAR(bunch.Weights[i] - w0[i], dw[i], 1e-5 + 1e-4 * std::fabs(dw[i])) << what << " weight " << i;
      }
      for (std::size_t i = 0; i < b0.size(); ++i) {
        ASSERT_NEAR(bunch.Neurons[i].Bias - b0[i], db[i], 1e-5 + 1e-4 * std::fabs(db[i])) << what << " bias " << i;
      }
    }
  }
}

}  // namespace
