#include "engine/integrators/RosenbrockIntegrator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "IntegratorTestSystem.h"
#include "MultiValueTestHarness.h"
#include "StiffProblems.h"

using mvtest::Harness;

namespace {

using stiff::Robertson;
using stiff::Hires;
using stiff::VanDerPol;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// y = phi(t) = 1000 + sin t solves y' = -lambda (y - phi) + phi' from y(0) = phi(0).
const double kLambda = 1e4;
void Tracking(double t, const double* y, double* f)
{
    f[0] = -kLambda * (y[0] - 1000.0 - std::sin(t)) + std::cos(t);
}

void Oscillator(double, const double* y, double* f)
{
    f[0] = y[1];
    f[1] = -y[0];
}

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

}  // namespace

// Reference values of the stiff test set (Robertson at t = 40, HIRES at its end point
// 321.8122, Van der Pol at t = 2), confirmed here by a run at tolerance 1e-10. Each
// step's error is held to the tolerance; on these damped problems the global error stays
// within a small multiple of it.
TEST(RosenbrockIntegrator, ClassicalStiffProblemsMatchTheirReferenceValues)
{
    struct Problem {
        const char* name;
        mvtest::Rhs rhs;
        std::vector<double> initial;
        double end;
        double absoluteScale;  // absolute tolerance as a multiple of the relative one
        std::vector<double> reference;
    };
    const Problem problems[] = {
        {"Robertson", Robertson, {1.0, 0.0, 0.0}, 40.0, 1e-4,
         {0.7158270687193267, 9.185534764557338e-06, 0.2841637457458480}},
        {"HIRES", Hires, {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0057}, 321.8122, 1e-4,
         {0.7371312573325668e-3, 0.1442485726316185e-3, 0.5888729740967575e-4, 0.1175651343283149e-2,
          0.2386356198831331e-2, 0.6238968252742796e-2, 0.2849998395185769e-2, 0.2850001604814231e-2}},
        {"VanDerPol", VanDerPol, {2.0, 0.0}, 2.0, 1.0, {1.706167732170483, -0.8928097010247975}},
    };
    for (const Problem& p : problems) {
        for (double rtol : {1e-6, 1e-8}) {
            const double atol = p.absoluteScale * rtol;
            RosenbrockIntegrator integ;
            Harness run(integ, p.rhs, p.initial, rtol, atol, 1e-6, p.end / 100.0);
            double invariantDrift = 0.0;
            ASSERT_TRUE(run.RunTo(p.end, [&](double) {
                ASSERT_FALSE(Contains(integ.messageBuffer, "Rosenbrock")) << integ.messageBuffer;
                integ.messageBuffer.clear();  // the Jacobian's non-linearity findings
                const std::vector<double>& y = run.model.y;
                if (p.rhs == Robertson)
                    invariantDrift = std::max(invariantDrift, std::fabs(y[0] + y[1] + y[2] - 1.0));
                if (p.rhs == Hires)
                    invariantDrift = std::max(invariantDrift, std::fabs(y[6] + y[7] - 0.0057));
            })) << p.name;
            EXPECT_NEAR(run.model.t, p.end, 1e-12 * p.end);
            for (size_t i = 0; i < p.reference.size(); ++i)
                EXPECT_NEAR(run.model.y[i], p.reference[i], 10.0 * (rtol * std::fabs(p.reference[i]) + atol))
                    << p.name << " element " << i << " rtol " << rtol;
            // Linear invariants: every stage solves with the same matrix, whose
            // invariant rows the stage vectors inherit, so they hold to rounding.
            EXPECT_LE(invariantDrift, 1e-12) << p.name << " rtol " << rtol;
        }
    }
}

