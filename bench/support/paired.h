#pragma once
// Side-by-side timing for benchmarks that report a ratio: both sides run
// alternately inside one loop, so that a change of clock or of load from the
// other programs on the machine hits both.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace benchsupport {

inline double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Times `a` and `b` alternately (each called with the iteration number) and
// reports each side's mean and fastest call ("<name>_us", "<name>_min_us")
// and three ratios b / a: of the means, of the fastest calls, and the median
// of the ratios of neighbouring calls. The machine is shared, so the last two
// are the better estimates of what the sides cost undisturbed.
template <typename A, typename B>
void Paired(benchmark::State& state, const char* name_a, A a, const char* name_b, B b) {
  std::vector<double> ta, tb;
  std::int64_t n = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    a(n);
    auto t1 = std::chrono::steady_clock::now();
    b(n);
    auto t2 = std::chrono::steady_clock::now();
    ta.push_back(Seconds(t0, t1));
    tb.push_back(Seconds(t1, t2));
    ++n;
  }
  std::vector<double> ratios(ta.size());
  for (std::size_t i = 0; i < ta.size(); ++i) ratios[i] = tb[i] / ta[i];
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  const double sum_a = std::accumulate(ta.begin(), ta.end(), 0.0);
  const double sum_b = std::accumulate(tb.begin(), tb.end(), 0.0);
  const double min_a = *std::min_element(ta.begin(), ta.end());
  const double min_b = *std::min_element(tb.begin(), tb.end());
  state.counters[std::string(name_a) + "_us"] = 1e6 * sum_a / n;
  state.counters[std::string(name_b) + "_us"] = 1e6 * sum_b / n;
  state.counters[std::string(name_a) + "_min_us"] = 1e6 * min_a;
  state.counters[std::string(name_b) + "_min_us"] = 1e6 * min_b;
  state.counters["ratio"] = sum_b / sum_a;
  state.counters["ratio_min"] = min_b / min_a;
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
}

}  // namespace benchsupport
