#include "engine/integrators/RungeKuttaFehlberg2Integrator.h"
#include "engine/integrators/RungeKuttaFehlberg5Integrator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "IntegratorTestSystem.h"
#include "MultiValueTestHarness.h"
#include "OdeSolverTestModel.h"
#include "TextLines.h"

namespace {

struct Pair {
    const char* name;
    std::function<Integrator*()> make;
    int32_t id;
    int order;          // of the solution that is carried on
    int embeddedOrder;  // of the solution the error is estimated for
    int stages;
};

const std::vector<Pair>& Pairs()
{
    static const std::vector<Pair> pairs = {
        {"Fehlberg12", [] { return new RungeKuttaFehlberg2Integrator; }, 8, 2, 1, 3},
        {"Fehlberg45", [] { return new RungeKuttaFehlberg5Integrator; }, 9, 5, 4, 6},
    };
    return pairs;
}

// The solver's order: finalize, then delete.
struct Owned {
    explicit Owned(Integrator* p) : integrator(p) {}
    ~Owned()
    {
        integrator->Finalize();
        delete integrator;
    }
    Integrator* operator->() { return integrator; }
    Integrator& operator*() { return *integrator; }
    Integrator* integrator;
};

void SetTolerance(Integrator& integrator, uint32_t element, double absolute, double relative)
{
    integrator.SetMaxAbsoluteError(element, absolute);
    integrator.SetMaxRelativeError(element, relative);
}

void Logistic(IntegratorTestSystem& s) { s.derivs[0] = s.states[0] * (1.0 - s.states[0]); }

double LogisticExact(double y0, double t) { return y0 / (y0 + (1.0 - y0) * std::exp(-t)); }

void Decay(double, const double* y, double* f) { f[0] = -y[0]; }

void Oscillator(double, const double* y, double* f)
{
    f[0] = y[1];
    f[1] = -y[0];
}

}  // namespace

TEST(RungeKuttaFehlberg, IdentifiersAndOrders)
{
    for (const Pair& p : Pairs()) {
        Owned integrator(p.make());
        EXPECT_EQ(integrator->algorithmId, p.id) << p.name;
        EXPECT_EQ(integrator->currentOrder, p.order) << p.name;
        EXPECT_EQ(integrator->minStepSize, 1e-10) << p.name;
    }
}

// With a tolerance no step can miss, every step has the size written before it, so the
// global error at t = 1 shows the order of the carried solution, and the estimate of
// one step from a fixed point shows the order of the embedded one.
TEST(RungeKuttaFehlberg, MeasuredOrdersOfBothSolutions)
{
    for (const Pair& p : Pairs()) {
        auto globalError = [&p](int steps) {
            IntegratorTestSystem system(1, 0);
            system.states[0] = 0.5;
            system.section = Logistic;
            Owned integrator(p.make());
            system.Attach(*integrator);
            SetTolerance(*integrator, 0, 1e3, 0.0);
            RunSteps(*integrator, 1.0 / steps, steps);
            EXPECT_FALSE(integrator->settings.GetStopFlag());
            return std::fabs(system.states[0] - LogisticExact(0.5, system.t));
        };
        const int steps = p.order == 5 ? 16 : 64;
        EXPECT_NEAR(std::log2(globalError(steps) / globalError(2 * steps)), p.order, 0.15) << p.name;

        auto estimate = [&p](double h) {
            IntegratorTestSystem system(1, 0);
            system.states[0] = 0.2;
            system.section = Logistic;
            Owned integrator(p.make());
            system.Attach(*integrator);
            SetTolerance(*integrator, 0, 1e3, 0.0);
            RunSteps(*integrator, h, 1);
            return h * integrator->currentErrors[0];
        };
        EXPECT_NEAR(std::log2(estimate(0.1) / estimate(0.05)), p.embeddedOrder + 1, 0.15) << p.name;
    }
}

