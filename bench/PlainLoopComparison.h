#pragma once
// Times a run of velmora against the plain hand-written RK4 loop over the same equations,
// alternately in one loop so that the ratio compares like with like; the fastest of the
// repetitions of each is taken. Also reports how far the two results are apart.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "VelmoraEquations.h"

namespace velmora_plain {

// `run()` makes one run with 100 steps per interval; `state(i)` is its state i afterwards.
// The counters are "<name>_ms", "plain_ms", "ratio" and "max_rel_diff".
template <class Run, class StateValue>
void CompareWithPlainLoop(benchmark::State& state, bool dosed, const std::string& name, Run run,
                          StateValue stateValue) {
  Plain p;
  p.SetDosed(dosed);
  double y[Plain::N];
  double best = 1e300, bestPlain = 1e300;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const Clock::time_point a = Clock::now();
    run();
    const Clock::time_point b = Clock::now();
    p.Run(100, y);
    benchmark::DoNotOptimize(y);
    const Clock::time_point c = Clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(b - a).count());
    bestPlain = std::min(bestPlain, std::chrono::duration<double, std::milli>(c - b).count());
  }
  double difference = 0.0, scale = 0.0;
  for (int i = 0; i < Plain::N; ++i) {
    difference = std::max(difference, std::fabs(stateValue(i) - y[i]));
    scale = std::max(scale, std::fabs(y[i]));
  }
  state.counters[name + "_ms"] = best;
  state.counters["plain_ms"] = bestPlain;
  state.counters["ratio"] = best / bestPlain;
  state.counters["max_rel_diff"] = scale > 0.0 ? difference / scale : difference;
}

}  // namespace velmora_plain
