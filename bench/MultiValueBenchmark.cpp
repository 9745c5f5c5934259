// Cost of the Gear stiff integrator on two stiff problems: steps, derivative and
// Jacobian evaluations, factorisations and time per full integration, for comparison
// with the other stiff solvers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/integrators/GearStiffIntegrator.h"

namespace {

typedef void (*Rhs)(const double* y, double* f);

double gT = 0.0;
std::vector<double> gY, gF;
Rhs gRhs = nullptr;
long gEvaluations = 0;

void Derivative(uint32_t, uint32_t)
{
    ++gEvaluations;
    gRhs(gY.data(), gF.data());
}

void Robertson(const double* y, double* f)
{
    f[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    f[2] = 3e7 * y[1] * y[1];
    f[1] = -f[0] - f[2];
}

// Eigenvalues -1 and -10000.
void LinearStiff(const double* y, double* f)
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

// Integrates as the solver does: equal steps to each interval end, the integrator's
// proposal adopted when flagged, one evaluation after every step.
Counts Integrate(Rhs rhs, const std::vector<double>& y0, double rtol, double atol, double cint, double tEnd)
{
    gT = 0.0;
    gY = y0;
    gF.assign(y0.size(), 0.0);
    gRhs = rhs;
    gEvaluations = 0;
    std::vector<double> ic = y0;

    GearStiffIntegrator integ;
    const uint32_t n = static_cast<uint32_t>(y0.size());
    integ.Initialize(&gT, n, gY.data(), gF.data(), ic.data(), 0, nullptr, nullptr, nullptr, &Derivative);
    for (uint32_t i = 0; i < n; ++i) {
        integ.SetMaxRelativeError(i, rtol);
        integ.SetMaxAbsoluteError(i, atol);
    }
    integ.initializationInProgress = false;
    integ.computeJacobValidity = true;
    integ.twoSidedMatrixEval = false;
    integ.maxOrder = 6;

    Counts counts;
    double h = cint / 10.0;
    const long intervals = std::lround(tEnd / cint);
    for (long k = 1; k <= intervals; ++k) {
        const double target = k * cint;
        while (target - gT > 1e-15 * std::max(std::fabs(gT), cint)) {
            const double nominal = h;
            const double parts = std::floor((target - gT) / nominal + 0.999999);
            integ.stepSize = parts >= 1.0 ? (target - gT) / parts : target - gT;
            integ.Step();
            h = integ.stepSizeChanged ? integ.stepSize : nominal;
            integ.postStepDerivEval = true;
            integ.CalculateDerivatives();
            integ.postStepDerivEval = false;
            ++counts.steps;
            if (integ.settings.GetStopFlag())
                break;
        }
    }
    counts.evaluations = gEvaluations;
    counts.jacobians = integ.jacobianEvaluationCount;
    counts.factorisations = integ.luDecompositionCount;
    integ.Finalize();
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
        benchmark::DoNotOptimize(gY.data());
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
        benchmark::DoNotOptimize(gY.data());
    }
    Report(state, c);
}
BENCHMARK(BM_GearLinearStiff)->Arg(4)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