// Under the solver's driving: an undamped and a damped problem, each at three
// tolerances. The control holds each step's estimate, that of the lower-order solution,
// within the allowed error; the carried solution errs less per step by a factor of about
// h times the ratio of the two error constants. Per unit time its error is then about
// the tolerance for the 4(5) pair, and up to about D / 6 = 85 times the tolerance for the
// 1(2) pair, whose estimate has the small constant 1/512. Over a time T the oscillator
// adds these up; the decay forgets them.
TEST(RungeKuttaFehlberg, ErrorStaysWithinTheToleranceRateAndStepsFallAsItLoosens)
{
    for (const Pair& p : Pairs()) {
        const double rate = p.order == 5 ? 1.0 : 120.0;
        const std::vector<double> tolerances =
            p.order == 5 ? std::vector<double>{1e-10, 1e-8, 1e-6} : std::vector<double>{1e-7, 1e-6, 1e-5};
        const double periods = 10.0;
        const double span = periods * 2.0 * M_PI;
        long previousSteps = std::numeric_limits<long>::max();
        for (double tol : tolerances) {
            std::unique_ptr<Integrator> integ(p.make());
            mvtest::Harness run(*integ, Oscillator, {0.0, 1.0}, tol, tol, 0.01, 1.0);
            double maxError = 0.0;
            ASSERT_TRUE(run.RunTo(span, [&](double t) {
                const double* y = run.model.y.data();
                maxError = std::max(maxError, std::hypot(y[0] - std::sin(t), y[1] - std::cos(t)));
            }));
            EXPECT_LE(maxError, rate * span * tol) << p.name << " tol " << tol;
            EXPECT_LT(run.steps, previousSteps) << p.name << " tol " << tol;
            previousSteps = run.steps;

            // Every step counts its controlling element once, on its first attempt.
            const long counted = std::accumulate(integ->errorControlledCount, integ->errorControlledCount + 2, 0L);
            EXPECT_EQ(counted, run.steps) << p.name << " tol " << tol;
            integ->messageBuffer.clear();
            integ->WriteStatistics();
            const std::vector<std::string> lines = Lines(integ->messageBuffer);
            ASSERT_EQ(lines.size(), 3u);
            EXPECT_EQ(lines[0], "Count of times state controlled step size");
            EXPECT_EQ(lines[1], Integrator::FormatText("State:     0,  Error Controlled: %5ld",
                                                       static_cast<long>(integ->errorControlledCount[0])));
            integ->Finalize();

            std::unique_ptr<Integrator> decaying(p.make());
            mvtest::Harness decay(*decaying, Decay, {1.0}, tol, tol, 0.01, 0.5);
            double decayError = 0.0;
            ASSERT_TRUE(decay.RunTo(20.0, [&](double t) {
                decayError = std::max(decayError, std::fabs(decay.model.y[0] - std::exp(-t)));
            }));
            EXPECT_LE(decayError, rate * tol) << p.name << " tol " << tol;
            decaying->Finalize();
        }
    }
}

namespace {

// y' = t from t = 0: the 1(2) pair's error is E = |k3 - k1| = h exactly, so with the
// allowed error F the ratio is r = h^2 / (512 F), and the carried solution is exact.
struct TimeSlope {
    IntegratorTestSystem system{1, 0};
    RungeKuttaFehlberg2Integrator integrator;
    std::vector<double> times;
    std::vector<bool> marks;

    explicit TimeSlope(double allowed)
    {
        system.section = [this](IntegratorTestSystem& s) {
            times.push_back(s.t);
            marks.push_back(integrator.firstDerivEvalOfStep);
            s.derivs[0] = s.t;
        };
        system.Attach(integrator);
        SetTolerance(integrator, 0, allowed, 0.0);
    }
    ~TimeSlope() { integrator.Finalize(); }
};

}  // namespace

