#pragma once
// Times a run of velmora against another run, alternately in one loop so that the ratio
// compares like with like; the fastest of the repetitions of each is taken. Against the
// plain hand-written RK4 loop over the same equations, also how far the results are apart.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "VelmoraEquations.h"

namespace velmora_plain {

// Runs `first` and `second` alternately once per benchmark iteration, so that both meet
// the same machine load; returns the fastest time of each, in milliseconds.
template <class First, class Second>
std::pair<double, double> FastestAlternating(benchmark::State& state, First first, Second second) {
  double bestFirst = 1e300, bestSecond = 1e300;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const Clock::time_point a = Clock::now();
    first();
    const Clock::time_point b = Clock::now();
    second();
    const Clock::time_point c = Clock::now();
    bestFirst = std::min(bestFirst, std::chrono::duration<double, std::milli>(b - a).count());
    bestSecond = std::min(bestSecond, std::chrono::duration<double, std::milli>(c - b).count());
  }
  return {bestFirst, bestSecond};
}

// `run()` makes one run with 100 steps per interval; `state(i)` is its state i afterwards.
// The counters are "<name>_ms", "plain_ms", "ratio" and "max_rel_diff".
template <class Run, class StateValue>
void CompareWithPlainLoop(benchmark::State& state, bool dosed, const std::string& name, Run run,
                          StateValue stateValue) {
  Plain p;
  p.SetDosed(dosed);
  double y[Plain::N];
  const std::pair<double, double> best = FastestAlternating(state, run, [&] {
    p.Run(100, y);
    benchmark::DoNotOptimize(y);
  });
  double difference = 0.0, scale = 0.0;
  for (int i = 0; i < Plain::N; ++i) {
    difference = std::max(difference, std::fabs(stateValue(i) - y[i]));
    scale = std::max(scale, std::fabs(y[i]));
  }
  state.counters[name + "_ms"] = best.first;
  state.counters["plain_ms"] = best.second;
  state.counters["ratio"] = best.first / best.second;
  state.counters["max_rel_diff"] = scale > 0.0 ? difference / scale : difference;
}

}  // namespace velmora_plain
