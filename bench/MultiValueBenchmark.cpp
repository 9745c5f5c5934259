// Cost of the Gear stiff integrator on two stiff problems: steps, derivative and
// Jacobian evaluations, factorisations and time per full integration, for comparison
// with the other stiff solvers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/integrators/GearStiffIntegrator.h"
#include "tests/engine/MultiValueTestHarness.h"

namespace {

void Robertson(double, const double* y, double* f)
{
    f[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    f[2] = 3e7 * y[1] * y[1];
    f[1] = -f[0] - f[2];
}

// Eigenvalues -1 and -10000.
void LinearStiff(double, const double* y, double* f)
{
    f[0] = -5000.5 * y[0] + 4999.5 * y[1];
    f[1] = 4999.5 * y[0] - 5000.5 * y[1];
}

struct Counts {
    long steps = 0;
    long evaluations = 0;
    long jacobians = 0;
    long factorisations = 0;
};

// Integrates as the solver does (the tests' harness): equal steps to each interval end,
// the integrator's proposal adopted when flagged, one evaluation after every step.
Counts Integrate(mvtest::Rhs rhs, const std::vector<double>& y0, double rtol, double atol, double cint,
                 double tEnd)
{
    GearStiffIntegrator integ;
    mvtest::Harness run(integ, rhs, y0, rtol, atol, cint / 10.0, cint);
    run.RunTo(tEnd);
    Counts counts;
    counts.steps = run.steps;
    counts.evaluations = run.model.evaluations;
    counts.jacobians = integ.jacobianEvaluationCount;
    counts.factorisations = integ.luDecompositionCount;
    return counts;
}

void Report(benchmark::State& state, const Counts& c)
{
    state.counters["steps"] = static_cast<double>(c.steps);
    state.counters["derivEvals"] = static_cast<double>(c.evaluations);
    state.counters["jacobianEvals"] = static_cast<double>(c.jacobians);
    state.counters["luDecomps"] = static_cast<double>(c.factorisations);
}

// Arguments: -log10 of the relative tolerance, end time (100 communication intervals).
void BM_GearRobertson(benchmark::State& state)
{
    const double rtol = std::pow(10.0, -static_cast<double>(state.range(0)));
    const double tEnd = static_cast<double>(state.range(1));
    Counts c;
    for (auto _ : state) {
        c = Integrate(Robertson, {1.0, 0.0, 0.0}, rtol, rtol * 1e-4, tEnd / 100.0, tEnd);
        benchmark::DoNotOptimize(mvtest::TheModel().y.data());
    }
    Report(state, c);
}
BENCHMARK(BM_GearRobertson)
    ->Args({4, 40})
    ->Args({6, 40})
    ->Args({8, 40})
    ->Args({6, 400000})
    ->Unit(benchmark::kMillisecond);

void BM_GearLinearStiff(benchmark::State& state)
{
    const double rtol = std::pow(10.0, -static_cast<double>(state.range(0)));
    Counts c;
    for (auto _ : state) {
        c = Integrate(LinearStiff, {2.0, 0.0}, rtol, rtol, 0.5, 10.0);
        benchmark::DoNotOptimize(mvtest::TheModel().y.data());
    }
    Report(state, c);
}
BENCHMARK(BM_GearLinearStiff)->Arg(4)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