TEST(RungeKuttaFehlberg, StepProposal)
{
    // r = 1 exactly: accepted; the growth factor 0.8 is raised to 1, so h stays.
    {
        TimeSlope run(1.0 / 512.0);
        run.integrator.stepSize = 1.0;
        run.integrator.Step();
        EXPECT_EQ(run.system.t, 1.0);
        EXPECT_EQ(run.system.states[0], 0.5);
        EXPECT_EQ(run.integrator.stepSize, 1.0);
        EXPECT_FALSE(run.integrator.stepSizeChanged);
    }
    // r = 5000, then 50: the first shrink factor 0.8 / sqrt(5000) is raised to 0.1, the
    // second 0.8 / sqrt(50) is not; the retry that passes (r = 0.64) keeps its step.
    {
        TimeSlope run(2e-4 / 512.0);
        run.integrator.stepSize = 1.0;
        run.integrator.Step();
        const double passed = 0.1 * 0.8 / std::sqrt(50.0);
        // The last stage sees the time a margin of 2^-48 of it before the step's end, and
        // the ratios, the step that passed and its result move by as much.
        const double margin = 0x1p-46;
        // From t = 0 the first stage lies a margin of the step inside it: each retry
        // evaluates it again, three evaluations an attempt.
        ASSERT_EQ(run.times.size(), 9u);
        EXPECT_DOUBLE_EQ(run.times[1], 0.5);       // stage 2 of each attempt at h / 2
        EXPECT_DOUBLE_EQ(run.times[4], 0.05);
        EXPECT_NEAR(run.times[7], passed / 2.0, margin * passed);
        EXPECT_NEAR(run.system.t, passed, margin * passed);
        EXPECT_NEAR(run.system.states[0], passed * passed / 2.0, margin * passed * passed);
        EXPECT_NEAR(run.integrator.stepSize, passed, margin * passed);
        EXPECT_TRUE(run.integrator.stepSizeChanged);
        EXPECT_EQ(run.integrator.errorControlledCount[0], 1);
        // Only the evaluation at the start is marked; a retry's first stage is not.
        EXPECT_EQ(run.marks, (std::vector<bool>{true, false, false, false, false, false, false, false, false}));
        EXPECT_EQ(run.times[3], Integrator::KeptInsideStep(0.0, 0.0, 0.1));
        EXPECT_FALSE(run.integrator.settings.GetStopFlag());
        EXPECT_TRUE(run.integrator.messageBuffer.empty());
    }
    // All slopes equal (E = 0) or no integration states: r is the smallest normal
    // double and the step grows by the largest factor, 5.
    for (const Pair& p : Pairs()) {
        for (uint32_t nOde : {1u, 0u}) {
            IntegratorTestSystem system(nOde, 0);
            system.section = [](IntegratorTestSystem& s) { s.derivs[0] = 1.0; };
            Owned integrator(p.make());
            system.Attach(*integrator);
            integrator->stepSize = 0.25;
            integrator->Step();
            EXPECT_EQ(system.t, 0.25) << p.name;
            EXPECT_EQ(integrator->stepSize, 1.25) << p.name;
            EXPECT_TRUE(integrator->stepSizeChanged) << p.name;
            EXPECT_EQ(system.evaluations, p.stages) << p.name;
            if (nOde > 0) {
                EXPECT_DOUBLE_EQ(system.states[0], 0.25) << p.name;
                EXPECT_EQ(integrator->errorControlledCount[0], 1) << p.name;
            }
        }
    }
}

