/*
 * Tests the Euler, RK2, RK4 and AB2 integrators, plus three placeholders, by driving them through
 * IntegratorTestSystem and checking results against exact discrete values. Most tests loop over
 * the Methods() table and index their own per-method arrays in the same order. The checks cover
 * ids and orders, single steps, decay, measured convergence, how many evaluations each step makes
 * and which one is marked first, trace text, and failure behaviour. The AB2 tests also check that
 * the history is used from the second step on and reset after a restart. Owned holds a heap
 * integrator for the length of one test body.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IntegratorTestSystem.h"
#include "engine/integrators/AdamsBashforth2Integrator.h"
#include "engine/integrators/EulerIntegrator.h"
#include "engine/integrators/PlaceholderIntegrators.h"
#include "engine/integrators/RungeKutta2Integrator.h"
#include "engine/integrators/RungeKutta4Integrator.h"

namespace {

// One row per method: a factory that returns a new heap integrator, the expected algorithmId and
// currentOrder, and how many section evaluations one step makes.
struct Method {
    const char* name;
    std::function<Integrator*()> make;
    int32_t id;
    int32_t order;
    int evaluationsPerStep;
};

// Built once on first call; the tests' parallel arrays (atT, exact, expected) assume this row
// order: Euler, RK2, RK4, AB2.
const std::vector<Method>& Methods()
{
    static const std::vector<Method> methods = {
        {"Euler", [] { return new EulerIntegrator; }, 3, 1, 2},
        {"RungeKutta2", [] { return new RungeKutta2Integrator; }, 4, 2, 2},
        {"RungeKutta4", [] { return new RungeKutta4Integrator; }, 5, 4, 4},
        {"AdamsBashforth2", [] { return new AdamsBashforth2Integrator; }, 13, 2, 1},
    };
    return methods;
}

// The solver's order: finalize, then delete.
struct Owned {
    // Takes a heap integrator; a copy would finalize and delete it twice, so each Owned is used
    // only where it is declared.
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

TEST(FixedStepIntegrators, IdentifiersAndOrders)
{
    for (const Method& m : Methods()) {
        Owned integrator(m.make());
        EXPECT_EQ(integrator->algorithmId, m.id) << m.name;
        EXPECT_EQ(integrator->currentOrder, m.order) << m.name;
        EXPECT_FALSE(integrator->stepSizeChanged) << m.name;
    }
    // Placeholders report their own ids and order 0.
    struct Placeholder {
        Integrator* integrator;
        int32_t id;
    } placeholders[] = {{new UserDefinedIntegrator, 7}, {new DasslIntegrator, 10}, {new BulirschStoerIntegrator, 11}};
    for (const Placeholder& p : placeholders) {
        Owned integrator(p.integrator);
        EXPECT_EQ(integrator->algorithmId, p.id);
        EXPECT_EQ(integrator->currentOrder, 0);
    }
}

TEST(FixedStepIntegrators, OneStepOfConstantAndTimeDrivenProblems)
{
    // y' = 1, h = 0.1: every method gives 0.1. y' = t, h = 1: Euler 0, the others the
    // exact 0.5 (Adams-Bashforth starts with an Euler step).
    const double atT[] = {0.0, 0.5, 0.5, 0.0};
    // k indexes Methods() and atT together.
    for (size_t k = 0; k < Methods().size(); ++k) {
        const Method& m = Methods()[k];
        {
            IntegratorTestSystem system(1, 0);
            system.section = [](IntegratorTestSystem& s) { s.derivs[0] = 1.0; };
            Owned integrator(m.make());
            system.Attach(*integrator);
            // One step of 0.1 from t = 0.
            RunSteps(*integrator, 0.1, 1);
            EXPECT_DOUBLE_EQ(system.states[0], 0.1) << m.name;
            EXPECT_DOUBLE_EQ(system.t, 0.1) << m.name;
        }
        {
            IntegratorTestSystem system(1, 0);
            system.section = [](IntegratorTestSystem& s) { s.derivs[0] = s.t; };
            Owned integrator(m.make());
            system.Attach(*integrator);
            RunSteps(*integrator, 1.0, 1);
            // Exact but for the stages' time, kept 2^-48 inside the step's end.
            EXPECT_NEAR(system.states[0], atT[k], 1e-14) << m.name;
            // The step's own end time is expected to be exactly 1.0.
            EXPECT_EQ(system.t, 1.0) << m.name;
        }
    }
}

TEST(FixedStepIntegrators, FourthOrderStepOfExponentialGrowth)
{
    IntegratorTestSystem system(1, 0);
    system.states[0] = 1.0;
    system.section = [](IntegratorTestSystem& s) { s.derivs[0] = s.states[0]; };
    RungeKutta4Integrator integrator;
    system.Attach(integrator);
    RunSteps(integrator, 0.1, 1);
    const double h = 0.1;
    // On y' = y, RK4's one-step result is the Taylor polynomial up to h^4; 4e-16 allows a couple
    // of ulps.
    EXPECT_NEAR(system.states[0], 1 + h + h * h / 2 + h * h * h / 6 + h * h * h * h / 24, 4e-16);
}

// Powers of the methods' amplification factors on y' = -lambda y with z = h lambda.
TEST(FixedStepIntegrators, DecayReproducesTheExactDiscreteSolution)
{
    const double lambda = 2.0;
    const double h = 0.1;
    const int n = 50;
    const double z = h * lambda;
    const double euler = 1.0 - z;
    const double rk2 = 1.0 - z + z * z / 2.0;
    const double rk4 = 1.0 - z + z * z / 2.0 - z * z * z / 6.0 + z * z * z * z / 24.0;
    // Adams-Bashforth: an Euler step, then y[k+1] = y[k] + h/2 (3 f[k] - f[k-1]).
    double previous = 1.0;
    double current = euler;
    // k starts at 1 because the Euler step is already in current, so with it the 49 AB steps make
    // 50; f is -lambda y.
    for (int k = 1; k < n; ++k) {
        const double next = current + 0.5 * h * (3.0 * -lambda * current - -lambda * previous);
        previous = current;
        current = next;
    }
    // Entries follow Methods() order; each one-step method gives its factor to the 50th power, for
    // example Euler 0.8^50 with z = 0.2.
    const double exact[] = {std::pow(euler, n), std::pow(rk2, n), std::pow(rk4, n), current};

    for (size_t k = 0; k < Methods().size(); ++k) {
        const Method& m = Methods()[k];
        IntegratorTestSystem system(1, 0);
        system.states[0] = 1.0;
        system.section = [lambda](IntegratorTestSystem& s) { s.derivs[0] = -lambda * s.states[0]; };
        Owned integrator(m.make());
        system.Attach(*integrator);
        RunSteps(*integrator, h, n);
        // Rounding only: a few ulps per step, relative to the solution.
        EXPECT_NEAR(system.states[0] / exact[k], 1.0, n * 1e-15) << m.name;
        EXPECT_NEAR(system.t, n * h, 1e-12) << m.name;
    }
}

// Integrates to t = 1 in equal steps and returns the absolute error against the closed form at the
// time actually reached.
double GlobalError(const Method& m, int steps)
{
    // Logistic growth y' = y (1 - y), y(0) = 1/2: y = 1 / (1 + exp(-t)).
    IntegratorTestSystem system(1, 0);
    system.states[0] = 0.5;
    system.section = [](IntegratorTestSystem& s) { s.derivs[0] = s.states[0] * (1.0 - s.states[0]); };
    Owned integrator(m.make());
    system.Attach(*integrator);
    RunSteps(*integrator, 1.0 / steps, steps);
    return std::fabs(system.states[0] - 1.0 / (1.0 + std::exp(-system.t)));
}

TEST(FixedStepIntegrators, MeasuredConvergenceOrders)
{
    for (const Method& m : Methods()) {
        // RK4 compares 10 and 20 steps, the others 40 and 80, so RK4's error stays well above
        // rounding.
        const int steps = m.order == 4 ? 10 : 40;
        // Halving h divides an order-p error by about 2^p, so log2 of the ratio estimates p; a
        // ratio near 16 gives 4.
        const double order = std::log2(GlobalError(m, steps) / GlobalError(m, 2 * steps));
        EXPECT_NEAR(order, m.order, 0.1) << m.name;
    }
}

TEST(FixedStepIntegrators, EvaluationsPerStepAlsoWithoutStates)
{
    for (const Method& m : Methods()) {
        // With zero ODE states, the number of evaluations per step is expected to stay the same.
        for (uint32_t nOde : {1u, 0u}) {
            IntegratorTestSystem system(nOde, 0);
            Owned integrator(m.make());
            system.Attach(*integrator);
            RunSteps(*integrator, 0.25, 3);
            // Three steps of 0.25 reach 0.75, and the count is 3 times the per-step figure, for
            // example 12 for RK4.
            EXPECT_EQ(system.evaluations, 3 * m.evaluationsPerStep) << m.name << " " << nOde;
            EXPECT_DOUBLE_EQ(system.t, 0.75) << m.name << " " << nOde;
        }
    }
}

TEST(FixedStepIntegrators, OnlyTheFirstEvaluationOfAStepIsMarked)
{
    for (const Method& m : Methods()) {
        IntegratorTestSystem system(1, 0);
        std::vector<bool> marks;
        Owned integrator(m.make());
        Integrator* raw = integrator.integrator;
        // The section runs inside the integrator's own step, so it reads firstDerivEvalOfStep
        // through the raw pointer at every evaluation.
        system.section = [&marks, raw](IntegratorTestSystem& s) {
            marks.push_back(raw->firstDerivEvalOfStep);
            s.derivs[0] = 1.0;
        };
        system.Attach(*integrator);
        RunSteps(*integrator, 0.1, 2);
        ASSERT_EQ(marks.size(), static_cast<size_t>(2 * m.evaluationsPerStep)) << m.name;
        for (size_t k = 0; k < marks.size(); ++k)
            EXPECT_EQ(marks[k], k % m.evaluationsPerStep == 0) << m.name << " " << k;
        // The mark is cleared once the steps end.
        EXPECT_FALSE(integrator->firstDerivEvalOfStep);
    }
}

// Splits the buffer at newlines and keeps only the heading lines, dropping the data lines between
// them.
std::vector<std::string> Headings(const std::string& buffer)
{
    std::vector<std::string> headings;
    size_t start = 0;
    while (start < buffer.size()) {
        const size_t end = buffer.find('\n', start);
        const std::string line = buffer.substr(start, end - start);
        if (line.find("evaluation.") != std::string::npos || line == "Start of step.")
            headings.push_back(line);
        start = end + 1;
    }
    return headings;
}

TEST(FixedStepIntegrators, TraceHeadingsWithNormalData)
{
    // Rows follow Methods() order, and each lists the headings that one traced step writes.
    const std::vector<std::vector<std::string>> expected = {
        {"Start of step.", "Start of step."},
        {"Start of step.", "Second derivative evaluation."},
        {"Start of step.", "Second derivative evaluation.", "Third derivative evaluation.",
         "Fourth derivative evaluation."},
        {"Start of step."},
    };
    for (size_t k = 0; k < Methods().size(); ++k) {
        const Method& m = Methods()[k];
        IntegratorTestSystem system(1, 0);
        Owned integrator(m.make());
        system.Attach(*integrator);
        RunSteps(*integrator, 0.1, 1);
        // With writeNormalData off nothing is written, so the headings compared come from the
        // second step alone.
        EXPECT_TRUE(integrator->messageBuffer.empty()) << m.name;
        integrator->writeNormalData = true;
        RunSteps(*integrator, 0.1, 1);
        EXPECT_EQ(Headings(integrator->messageBuffer), expected[k]) << m.name;
    }

    // Euler's second trace shows the new point.
    IntegratorTestSystem system(1, 0);
    system.section = [](IntegratorTestSystem& s) { s.derivs[0] = 2.0; };
    EulerIntegrator euler;
    system.Attach(euler);
    euler.writeNormalData = true;
    RunSteps(euler, 0.5, 1);
    // The second block is at t 0.5 with state 0.5 * 2 = 1.0.
    EXPECT_EQ(euler.messageBuffer,
              "Start of step.\nInd Var:     0.000000\nODE States: \n"
              "  States:     0.000000\n  Derivs:     2.000000\n"
              "Start of step.\nInd Var:     0.500000\nODE States: \n"
              "  States:     1.000000\n  Derivs:     2.000000\n");
}

TEST(FixedStepIntegrators, FailedAlgebraicSolveStopsButTheStepRunsToItsEnd)
{
    // Overrides only the algebraic solve, so every call fails and is counted.
    class FailingSolve : public RungeKutta4Integrator {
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
    RunSteps(integrator, 0.1, 1);
    EXPECT_TRUE(integrator.settings.GetStopFlag());
    // One failing solve per RK4 stage: the stop flag is set, yet all four evaluations run and the
    // state still reaches 0.1.
    EXPECT_EQ(integrator.solves, 4);
    EXPECT_EQ(system.evaluations, 4);
    EXPECT_DOUBLE_EQ(system.states[0], 0.1);
}

TEST(FixedStepIntegrators, EvaluationFailurePassesThroughStep)
{
    // volatile keeps the division at run time, so the second evaluation produces an infinity.
    volatile double zero = 0.0;
    IntegratorTestSystem system(1, 0);
    system.section = [&zero](IntegratorTestSystem& s) {
        s.derivs[0] = 1.0;
        if (s.evaluations == 2)
            s.derivs[0] = 1.0 / zero;
    };
    RungeKutta2Integrator integrator;
    system.Attach(integrator);
    // Calling Step directly, with stepSize set by hand, lets the exception reach the test.
    integrator.stepSize = 0.3;
    try {
        integrator.Step();
        FAIL() << "no exception";
    } catch (const char* text) {
        EXPECT_STREQ(text, "floating point error");
    }
    // Left at the stage point.
    EXPECT_DOUBLE_EQ(system.t, 0.2);
}

TEST(AdamsBashforth2, SecondStepUsesTheHistory)
{
    IntegratorTestSystem system(1, 0);
    system.states[0] = 1.0;
    system.section = [](IntegratorTestSystem& s) { s.derivs[0] = s.states[0]; };
    AdamsBashforth2Integrator integrator;
    system.Attach(integrator);
    RunSteps(integrator, 0.1, 1);
    // The first step is Euler: 1 + 0.1 * 1.
    EXPECT_DOUBLE_EQ(system.states[0], 1.1);
    RunSteps(integrator, 0.1, 1);
    // The second step uses y[k] + h/2 (3 f[k] - f[k-1]) with f = y: 1.1 + 0.05 * (3.3 - 1.0) =
    // 1.215.
    EXPECT_DOUBLE_EQ(system.states[0], 1.1 + 0.05 * (3 * 1.1 - 1.0));
}

TEST(AdamsBashforth2, MovedStateOrRestartRequestGivesOneEulerStep)
{
    // A state written from outside and a set restartRequested are each expected to make the next
    // step Euler and to clear the request.
    for (bool byRequest : {false, true}) {
        IntegratorTestSystem system(1, 0);
        system.states[0] = 1.0;
        system.section = [](IntegratorTestSystem& s) { s.derivs[0] = s.states[0]; };
        AdamsBashforth2Integrator integrator;
        system.Attach(integrator);
        RunSteps(integrator, 0.1, 2);
        if (byRequest)
            integrator.restartRequested = true;
        else
            system.states[0] = 2.0;  // a host write
        const double y = system.states[0];
        RunSteps(integrator, 0.1, 1);
        // An Euler step from y gives y (1 + h).
        EXPECT_DOUBLE_EQ(system.states[0], y + 0.1 * y) << byRequest;
        EXPECT_FALSE(integrator.restartRequested);
        // The step after uses the history again.
        const double y1 = system.states[0];
        RunSteps(integrator, 0.1, 1);
        // The history is now y and y1, so the two-step formula applies again.
        EXPECT_DOUBLE_EQ(system.states[0], y1 + 0.05 * (3 * y1 - y)) << byRequest;
    }
}

TEST(AdamsBashforth2, HistoryArraysFollowInitializeAndFinalize)
{
    IntegratorTestSystem system(3, 0);
    AdamsBashforth2Integrator integrator;
    // Before Attach there are no history arrays and a start is pending.
    EXPECT_EQ(integrator.previousStates, nullptr);
    EXPECT_TRUE(integrator.startPending);
    system.Attach(integrator);
    ASSERT_NE(integrator.previousStates, nullptr);
    ASSERT_NE(integrator.previousDerivatives, nullptr);
    // Attach gives each of the three states a zeroed entry in both arrays.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(integrator.previousStates[i], 0.0);
        EXPECT_EQ(integrator.previousDerivatives[i], 0.0);
    }
    system.Attach(integrator);  // again: no leak (sanitizer build)
    // Finalize frees the history arrays and maxAllowedError and nulls them, so the second call has
    // nothing left to free.
    integrator.Finalize();
    EXPECT_EQ(integrator.previousStates, nullptr);
    EXPECT_EQ(integrator.previousDerivatives, nullptr);
    EXPECT_EQ(integrator.maxAllowedError, nullptr);
    integrator.Finalize();
}

TEST(PlaceholderIntegrators, StepChangesNothing)
{
    // A placeholder's Step is expected to leave time and state unchanged and never to run the
    // section.
    Integrator* placeholders[] = {new UserDefinedIntegrator, new DasslIntegrator, new BulirschStoerIntegrator};
    for (Integrator* p : placeholders) {
        Owned integrator(p);
        IntegratorTestSystem system(1, 0);
        system.states[0] = 4.0;
        system.section = [](IntegratorTestSystem& s) { s.derivs[0] = 1.0; };
        system.Attach(*integrator);
        RunSteps(*integrator, 0.5, 2);
        EXPECT_EQ(system.t, 0.0);
        EXPECT_EQ(system.states[0], 4.0);
        EXPECT_EQ(system.evaluations, 0);
    }
}

}  // namespace