// Fixed steps (a tolerance no step can miss): the global error falls with the fourth
// power of the step, the estimate of one step with the fourth (third-order embedded
// solution), on a problem that depends on t.
TEST(RosenbrockIntegrator, MeasuredOrders)
{
    auto runWith = [](double h, int steps, double* estimate) {
        IntegratorTestSystem system(1, 0);
        system.states[0] = 1.0;
        system.section = [](IntegratorTestSystem& s) { s.derivs[0] = std::cos(s.t) * s.states[0]; };
        RosenbrockIntegrator integ;
        system.Attach(integ);
        integ.SetMaxAbsoluteError(0, 1e3);
        RunSteps(integ, h, steps);
        if (estimate)
            *estimate = std::fabs(integ.errorEstimate[0]);
        integ.Finalize();
        return std::fabs(system.states[0] - std::exp(std::sin(system.t)));
    };
    EXPECT_NEAR(std::log2(runWith(0.1, 20, nullptr) / runWith(0.05, 40, nullptr)), 4.0, 0.25);
    double coarse = 0.0;
    double fine = 0.0;
    runWith(0.1, 1, &coarse);
    runWith(0.05, 1, &fine);
    EXPECT_NEAR(std::log2(coarse / fine), 4.0, 0.25);
}

// A stiff linear problem with a large constant in its solution: started at t = 0 the
// time derivative must be of the step's scale, not of the rounding at 0, or the first
// steps miss the solution's slope by the factor lambda.
TEST(RosenbrockIntegrator, StiffLinearProblemFollowsItsKnownSolution)
{
    {
        IntegratorTestSystem system(1, 0);
        system.states[0] = 1000.0;
        system.section = [](IntegratorTestSystem& s) { Tracking(s.t, s.states.data(), s.derivs.data()); };
        RosenbrockIntegrator integ;
        system.Attach(integ);
        integ.stepSize = 0.01;
        integ.Step();
        EXPECT_NEAR(integ.timeDerivatives[0], kLambda, 1e-2 * kLambda);
        integ.Finalize();
    }
    for (double tol : {1e-6, 1e-8}) {
        RosenbrockIntegrator integ;
        Harness run(integ, Tracking, {1000.0}, tol, tol, 0.01, 0.5);
        double worst = 0.0;
        ASSERT_TRUE(run.RunTo(10.0, [&](double t) {
            worst = std::max(worst, std::fabs(run.model.y[0] - 1000.0 - std::sin(t)));
            integ.messageBuffer.clear();
        }));
        EXPECT_LE(worst, 10.0 * tol * 1000.0) << tol;
        // An explicit method would need h < 2.8 / lambda: over 35000 steps.
        EXPECT_LT(run.steps, 3000) << tol;
    }
}

// A state that is not a number can pass no attempt: the step halves 40 times, then
// gives up with the message and the stop flag.
TEST(RosenbrockIntegrator, FortyRejectedAttemptsStopTheRun)
{
    IntegratorTestSystem system(1, 0);
    std::vector<double> times;
    system.section = [&times](IntegratorTestSystem& s) {
        times.push_back(s.t);
        s.derivs[0] = -s.states[0];
    };
    RosenbrockIntegrator integ;
    system.Attach(integ);
    system.states[0] = kNaN;
    integ.stepSizeChanged = true;
    integ.stepSize = 0.5;
    integ.Step();
    // (The Jacobian's checks report the state that is not a number before it.)
    const std::string message = "\nError: exceeded maximum number of iterations in Rosenbrock integrator.\n";
    ASSERT_GE(integ.messageBuffer.size(), message.size());
    EXPECT_EQ(integ.messageBuffer.substr(integ.messageBuffer.size() - message.size()), message);
    EXPECT_FALSE(Contains(integ.messageBuffer.substr(0, integ.messageBuffer.size() - message.size()), "Rosenbrock"));
    EXPECT_TRUE(integ.settings.GetStopFlag());
    // The start, then per attempt the Jacobian (2 + 3 n) and the time derivative at the
    // start point, and two stages. From t = 0 the start point lies a margin of the step
    // inside it, so each halved retry takes the start point's values again there.
    ASSERT_EQ(times.size(), 1u + 40u * (5u + 1u + 2u));
    for (int k = 0; k < 40; ++k) {
        const double h = std::ldexp(0.5, -k);
        for (int j = 1; j <= 5; ++j)
            EXPECT_EQ(times[8 * k + j], Integrator::KeptInsideStep(0.0, 0.0, h)) << k;
        // Each attempt evaluates at t0 + h, as the step sees its end.
        EXPECT_EQ(times[8 * k + 7], Integrator::KeptInsideStep(h, 0.0, h)) << k;
    }
    EXPECT_EQ(integ.stepSize, std::ldexp(0.5, -40));
    EXPECT_TRUE(integ.stepSizeChanged);
    integ.Finalize();
}

TEST(RosenbrockIntegrator, StepProposalWithoutError)
{
    // No integration states, or derivatives that do not change: nothing to err, so
    // the step grows by 1.5.
    for (uint32_t nOde : {0u, 1u}) {
        IntegratorTestSystem system(nOde, 0);
        system.section = [](IntegratorTestSystem& s) { s.derivs[0] = 2.0; };
        RosenbrockIntegrator integ;
        system.Attach(integ);
        integ.stepSize = 0.25;
        integ.Step();
        EXPECT_EQ(system.t, 0.25) << nOde;
        EXPECT_EQ(integ.stepSize, 0.375) << nOde;
        EXPECT_TRUE(integ.stepSizeChanged) << nOde;
        if (nOde > 0) {
            EXPECT_DOUBLE_EQ(system.states[0], 0.5);
        } else {
            EXPECT_EQ(system.evaluations, 3);
        }
        integ.Finalize();
    }
}

// The proposals spend a sizeable part of the allowed error, not a tiny fraction.
TEST(RosenbrockIntegrator, AcceptedStepsUseTheAllowedError)
{
    RosenbrockIntegrator integ;
    Harness run(integ, Oscillator, {0.0, 1.0}, 1e-6, 1e-6, 0.01, 1.0);
    std::vector<double> used;
    for (int k = 0; k < 200; ++k) {
        ASSERT_TRUE(run.StepTowards(100.0));
        double errmax = 0.0;
        for (int i = 0; i < 2; ++i)
            errmax = std::max(errmax, std::fabs(integ.errorEstimate[i] / integ.maxAllowedError[i]));
        used.push_back(errmax);
    }
    std::sort(used.begin(), used.end());
    EXPECT_GT(used[used.size() / 2], 0.1);
    EXPECT_LE(used.back(), 1.0);
}

// The marked evaluation is the one at the start of the step (without state events shown
// the time just inside it), with the start states, once per step whatever the number of
// attempts; the derivatives of the step are taken afresh, not from the array as found.
TEST(RosenbrockIntegrator, StepStartsFromAMarkedEvaluationAtItsStart)
{
    struct Seen {
        double t;
        double y;
        bool marked;
    };
    std::vector<Seen> seen;
    RosenbrockIntegrator* current = nullptr;
    auto make = [&](IntegratorTestSystem& system, RosenbrockIntegrator& integ) {
        system.states[0] = 1.0;
        system.section = [&seen, &current](IntegratorTestSystem& s) {
            seen.push_back({s.t, s.states[0], current->firstDerivEvalOfStep});
            s.derivs[0] = -50.0 * s.states[0] * s.states[0];
        };
        current = &integ;
        system.Attach(integ);
    };

    IntegratorTestSystem clean(1, 0);
    RosenbrockIntegrator reference;
    make(clean, reference);
    reference.stepSize = 1.0;  // far too large: rejected at least once
    reference.Step();
    const double expected = clean.states[0];
    ASSERT_GT(seen.size(), 11u);
    size_t marked = 0;
    for (const Seen& s : seen)
        marked += s.marked;
    EXPECT_EQ(marked, 1u);
    EXPECT_TRUE(seen[0].marked);
    EXPECT_EQ(seen[0].t, Integrator::KeptInsideStep(0.0, 0.0, 1.0));
    EXPECT_EQ(seen[0].y, 1.0);
    EXPECT_FALSE(reference.firstDerivEvalOfStep);
    reference.Finalize();

    // A stale derivative array (as after a restored checkpoint) changes nothing.
    seen.clear();
    IntegratorTestSystem stale(1, 0);
    RosenbrockIntegrator integ;
    make(stale, integ);
    stale.derivs[0] = 1e6;
    integ.stepSize = 1.0;
    integ.Step();
    EXPECT_EQ(stale.states[0], expected);
    integ.Finalize();
}