// y' = t^5: the 4(5) pair's ratio falls with h^6, far above 1 at first. Its shrink
// factor 0.8 / r^0.2 is raised to 0.1 until r is near 1.
TEST(RungeKuttaFehlberg, ShrinkFactorIsAtLeastOneTenth)
{
    IntegratorTestSystem system(1, 0);
    std::vector<double> times;
    system.section = [&times](IntegratorTestSystem& s) {
        times.push_back(s.t);
        s.derivs[0] = std::pow(s.t, 5);
    };
    RungeKuttaFehlberg5Integrator integrator;
    system.Attach(integrator);
    SetTolerance(integrator, 0, 1e-15, 0.0);
    integrator.stepSize = 1.0;
    integrator.Step();
    // Stage 2 of each attempt lies at h / 4; from t = 0 each retry evaluates its first
    // stage again (a margin of the step inside it), six evaluations an attempt.
    std::vector<double> attempts;
    for (size_t k = 1; k < times.size(); k += 6)
        attempts.push_back(4.0 * times[k]);
    ASSERT_GE(attempts.size(), 4u);
    EXPECT_DOUBLE_EQ(attempts[1], 0.1);
    EXPECT_DOUBLE_EQ(attempts[2], 0.01);
    for (size_t k = 3; k < attempts.size(); ++k) {
        EXPECT_LT(attempts[k], 0.8 * attempts[k - 1]);
        EXPECT_GT(attempts[k], 0.1 * attempts[k - 1]);
    }
    EXPECT_DOUBLE_EQ(integrator.stepSize, attempts.back());
    EXPECT_FALSE(integrator.settings.GetStopFlag());
}

// State 1's slope jumps inside even the shortest step, so its error estimate does not
// shrink with h, and it may not err at all. State 0 errs far more in absolute terms, but
// state 1 is the worst element; the step shrinks to 1e-10 and fails there.
TEST(RungeKuttaFehlberg, ToleranceThatCannotBeMetStopsTheRun)
{
    for (const Pair& p : Pairs()) {
        for (bool changedBefore : {false, true}) {
            IntegratorTestSystem system(2, 0);
            std::vector<double> times;
            system.section = [&times](IntegratorTestSystem& s) {
                times.push_back(s.t);
                s.derivs[0] = 1e3 * s.states[0];
                s.derivs[1] = s.t > 0.4e-10 ? 1e-3 : 0.0;
            };
            Owned integrator(p.make());
            system.Attach(*integrator);
            system.states[0] = 1.0;
            SetTolerance(*integrator, 0, 1e-12, 0.0);
            SetTolerance(*integrator, 1, 0.0, 0.0);
            integrator->stepSizeChanged = changedBefore;
            integrator->stepSize = 0.1;
            integrator->Step();
            EXPECT_EQ(integrator->messageBuffer, "Cannot satisfy error criterion for state number 1.\n") << p.name;
            EXPECT_TRUE(integrator->settings.GetStopFlag());
            EXPECT_TRUE(integrator->stepFailed);
            EXPECT_EQ(integrator->stepSize, 1e-10) << p.name;
            EXPECT_EQ(integrator->stepSizeChanged, changedBefore) << p.name;
            EXPECT_EQ(integrator->errorControlledCount[1], 1) << p.name;
            EXPECT_EQ(integrator->errorControlledCount[0], 0) << p.name;
            // One evaluation at the start, the stages of every attempt, one at the end;
            // from t = 0 each retry evaluates its first stage again.
            const size_t attempts = (times.size() - 1) / p.stages;
            EXPECT_EQ(times.size(), 1 + attempts * p.stages) << p.name;
            EXPECT_GE(attempts, 10u) << p.name;
            EXPECT_LE(attempts, 12u) << p.name;
            // Left at the last stage, with the derivatives evaluated there.
            const double lastStage = p.stages == 3 ? 1e-10 : 0.5e-10;
            EXPECT_DOUBLE_EQ(system.t, lastStage) << p.name;
            EXPECT_EQ(times.back(), system.t) << p.name;
        }
    }
}

