// Cost of the Rosenbrock and Runge-Kutta-Fehlberg integrators per full integration:
// steps and derivative evaluations, for comparison with the multi-value methods on the
// same problems.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/integrators/RosenbrockIntegrator.h"
#include "engine/integrators/RungeKuttaFehlberg2Integrator.h"
#include "engine/integrators/RungeKuttaFehlberg5Integrator.h"
#include "tests/engine/MultiValueTestHarness.h"

namespace {

// f[2] is computed before f[1] so that f[1] = −f[0] − f[2] makes the three rates sum to zero. This
// keeps y0 + y1 + y2 at its starting value of 1.
void Robertson(double, const double* y, double* f)
{
    f[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    f[2] = 3e7 * y[1] * y[1];
    f[1] = -f[0] - f[2];
}

// Eigenvalues -1 and -10000.
void LinearStiff(double, const double* y, double* f)
{
    // The diagonal of −5000.5 and off-diagonal of 4999.5 give −5000.5 + 4999.5 = −1 along (1, 1)
    // and −10000 along (1, −1). The start {2, 0} = (1, 1) + (1, −1) excites both modes equally.
    f[0] = -5000.5 * y[0] + 4999.5 * y[1];
    f[1] = 4999.5 * y[0] - 5000.5 * y[1];
}

// From {0, 1} the exact solution is (sin t, cos t).
void Oscillator(double, const double* y, double* f)
{
    f[0] = y[1];
    f[1] = -y[0];
}

// Integrates as the solver does (the tests' harness) and reports the counts.
void Integrate(benchmark::State& state, Integrator& integ, mvtest::Rhs rhs, const std::vector<double>& y0,
               double rtol, double atol, double cint, double tEnd)
{
    long steps = 0;
    long evaluations = 0;
    for (auto _ : state) {
        // A fresh harness is made each iteration, but the same integ is handed to every one of
        // them.
        mvtest::Harness run(integ, rhs, y0, rtol, atol, cint / 10.0, cint);
        // The callback clears the integrator's messageBuffer each time RunTo calls it, and ignores
        // the time it is given.
        run.RunTo(tEnd, [&integ](double) { integ.messageBuffer.clear(); });
        // Overwritten each iteration, so the counters report the last run.
        steps = run.steps;
        evaluations = run.model.evaluations;
        benchmark::DoNotOptimize(mvtest::TheModel().y.data());
    }
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["derivEvals"] = static_cast<double>(evaluations);
}

// Argument n gives 10^−n; for example, 6 gives 1e−6.
double Tolerance(const benchmark::State& state) { return std::pow(10.0, -static_cast<double>(state.range(0))); }

void BM_RosenbrockRobertson(benchmark::State& state)
{
    RosenbrockIntegrator integ;
    const double rtol = Tolerance(state);
    // The absolute tolerance is 1e−4 of the relative one, for example 1e−10 at rtol 1e−6, because
    // Robertson's middle component stays tiny.
    Integrate(state, integ, Robertson, {1.0, 0.0, 0.0}, rtol, rtol * 1e-4, 0.4, 40.0);
}
BENCHMARK(BM_RosenbrockRobertson)->Arg(4)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_RosenbrockLinearStiff(benchmark::State& state)
{
    RosenbrockIntegrator integ;
    const double rtol = Tolerance(state);
    // Both tolerances are equal here; 20 intervals of 0.5 reach t = 10.
    Integrate(state, integ, LinearStiff, {2.0, 0.0}, rtol, rtol, 0.5, 10.0);
}
BENCHMARK(BM_RosenbrockLinearStiff)->Arg(4)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);

// Argument: -log10 of the tolerance; ten periods of the oscillator.
void BM_Fehlberg45Oscillator(benchmark::State& state)
{
    RungeKuttaFehlberg5Integrator integ;
    const double tol = Tolerance(state);
    Integrate(state, integ, Oscillator, {0.0, 1.0}, tol, tol, 1.0, 20.0 * M_PI);
}
BENCHMARK(BM_Fehlberg45Oscillator)->Arg(6)->Arg(8)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_Fehlberg12Oscillator(benchmark::State& state)
{
    RungeKuttaFehlberg2Integrator integ;
    const double tol = Tolerance(state);
    // The low-order pair is registered only at the looser tolerances 1e−4 and 1e−6.
    Integrate(state, integ, Oscillator, {0.0, 1.0}, tol, tol, 1.0, 20.0 * M_PI);
}
BENCHMARK(BM_Fehlberg12Oscillator)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace
