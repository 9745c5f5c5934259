// What a state event costs under each algorithm: derivative evaluations per event on a
// sawtooth (y' = 72.9, a rising event on y - 1 that sets y to 0: 729 events in 10) and on a
// ball (h0 = 0.1, e = 1: 35 bounces in 10), both at a tolerance of 1e-8, through the solver
// as a run uses it. The counts are deterministic; compare them across builds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "tests/engine/OdeSolverTestModel.h"

namespace {

enum Shape { kSawtooth = 0, kBall = 1 };

void EventCost(benchmark::State& state)
{
    const auto algorithm = static_cast<IntegrationAlgorithm>(state.range(0));
    const auto shape = static_cast<Shape>(state.range(1));
    long events = 0;
    long evaluations = 0;
    for (auto _ : state) {
        events = 0;
        SolverTestModel m;
        m.section = [&](SolverTestModel& s, uint32_t, uint32_t arg2) {
            if (arg2 == 1) {
                ++events;
                if (shape == kSawtooth)
                    s.y[0] = 0.0;
                else
                    s.y[1] = -s.y[1];
                return;
            }
            if (shape == kSawtooth) {
                s.dy[0] = 72.9;
                s.solver.AddEvent(1, OdeStateEventRising, s.y[0] - 1.0, SolverTestModel::kInstance, 1, nullptr);
            } else {
                s.dy[0] = s.y[1];
                s.dy[1] = -9.81;
                s.solver.AddEvent(1, OdeStateEventFalling, s.y[0], SolverTestModel::kInstance, 1, nullptr);
            }
        };
        if (!m.Start(algorithm, shape == kSawtooth ? std::vector<double>{0.0} : std::vector<double>{0.1, 0.0}, 0.1,
                     10)) {
            state.SkipWithError("no integrator");
            return;
        }
        for (uint32_t i = 0; i < m.solver.integrator->nStates; ++i) {
            m.solver.integrator->SetMaxRelativeError(i, 1e-8);
            m.solver.integrator->SetMaxAbsoluteError(i, 1e-8);
        }
        while (m.t < 10.0 - m.Thr(10.0) && !m.solver.settings.GetStopFlag())
            if (!m.solver.Step())
                break;
        evaluations = m.evaluations;
        benchmark::DoNotOptimize(m.y.data());
    }
    state.counters["events"] = static_cast<double>(events);
    state.counters["evaluations"] = static_cast<double>(evaluations);
    state.counters["per_event"] = events > 0 ? static_cast<double>(evaluations) / static_cast<double>(events) : 0.0;
}

BENCHMARK(EventCost)
    ->ArgNames({"ialg", "ball"})
    ->ArgsProduct({{1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15}, {kSawtooth, kBall}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
