// The step follows the gradient of the half squared error: each weight moves
// by -rate x RateFactor x dE/dw, checked against central differences of an
// independent double-precision evaluation of the network.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/engine/paths.h"
#include "tests/net/net_test_support.h"

namespace {

double Activate(std::int32_t type, double x) {
  switch (type) {
    case Sigmoid: return 1.0 / (1.0 + std::exp(-x));
    case Tanh: return std::tanh(x);
    case Relu: return x > 0.0 ? x : 0.0;
    default: return x;
  }
}

// Half squared error of one example for a layered network, in double, with
// the given weights and biases (biases in neuron order).
double HalfSquaredError(const Network& net, const std::vector<double>& w, const std::vector<double>& b,
                        const std::vector<float>& input, const std::vector<float>& target) {
  std::vector<double> x(input.begin(), input.end());
  std::size_t weight = 0, neuron = 0;
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t m = net.LayerSizes[l];
    std::vector<double> y(m);
    for (std::int32_t k = 0; k < m; ++k, ++neuron) {
      double s = b[neuron];
      for (double xj : x) s += xj * w[weight++];
      y[k] = Activate(net.Neurons[neuron].Type, s);
    }
    x = y;
  }
  double e = 0.0;
  for (std::size_t o = 0; o < x.size(); ++o) e += 0.5 * (target[o] - x[o]) * (target[o] - x[o]);
  return e;
}

// Output type, hidden type and layer sizes of each network checked. ReLU
// layers and networks of three or more hidden layers carry a gradient
// through every layer below the top, where a fault of the deeper passes
// shows; their sums lie far from ReLU's kink at 0 for these values.
struct GradientCase {
  std::int32_t type;
  std::int32_t hidden;
  std::vector<std::int32_t> sizes;
};

TEST(Gradient, StepIsMinusRateTimesFiniteDifference) {
  const float kRate = 1.0f;
  const GradientCase cases[] = {
      {Sigmoid, kHiddenTypeFromOutput, {3, 4, 2}},
      {Linear, kHiddenTypeFromOutput, {3, 4, 2}},
      {Tanh, kHiddenTypeFromOutput, {3, 4, 2}},
      {Sigmoid, Relu, {3, 4, 2}},
      {Linear, Relu, {3, 5, 4, 3, 2}},
      {Sigmoid, Sigmoid, {3, 4, 3, 5, 2}},
      {Tanh, Tanh, {3, 3, 4, 3, 3, 2}},
      {Sigmoid, Tanh, {3, 4, 4, 4, 2}},
  };
  for (const GradientCase& c : cases) {
    const std::int32_t type = c.type;
    for (auto path : {bunchtest::Path::kTrainOne, bunchtest::Path::kOneBlas, bunchtest::Path::kBunch}) {
      const std::string what = std::string(bunchtest::Name(path)) + " type " + std::to_string(type) + " hidden " +
                               std::to_string(c.hidden) + " layers " + std::to_string(c.sizes.size());
      Network net;
      nettest::BuildLayered(net, c.sizes, type, path == bunchtest::Path::kBunch ? 2 : 0, c.hidden);
      nettest::Values v(12);
      nettest::FillWeights(net, v, 0.9f);
      const std::vector<float> input = {0.7f, -0.4f, 0.9f};
      const std::vector<float> target = {type == Tanh ? -0.5f : 0.2f, 0.9f};

      std::vector<double> w(net.Weights.data(), net.Weights.data() + net.NumWeights - 1);
      std::vector<double> b;
      for (const Neuron& n : net.Neurons) b.push_back(n.Bias);
      const std::vector<float> w_before = nettest::WeightVector(net);
      const std::vector<float> b_before = nettest::Biases(net);
      bunchtest::Step(path, net, input.data(), 0, target.data(), 1, kRate);

      // Every weight of a neuron and its bias, with that neuron's factor.
      auto check = [&](std::vector<double>& params, std::size_t i, double moved, float factor, const char* kind) {
        const double h = 1e-5;
        const double keep = params[i];
        params[i] = keep + h;
        const double up = HalfSquaredError(net, w, b, input, target);
        params[i] = keep - h;
        const double down = HalfSquaredError(net, w, b, input, target);
        params[i] = keep;
        const double expected = -kRate * factor * (up - down) / (2 * h);
        EXPECT_NEAR(moved, expected, 2e-6 + 1e-3 * std::fabs(expected)) << what << " " << kind << " " << i;
      };
      std::size_t weight = 0;
      for (std::size_t i = 0; i < net.Neurons.size(); ++i) {
        const Neuron& n = net.Neurons[i];
        for (std::int32_t j = 0; j < n.NumIn; ++j, ++weight) {
          check(w, weight, net.Weights[weight] - w_before[weight], n.RateFactor, "weight");
        }
        check(b, i, n.Bias - b_before[i], n.RateFactor, "bias");
      }
    }
  }
}

}  // namespace
