// Work against precision of the two stiff integrators, CVODE (15) and Gear (2), on
// Robertson and on velmora's equations, at tolerances 1e-4 to 1e-10. Each benchmark runs
// both integrators alternately in the same loop, driven as the solver drives them, and
// reports per integrator the fastest time, its own steps, the derivative evaluations
// and the error against a reference solution.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include <cvode/cvode.h>

#include "VelmoraEquations.h"
#include "engine/integrators/CvodeIntegrator.h"
#include "engine/integrators/GearStiffIntegrator.h"
#include "tests/engine/MultiValueTestHarness.h"

namespace {

void Robertson(double, const double* y, double* f)
{
    f[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    f[2] = 3e7 * y[1] * y[1];
    f[1] = -f[0] - f[2];
}

// Velmora with an intravenous and an oral dose, whose inputs do not switch within the
// day, so that a fine fixed-step run is an exact reference.
velmora_plain::Plain& VelmoraModel()
{
    static velmora_plain::Plain p = [] {
        velmora_plain::Plain q;
        q.ivdose = 1.0;
        q.dose = 1.0;
        q.Initial();
        return q;
    }();
    return p;
}
void Velmora(double t, const double* y, double* f) { VelmoraModel().Rates(t, y, f); }

std::vector<double> VelmoraStart()
{
    std::vector<double> y(velmora_plain::Plain::N, 0.0);
    y[velmora_plain::Plain::av] = VelmoraModel().iv;
    return y;
}

// RK4 with 2000 steps per interval; 4000 agree with it to rounding.
std::vector<double> VelmoraReference()
{
    static const std::vector<double> reference = [] {
        velmora_plain::Plain p = VelmoraModel();
        std::vector<double> y(velmora_plain::Plain::N);
        p.Run(2000, y.data());
        return y;
    }();
    return reference;
}

struct Problem {
    mvtest::Rhs rhs;
    std::vector<double> y0;
    double tEnd;
    double cint;
    std::vector<double> reference;
    bool relativeToLargest;  // error measured against the largest state instead of each one
};

Problem RobertsonProblem()
{
    // Reference at t = 40 from the stiff test sets.
    return {Robertson, {1.0, 0.0, 0.0}, 40.0, 0.4, {0.7158270687193267, 9.185534764557338e-06, 0.2841637457458480}, false};
}

Problem VelmoraProblem()
{
    return {Velmora, VelmoraStart(), 24.0, 0.1, VelmoraReference(), true};
}

struct Outcome {
    double ms = 1e300;
    long steps = 0;
    long evaluations = 0;
    double error = 0.0;
};

double ErrorOf(const Problem& p, const std::vector<double>& y)
{
    double largest = 0.0;
    for (double r : p.reference)
        largest = std::max(largest, std::fabs(r));
    double error = 0.0;
    for (size_t i = 0; i < y.size(); ++i) {
        const double scale = p.relativeToLargest ? largest : std::fabs(p.reference[i]);
        error = std::max(error, std::fabs(y[i] - p.reference[i]) / scale);
    }
    return error;
}

template <class Method>
void RunOnce(const Problem& p, double tol, Outcome& out)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Method integ;
    mvtest::Harness run(integ, p.rhs, p.y0, tol, tol * 1e-4, p.cint / 10.0, p.cint);
    const bool finished = run.RunTo(p.tEnd);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    benchmark::DoNotOptimize(run.model.y.data());
    out.ms = std::min(out.ms, ms);
    out.evaluations = run.model.evaluations;
    out.steps = run.steps;
    if constexpr (std::is_same_v<Method, CvodeIntegrator>) {
        // The library's own steps; the solver's calls of it differ.
        long internal = 0;
        if (integ.cvodeMemory && CVodeGetNumSteps(integ.cvodeMemory, &internal) == CV_SUCCESS)
            out.steps = internal;
    }
    out.error = finished ? ErrorOf(p, run.model.y) : 1e300;
}

void Report(benchmark::State& state, const Outcome& cvode, const Outcome& gear)
{
    state.counters["cvode_ms"] = cvode.ms;
    state.counters["gear_ms"] = gear.ms;
    state.counters["cvode_steps"] = static_cast<double>(cvode.steps);
    state.counters["gear_steps"] = static_cast<double>(gear.steps);
    state.counters["cvode_evals"] = static_cast<double>(cvode.evaluations);
    state.counters["gear_evals"] = static_cast<double>(gear.evaluations);
    state.counters["cvode_err"] = cvode.error;
    state.counters["gear_err"] = gear.error;
    state.counters["time_ratio"] = cvode.ms / gear.ms;
}

// Argument: -log10 of the relative tolerance; the absolute one is 1e-4 times it.
void WorkPrecision(benchmark::State& state, const Problem& problem)
{
    const double tol = std::pow(10.0, -static_cast<double>(state.range(0)));
    Outcome cvode, gear;
    for (auto _ : state) {
        RunOnce<CvodeIntegrator>(problem, tol, cvode);
        RunOnce<GearStiffIntegrator>(problem, tol, gear);
    }
    Report(state, cvode, gear);
}

void BM_WorkPrecisionRobertson(benchmark::State& state) { WorkPrecision(state, RobertsonProblem()); }
BENCHMARK(BM_WorkPrecisionRobertson)->DenseRange(4, 10, 1)->Unit(benchmark::kMillisecond);

void BM_WorkPrecisionVelmora(benchmark::State& state) { WorkPrecision(state, VelmoraProblem()); }
BENCHMARK(BM_WorkPrecisionVelmora)->DenseRange(4, 10, 1)->Unit(benchmark::kMillisecond);

// The reference itself: how far it moves when the steps are halved.
void BM_VelmoraReferenceCheck(benchmark::State& state)
{
    std::vector<double> finer(velmora_plain::Plain::N);
    for (auto _ : state) {
        velmora_plain::Plain p = VelmoraModel();
        p.Run(4000, finer.data());
    }
    state.counters["moved"] = ErrorOf(VelmoraProblem(), finer);
}
BENCHMARK(BM_VelmoraReferenceCheck)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
