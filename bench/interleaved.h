// Runs ours and its peers in turns inside one benchmark, so that load from the rest of the
// machine falls on all of them alike, and reports each one's median time and ours over it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::bench {

struct Contender {
  std::string name;
  std::function<void()> run;
};

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// contenders[0] is ours. Counters: <name>_ms for each, and x_<peer> = ours / peer (medians).
inline void RunInterleaved(benchmark::State& state, const std::vector<Contender>& contenders) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> ms(contenders.size());
  for (const Contender& c : contenders) c.run();  // warm caches and lazily built state
  // Orders from a balanced Latin square (Williams): over n rounds (2n for an odd n, whose
  // rows are also run mirrored) each contender goes first as often and follows each other one
  // as often, so what one leaves behind (warm caches, dirty lines still to write back) falls
  // on all alike. A plain rotation lets one follow the same neighbour in most rounds.
  const size_t n = contenders.size();
  std::vector<size_t> first_row(n);
  for (size_t j = 0; j < n; ++j) first_row[j] = j % 2 ? (j + 1) / 2 : (n - j / 2) % n;
  const size_t period = n % 2 ? 2 * n : n;
  size_t round = 0;
  for (auto _ : state) {
    const size_t r = round % period;
    for (size_t k = 0; k < n; ++k) {
      const size_t j = r < n ? k : n - 1 - k;
      const size_t i = (first_row[j] + r) % n;
      const auto t0 = Clock::now();
      contenders[i].run();
      ms[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    ++round;
  }
  const double ours = Median(ms[0]);
  for (size_t i = 0; i < contenders.size(); ++i) {
    const double m = Median(ms[i]);
    state.counters[contenders[i].name + "_ms"] = m;
    if (i > 0 && m > 0) state.counters["x_" + contenders[i].name] = ours / m;
  }
}

}  // namespace vorn::bench