// The stop flag raised in an attempt that is then rejected (by the host; the model raises
// none inside a step) does not end the step: the attempts go on until one is accepted,
// exactly as without the flag, which stays set for the solver to end the run after it.
TEST(RosenbrockIntegrator, StopFlagRaisedInARejectedAttemptDoesNotEndTheStep)
{
    double tFree = 0.0, yFree = 0.0;
    int evaluationsFree = 0;
    for (bool stop : {false, true}) {
        IntegratorTestSystem system(1, 0);
        RosenbrockIntegrator integ;
        int evaluations = 0;
        system.section = [&integ, &evaluations, stop](IntegratorTestSystem& s) {
            s.derivs[0] = -s.states[0];
            if (++evaluations == 8 && stop)  // the first attempt's evaluation at t0 + h
                integ.settings.SetStopFlag(true);
        };
        system.Attach(integ);
        system.states[0] = 1.0;
        integ.SetMaxAbsoluteError(0, 1e-10);
        integ.SetMaxRelativeError(0, 1e-10);
        integ.stepSize = 0.5;
        integ.Step();
        EXPECT_EQ(integ.settings.GetStopFlag(), stop);
        EXPECT_FALSE(integ.runFailed);
        EXPECT_FALSE(Contains(integ.messageBuffer, "Rosenbrock")) << integ.messageBuffer;
        if (!stop) {
            tFree = system.t;
            yFree = system.states[0];
            evaluationsFree = evaluations;
            EXPECT_LT(tFree, 0.5);  // the first attempt was rejected
        } else {
            EXPECT_EQ(system.t, tFree);
            EXPECT_EQ(system.states[0], yFree);
            EXPECT_EQ(evaluations, evaluationsFree);
        }
        EXPECT_NEAR(system.states[0], std::exp(-system.t), 1e-9);
        integ.Finalize();
    }
}

TEST(RosenbrockIntegrator, EvaluationFailurePassesThroughStep)
{
    volatile double zero = 0.0;
    IntegratorTestSystem system(1, 0);
    system.section = [&zero](IntegratorTestSystem& s) {
        s.derivs[0] = -s.states[0];
        if (s.evaluations == 9)  // the first attempt's second evaluation, at t0 + 0.6 h
            s.derivs[0] = 1.0 / zero;
    };
    RosenbrockIntegrator integ;
    system.Attach(integ);
    system.states[0] = 1.0;
    integ.stepSize = 0.5;
    EXPECT_THROW(integ.Step(), const char*);
    EXPECT_DOUBLE_EQ(system.t, 0.3);
    EXPECT_FALSE(integ.firstDerivEvalOfStep);
    integ.Finalize();
}

TEST(RosenbrockIntegrator, ArraysFollowInitializeAndFinalize)
{
    IntegratorTestSystem system(3, 0);
    RosenbrockIntegrator integ;
    EXPECT_EQ(integ.algorithmId, 12);
    EXPECT_EQ(integ.currentOrder, 0);
    EXPECT_EQ(integ.jacobian, nullptr);
    system.Attach(integ);
    ASSERT_NE(integ.jacobian, nullptr);
    ASSERT_NE(integ.iterationMatrix, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(integ.timeDerivatives[i], 0.0);
    system.Attach(integ);  // again: no leak (sanitizer build)
    integ.Finalize();
    EXPECT_EQ(integ.jacobian, nullptr);
    EXPECT_EQ(integ.savedStates, nullptr);
    EXPECT_EQ(integ.maxAllowedError, nullptr);
    integ.Finalize();

    // Never initialised: the step cannot advance, so it stops the run instead.
    RosenbrockIntegrator bare;
    bare.Step();
    EXPECT_TRUE(bare.settings.GetStopFlag());
}