TEST(RungeKuttaFehlberg, StepNearTheMinimum)
{
    struct Case {
        double h;
        size_t attempts;
    };
    // At the minimum on entry: no retry. Just above it: one retry at exactly the minimum.
    // The slope jumps inside both, so that no attempt is without error.
    const Case cases[] = {{1e-10, 1}, {1.5e-10, 2}};
    for (const Pair& p : Pairs()) {
        for (const Case& c : cases) {
            IntegratorTestSystem system(1, 0);
            std::vector<double> times;
            system.section = [&times](IntegratorTestSystem& s) {
                times.push_back(s.t);
                s.derivs[0] = s.t > 0.4e-10 ? 1.0 : 0.0;
            };
            Owned integrator(p.make());
            system.Attach(*integrator);
            SetTolerance(*integrator, 0, 0.0, 0.0);
            integrator->stepSize = c.h;
            integrator->Step();
            // From t = 0 a retry evaluates its first stage again.
            EXPECT_EQ(times.size(), 1 + c.attempts * p.stages) << p.name << " " << c.h;
            EXPECT_EQ(integrator->stepSize, 1e-10) << p.name << " " << c.h;
            EXPECT_TRUE(integrator->settings.GetStopFlag()) << p.name << " " << c.h;
        }
    }
}

// A host may write a state that is not a number; its error cannot be judged, so no
// step may pass with it.
TEST(RungeKuttaFehlberg, StateThatIsNotANumberFailsTheStep)
{
    for (const Pair& p : Pairs()) {
        IntegratorTestSystem system(2, 0);
        system.section = [](IntegratorTestSystem& s) {
            s.derivs[0] = -s.states[0];
            s.derivs[1] = -s.states[1];
        };
        Owned integrator(p.make());
        system.Attach(*integrator);
        system.states[0] = 1.0;
        system.states[1] = std::numeric_limits<double>::quiet_NaN();
        integrator->stepSize = 0.1;
        integrator->Step();
        EXPECT_EQ(integrator->messageBuffer, "Cannot satisfy error criterion for state number 1.\n") << p.name;
        EXPECT_TRUE(integrator->settings.GetStopFlag()) << p.name;
        // The attempt at 0.1, one at the minimum (its first stage again: from t = 0 it
        // moves with the step), and the closing evaluation.
        EXPECT_EQ(system.evaluations, 1 + 2 * p.stages) << p.name;
    }
}

TEST(RungeKuttaFehlberg, EqualRatiosReportTheLowerElement)
{
    IntegratorTestSystem system(2, 0);
    system.section = [](IntegratorTestSystem& s) { s.derivs[0] = s.derivs[1] = s.t; };
    RungeKuttaFehlberg2Integrator integrator;
    system.Attach(integrator);
    SetTolerance(integrator, 0, 1e-3, 0.0);
    SetTolerance(integrator, 1, 1e-3, 0.0);
    integrator.writeNormalData = true;
    integrator.stepSize = 0.5;
    integrator.Step();
    EXPECT_EQ(integrator.errorControlledCount[0], 1);
    EXPECT_EQ(integrator.errorControlledCount[1], 0);
    EXPECT_NE(integrator.messageBuffer.find("State number 0 has largest relative error of "), std::string::npos);
    integrator.Finalize();
}

// Two rejections before acceptance: the start heading once, every attempt with its
// states, stages and error lines.
TEST(RungeKuttaFehlberg, TraceOfAStepWithTwoRejections)
{
    TimeSlope run(2e-4 / 512.0);
    run.integrator.writeNormalData = true;
    run.integrator.stepSize = 1.0;
    run.integrator.Step();
    std::vector<std::string> headings;
    size_t stateTraces = 0;
    for (const std::string& line : Lines(run.integrator.messageBuffer)) {
        if (line.rfind("Ind Var: ", 0) == 0)
            ++stateTraces;
        else if (line.rfind("ODE States", 0) != 0 && line.rfind(" ", 0) != 0)
            headings.push_back(line);
    }
    EXPECT_EQ(stateTraces, 9u);  // each attempt's start and its two stages
    const std::vector<std::string> expected = {
        "Start of step.",
        "Second derivative evaluation.", "Third derivative evaluation.",
        "Estimated error: numConvFails = 0", "Current Errors: ",
        "State number 0 has largest relative error of 5000.000000",
        "Second derivative evaluation.", "Third derivative evaluation.",
        "Estimated error: numConvFails = 1", "Current Errors: ",
        "State number 0 has largest relative error of 50.000000",
        "Second derivative evaluation.", "Third derivative evaluation.",
        "Estimated error: numConvFails = 2", "Current Errors: ",
        "State number 0 has largest relative error of 0.640000",
    };
    EXPECT_EQ(headings, expected);
    // The error line is the ratio itself with one state.
    EXPECT_NE(run.integrator.messageBuffer.find("Current Errors: \n 5000.000000\n"), std::string::npos)
        << run.integrator.messageBuffer;
}

TEST(RungeKuttaFehlberg, FailedAlgebraicSolveStopsButTheStepRunsToItsEnd)
{
    class FailingSolve : public RungeKuttaFehlberg5Integrator {
    public:
        bool CalculateAlgebraicStates() override
        {
            ++solves;
            return false;
        }
        int solves = 0;
    };
    IntegratorTestSystem system(1, 1);
    system.section = [](IntegratorTestSystem& s) { s.derivs[0] = 1.0; };
    FailingSolve integrator;
    system.Attach(integrator);
    integrator.stepSize = 0.1;
    integrator.Step();
    EXPECT_TRUE(integrator.settings.GetStopFlag());
    EXPECT_EQ(integrator.solves, 6);
    EXPECT_EQ(system.evaluations, 6);
    EXPECT_DOUBLE_EQ(system.t, 0.1);
    EXPECT_DOUBLE_EQ(system.states[0], 0.1);
    integrator.Finalize();
}

TEST(RungeKuttaFehlberg, EvaluationFailurePassesThroughStep)
{
    volatile double zero = 0.0;
    IntegratorTestSystem system(1, 0);
    system.section = [&zero](IntegratorTestSystem& s) {
        s.derivs[0] = 1.0;
        if (s.evaluations == 3)
            s.derivs[0] = 1.0 / zero;
    };
    RungeKuttaFehlberg5Integrator integrator;
    system.Attach(integrator);
    integrator.stepSize = 0.8;
    EXPECT_THROW(integrator.Step(), const char*);
    // Left at the third stage's point.
    EXPECT_DOUBLE_EQ(system.t, 0.3);
    EXPECT_FALSE(integrator.firstDerivEvalOfStep);
    integrator.Finalize();
}

// Through the solver: the failed step's stop flag ends the interval early, and the
// next call integrates nothing.
TEST(RungeKuttaFehlberg, UnmeetableToleranceEndsTheSolversRun)
{
    for (IntegrationAlgorithm algorithm : {AlgorithmRungeKuttaFehlberg2, AlgorithmRungeKuttaFehlberg5}) {
        SolverTestModel m;
        m.section = [](SolverTestModel& s, uint32_t, uint32_t) { s.dy[0] = s.t > 0.35 ? 1.0 : 0.0; };
        ASSERT_TRUE(m.Start(algorithm, {0.0}, 1.0, 10));
        m.solver.integrator->SetMaxAbsoluteError(0, 0.0);
        m.solver.integrator->SetMaxRelativeError(0, 0.0);
        EXPECT_TRUE(m.solver.Step());
        EXPECT_FALSE(m.solver.settings.intervalDone) << algorithm;
        EXPECT_TRUE(m.solver.settings.GetStopFlag()) << algorithm;
        EXPECT_EQ(m.solver.integrator->messageBuffer, "Cannot satisfy error criterion for state number 0.\n");
        EXPECT_LT(m.t, 0.4) << algorithm;
        const int evaluations = m.evaluations;
        m.solver.Step();
        EXPECT_EQ(m.evaluations, evaluations) << algorithm;
    }
}
