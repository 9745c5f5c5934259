#include "engine/integrators/AdamsMoultonIntegrator.h"
#include "engine/integrators/GearStiffIntegrator.h"
#include "engine/integrators/MultiValueMethodIntegrator.h"
#include "engine/integrators/RosenbrockIntegrator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "MultiValueTestHarness.h"
#include "StiffProblems.h"
#include "TextLines.h"

using mvtest::Harness;

namespace {

using stiff::Robertson;

void Decay(double, const double* y, double* f) { f[0] = -y[0]; }

void DecayBesideZero(double, const double* y, double* f)
{
    f[0] = -y[0];
    f[1] = 0.0;
}

void Oscillator(double, const double* y, double* f)
{
    f[0] = y[1];
    f[1] = -y[0];
}

// Stiff with the smooth exact solution cos t.
void StiffCosine(double t, const double* y, double* f) { f[0] = -1000.0 * (y[0] - std::cos(t)) - std::sin(t); }

const double kVanDerPolMu = 1000.0;
void VanDerPol(double, const double* y, double* f)
{
    f[0] = y[1];
    f[1] = kVanDerPolMu * (1.0 - y[0] * y[0]) * y[1] - y[0];
}

// The same oscillator with mu a parameter.
double gVanDerPolMu = 1000.0;
void VanDerPolOfMu(double, const double* y, double* f)
{
    f[0] = y[1];
    f[1] = gVanDerPolMu * (1.0 - y[0] * y[0]) * y[1] - y[0];
}

void Constant(double, const double*, double* f) { f[0] = 0.0; }

void Growth(double, const double* y, double* f)
{
    f[0] = y[0];
    f[1] = y[1];
}

void FourY(double, const double* y, double* f) { f[0] = 4.0 * y[0]; }

std::unique_ptr<MultiValueMethodIntegrator> Make(int algorithm)
{
    if (algorithm == AlgorithmGearStiff)
        return std::unique_ptr<MultiValueMethodIntegrator>(new GearStiffIntegrator());
    return std::unique_ptr<MultiValueMethodIntegrator>(new AdamsMoultonIntegrator());
}

std::vector<double> ValuesAfter(const std::string& text, const std::string& prefix)
{
    std::vector<double> values;
    for (const std::string& line : Lines(text))
        if (line.compare(0, prefix.size(), prefix) == 0)
            values.push_back(std::stod(line.substr(prefix.size())));
    return values;
}

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

}  // namespace

// Functional iteration on y' = -y from y = 1 at order 1 contracts by a = h a pass: its
// increments are -a^2, a^3, -a^4, and the error left after one is about a / (1 - a) times
// it. At a = 0.8 the third increment is within the bound (0.33 times the allowed error)
// but leaves four times that: not converged. At a = 0.3 the second is within the bound
// and leaves less than itself: converged. A second state stays 0 with an allowed error of
// 0; its zero increments pass, as they always did.
TEST(AdamsMoultonIntegrator, SlowCorrectorIsNotTakenAsConverged)
{
    const struct {
        double a;
        double allowed;
        int32_t resets;
    } cases[] = {{0.8, 1.5, 1}, {0.3, 0.1, 0}};
    for (const auto& c : cases) {
        AdamsMoultonIntegrator integ;
        Harness run(integ, DecayBesideZero, {1.0, 0.0}, 0.0, c.allowed, c.a, 1.0);
        integ.SetMaxAbsoluteError(1, 0.0);
        integ.stepSize = c.a;
        integ.Step();
        EXPECT_EQ(integ.correctorResetCount[0], c.resets) << "a " << c.a;
    }
}

// Global error of a damped problem stays near the local tolerance and shrinks with it.
TEST(AdamsMoultonIntegrator, ExponentialDecayWithinTolerance)
{
    std::vector<double> errors;
    for (double tol : {1e-4, 1e-6, 1e-8}) {
        AdamsMoultonIntegrator integ;
        Harness run(integ, Decay, {1.0}, tol, tol, 0.01, 1.0);
        double maxError = 0.0;
        ASSERT_TRUE(run.RunTo(20.0, [&](double t) {
            maxError = std::max(maxError, std::fabs(run.model.y[0] - std::exp(-t)));
        }));
        EXPECT_NEAR(run.model.t, 20.0, 1e-12);
        EXPECT_LE(maxError, 10.0 * tol) << "tol " << tol;
        EXPECT_GT(run.highestOrder, 2) << "tol " << tol;
        errors.push_back(maxError);
    }
    EXPECT_LT(errors[2], errors[0] / 100.0);
}

// Rotation preserves the norm of every local error, so the global error is bounded by
// their sum; the invariant y0^2 + y1^2 = 1 drifts no more than that.
TEST(AdamsMoultonIntegrator, HarmonicOscillatorOverManyPeriods)
{
    const double tol = 1e-9;
    AdamsMoultonIntegrator integ;
    Harness run(integ, Oscillator, {0.0, 1.0}, tol, tol, 0.01, 1.0);
    double maxError = 0.0;
    double maxDrift = 0.0;
    ASSERT_TRUE(run.RunTo(64.0 * M_PI, [&](double t) {
        const double* y = run.model.y.data();
        maxError = std::max(maxError, std::fabs(y[0] - std::sin(t)) + std::fabs(y[1] - std::cos(t)));
        maxDrift = std::max(maxDrift, std::fabs(y[0] * y[0] + y[1] * y[1] - 1.0));
    }));
    const double bound = 4.0 * run.steps * tol;
    EXPECT_LE(maxError, bound);
    EXPECT_LE(maxDrift, 2.0 * bound);
    EXPECT_GE(run.highestOrder, 4);
    EXPECT_GT(run.orderAboveOneSteps, run.steps / 2);
}

TEST(GearStiffIntegrator, StiffProblemFollowsSmoothSolution)
{
    for (double tol : {1e-4, 1e-6, 1e-8}) {
        GearStiffIntegrator integ;
        Harness run(integ, StiffCosine, {1.0}, tol, tol, 0.01, 0.5);
        double maxError = 0.0;
        ASSERT_TRUE(run.RunTo(10.0, [&](double t) {
            maxError = std::max(maxError, std::fabs(run.model.y[0] - std::cos(t)));
        }));
        EXPECT_LE(maxError, 10.0 * tol) << "tol " << tol;
        // An explicit method would need h < 2/1000, that is 5000 steps.
        EXPECT_LT(run.steps, 1000) << "tol " << tol;
        EXPECT_GT(run.highestOrder, 2) << "tol " << tol;
    }
}

// Reference at t = 40 from the literature (confirmed with a fixed-step Radau IIA run).
// A first step far too large for the fast transient must still end on the reference:
// the corrector that diverges there may not be taken as converged.
TEST(GearStiffIntegrator, RobertsonMatchesReference)
{
    const double rtol = 1e-6;
    for (double firstStep : {1e-6, 0.04}) {
        GearStiffIntegrator integ;
        Harness run(integ, Robertson, {1.0, 0.0, 0.0}, rtol, 1e-10, firstStep, 0.4);
        double maxMassError = 0.0;
        double smallestY2 = 1.0;
        ASSERT_TRUE(run.RunTo(40.0, [&](double) {
            const double* y = run.model.y.data();
            maxMassError = std::max(maxMassError, std::fabs(y[0] + y[1] + y[2] - 1.0));
            smallestY2 = std::min(smallestY2, y[1]);
        }));
        const double reference[3] = {0.7158270687193267, 9.185534764557338e-06, 0.2841637457458480};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(run.model.y[i], reference[i], 20.0 * rtol * reference[i])
                << "element " << i << ", first step " << firstStep;
        EXPECT_GT(smallestY2, 0.0);
        // A linear invariant is kept by every linear multistep formula.
        EXPECT_LE(maxMassError, 1e-10);
        EXPECT_GT(run.highestOrder, 2);
        EXPECT_LT(run.steps, 1000);
        EXPECT_EQ(integ.messageBuffer, "");

        // Counts: no Jacobian serves more than a bounded number of accepted steps, each is
        // followed by a factorisation; an accepted step counts its controlling element once at most.
        long controlled = 0;
        for (int i = 0; i < 3; ++i)
            controlled += integ.errorControlledCount[i];
        EXPECT_GE(integ.jacobianEvaluationCount, 1 + run.steps / (MultiValueMethodIntegrator::kMaxStepsPerJacobian + 1));
        EXPECT_GE(static_cast<long>(integ.luDecompositionCount), integ.jacobianEvaluationCount);
        EXPECT_LE(controlled, run.steps);
        EXPECT_GE(run.model.evaluations, 3 * run.steps);
    }
}

// The relaxation oscillation of y'' - mu (1 - y^2) y' + y = 0 has the period
// (3 - 2 ln 2) mu + 3 a mu^(-1/3) + O(ln(mu) / mu), a = 2.338107 (first Airy zero), and amplitude 2.
TEST(GearStiffIntegrator, VanDerPolRelaxationPeriodAndAmplitude)
{
    GearStiffIntegrator integ;
    Harness run(integ, VanDerPol, {2.0, 0.0}, 1e-6, 1e-6, 1e-6, 1.0);
    std::vector<double> downCrossings;
    double previous = 2.0;
    double amplitude = 0.0;
    ASSERT_TRUE(run.RunTo(3500.0, [&](double t) {
        const double y = run.model.y[0];
        if (previous > 0.0 && y <= 0.0)
            downCrossings.push_back(t);
        previous = y;
        amplitude = std::max(amplitude, std::fabs(y));
    }));
    ASSERT_GE(downCrossings.size(), 2u);
    const double period = downCrossings[1] - downCrossings[0];
    const double expected = (3.0 - 2.0 * std::log(2.0)) * kVanDerPolMu + 3.0 * 2.338107 * std::cbrt(1.0 / kVanDerPolMu);
    EXPECT_NEAR(period, expected, 0.005 * expected);
    EXPECT_NEAR(amplitude, 2.0, 0.01);
    EXPECT_GT(run.highestOrder, 2);
}

// Van der Pol from (2, 0) to t = 2 mu, one relaxation period and part of the next slow
// branch, with the first step and intervals a run with cint = stoptime / 10 and nstp =
// 100000 has. The Jacobian changes along the cycle by orders of magnitude: a corrector
// that keeps an old one converges slowly, and its small increments may not be taken for
// convergence, or the run leaves the slow branch for the other one. The reference comes
// from a Rosenbrock run at 1e-8. On the slow branch y1 moves by about 0.9 per mu units of
// time, so the bound of 500 times the tolerance is a phase error of 3 % of the period at
// 1e-4 and 0.03 % at 1e-6; the other branch is 2.9 away.
TEST(GearStiffIntegrator, VanDerPolStaysOnTheReferenceBranch)
{
    struct Case {
        double mu;
        double tol;
    };
    for (const Case& c : {Case{1000.0, 1e-4}, Case{1e5, 1e-6}}) {
        gVanDerPolMu = c.mu;
        const double end = 2.0 * c.mu;
        const double cint = end / 10.0;
        double reference = 0.0;
        {
            RosenbrockIntegrator integ;
            Harness run(integ, VanDerPolOfMu, {2.0, 0.0}, 1e-8, 1e-8, 1e-8, cint);
            ASSERT_TRUE(run.RunTo(end)) << integ.messageBuffer;
            reference = run.model.y[0];
        }
        // The limit as mu grows is near 1.706 at this phase.
        ASSERT_NEAR(reference, 1.706, 0.002) << "mu " << c.mu;

        GearStiffIntegrator integ;
        Harness run(integ, VanDerPolOfMu, {2.0, 0.0}, c.tol, c.tol, cint / 100000.0, cint);
        ASSERT_TRUE(run.RunTo(end)) << integ.messageBuffer;
        EXPECT_NEAR(run.model.y[0], reference, 500.0 * c.tol) << "mu " << c.mu << " tol " << c.tol;
    }
    gVanDerPolMu = 1000.0;
}

// The step-size choice must use the error the test allows: on a smooth problem the
// accepted steps spend a sizeable part of it, not a tiny fraction.
TEST(MultiValueMethodIntegrator, StepSizeChoiceUsesTheAllowedError)
{
    for (int algorithm : {AlgorithmAdamsMoulton, AlgorithmGearStiff}) {
        for (double tol : {1e-4, 1e-7}) {
            auto integ = Make(algorithm);
            Harness run(*integ, Oscillator, {0.0, 1.0}, tol, tol, 0.01, 1.0);
            integ->writeNormalData = true;
            std::vector<double> scaled;
            ASSERT_TRUE(run.RunTo(60.0, [&](double) {
                auto v = ValuesAfter(integ->messageBuffer, "Scaled error that must be less than unity is ");
                scaled.insert(scaled.end(), v.begin(), v.end());
                integ->messageBuffer.clear();
            }));
            ASSERT_GT(scaled.size(), 20u);
            std::sort(scaled.begin(), scaled.end());
            EXPECT_GT(scaled[scaled.size() / 2], 0.05) << "algorithm " << algorithm << " tol " << tol;
        }
    }
}

TEST(MultiValueMethodIntegrator, FirstStepIsAFullStartAtOrderOne)
{
    for (int algorithm : {AlgorithmAdamsMoulton, AlgorithmGearStiff}) {
        auto integ = Make(algorithm);
        Harness run(*integ, Oscillator, {0.0, 1.0}, 1e-3, 1e-3, 0.01, 1.0);
        EXPECT_EQ(integ->algorithmId, algorithm);
        EXPECT_EQ(integ->currentOrder, 1);
        integ->stepSize = 0.01;
        integ->Step();
        EXPECT_EQ(integ->currentOrder, 1);
        EXPECT_EQ(integ->jacobianEvaluationCount, 1);
        EXPECT_EQ(integ->luDecompositionCount, algorithm == AlgorithmGearStiff ? 1u : 0u);
        EXPECT_EQ(integ->reviewCountdown, 0);
        EXPECT_DOUBLE_EQ(run.model.t, 0.01);
        EXPECT_DOUBLE_EQ(integ->nordsieckStepSize, 0.01);

        integ->messageBuffer.clear();
        integ->WriteStatistics();
        const std::vector<std::string> lines = Lines(integ->messageBuffer);
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0], "Count of times state controlled step size");
        EXPECT_EQ(lines[1], "State:     0,  Predictor Corrector Resets:     0, Error Controlled:     " +
                                std::to_string(integ->errorControlledCount[0]));
        EXPECT_EQ(lines[2].substr(0, 12), "State:     1");
        EXPECT_EQ(lines[3], "Number of Jacobian evaluations: 1");
        EXPECT_EQ(lines[4], std::string("Number of LU decompositions: ") +
                                (algorithm == AlgorithmGearStiff ? "1" : "0"));
    }
}

TEST(MultiValueMethodIntegrator, OutsideStateChangeRestartsOnlyWhenTheValueDiffers)
{
    AdamsMoultonIntegrator integ;
    Harness run(integ, Decay, {1.0}, 1e-6, 1e-6, 0.01, 1.0);
    ASSERT_TRUE(run.RunTo(3.0));
    ASSERT_GT(integ.currentOrder, 1);
    ASSERT_EQ(integ.jacobianEvaluationCount, 1);

    const double same = run.model.y[0];
    run.model.y[0] = same;
    ASSERT_TRUE(run.StepTowards(4.0));
    EXPECT_EQ(integ.jacobianEvaluationCount, 1);
    EXPECT_GT(integ.currentOrder, 1);

    run.model.y[0] = 2.0 * std::exp(-run.model.t);
    const double restartTime = run.model.t;
    ASSERT_TRUE(run.StepTowards(restartTime + 1.0));
    EXPECT_EQ(integ.jacobianEvaluationCount, 2);
    EXPECT_EQ(integ.currentOrder, 1);
    ASSERT_TRUE(run.RunTo(run.model.t + 3.0));
    EXPECT_NEAR(run.model.y[0], 2.0 * std::exp(-run.model.t), 1e-5);

    integ.restartRequested = true;
    ASSERT_TRUE(run.StepTowards(run.model.t + 1.0));
    EXPECT_FALSE(integ.restartRequested);
    EXPECT_EQ(integ.jacobianEvaluationCount, 3);
}

TEST(GearStiffIntegrator, UnchangedStepSizeReusesTheFactors)
{
    GearStiffIntegrator integ;
    Harness run(integ, Decay, {1.0}, 1e-6, 1e-6, 0.001, 1.0);
    integ.stepSize = 0.001;
    integ.Step();
    ASSERT_EQ(integ.luDecompositionCount, 1u);
    integ.stepSize = integ.nordsieckStepSize;
    integ.Step();
    EXPECT_EQ(integ.luDecompositionCount, 1u);
    integ.stepSize = 1.5 * integ.nordsieckStepSize;
    integ.Step();
    EXPECT_EQ(integ.luDecompositionCount, 2u);
}

// The Jacobian is taken again after a bounded number of accepted steps and when h l0 has
// grown to more than twice the value it was taken for; a smaller growth, or any shrinking,
// only refactors the iteration matrix. Order 1 keeps l0 fixed.
TEST(GearStiffIntegrator, JacobianIsRenewedByAgeAndByStepGrowth)
{
    const int32_t age = MultiValueMethodIntegrator::kMaxStepsPerJacobian;
    GearStiffIntegrator integ;
    Harness run(integ, Decay, {1.0}, 1e-6, 1e-6, 0.001, 1.0);
    integ.maxOrder = 1;
    const double h = 1e-4;
    auto stepAt = [&](double size) {
        integ.stepSize = size;
        integ.Step();
        ASSERT_FALSE(integ.stepFailed);
        ASSERT_EQ(integ.currentOrder, 1);
    };
    stepAt(h);  // full start
    ASSERT_EQ(integ.jacobianEvaluationCount, 1);
    for (int32_t k = 1; k < age; ++k)
        stepAt(h);
    EXPECT_EQ(integ.jacobianEvaluationCount, 1);
    stepAt(h);
    EXPECT_EQ(integ.jacobianEvaluationCount, 2);

    // Steps relative to h; every change of h refactors, the same h again does not.
    const struct {
        double factor;
        int32_t jacobians;
        uint32_t newFactorisations;
    } steps[] = {{1.9, 2, 1}, {0.1, 2, 1}, {1.0, 2, 1}, {2.1, 3, 1}, {2.1, 3, 0}, {4.1, 3, 1}, {4.1, 3, 0},
                 {4.3, 4, 1}};
    for (const auto& s : steps) {
        const uint32_t factorisations = integ.luDecompositionCount;
        stepAt(s.factor * h);
        EXPECT_EQ(integ.jacobianEvaluationCount, s.jacobians) << "factor " << s.factor;
        EXPECT_EQ(integ.luDecompositionCount, factorisations + s.newFactorisations) << "factor " << s.factor;
    }
}

// Constant states give zero corrections: every review raises the order and the step
// grows by the capped factor 10000; the order never passes what the tables hold.
TEST(MultiValueMethodIntegrator, OrderStaysWithinTheTablesAndTheSetting)
{
    struct Case {
        int algorithm;
        int32_t setting;
        int expectedHighest;
    };
    const Case cases[] = {{AlgorithmAdamsMoulton, 12, 7}, {AlgorithmGearStiff, 12, 6},
                          {AlgorithmAdamsMoulton, 3, 3},  {AlgorithmGearStiff, 1, 1},
                          {AlgorithmGearStiff, 0, 1}};
    for (const Case& c : cases) {
        auto integ = Make(c.algorithm);
        Harness run(*integ, Constant, {3.0}, 1e-6, 1e-6, 1e-3, 1.0);
        integ->maxOrder = c.setting;
        int highest = 0;
        for (int k = 0; k < 80; ++k) {
            integ->stepSize = 1e-3;
            integ->Step();
            highest = std::max(highest, static_cast<int>(integ->currentOrder));
            EXPECT_EQ(run.model.y[0], 3.0);
        }
        EXPECT_EQ(highest, c.expectedHighest) << c.algorithm << "/" << c.setting;
        EXPECT_FALSE(integ->settings.GetStopFlag());
    }

    // The first review (second step) raises the order and multiplies the step by 10000.
    AdamsMoultonIntegrator integ;
    Harness run(integ, Constant, {3.0}, 1e-6, 1e-6, 1e-3, 1.0);
    integ.stepSize = 1e-3;
    integ.Step();
    EXPECT_FALSE(integ.stepSizeChanged);
    integ.Step();
    EXPECT_EQ(integ.currentOrder, 2);
    EXPECT_TRUE(integ.stepSizeChanged);
    EXPECT_DOUBLE_EQ(integ.stepSize, 10.0);

    // A setting lowered during a run takes the order down at the next step.
    integ.maxOrder = 6;
    for (int k = 0; k < 30; ++k) {
        integ.stepSize = 1e-3;
        integ.Step();
    }
    ASSERT_GT(integ.currentOrder, 2);
    integ.maxOrder = 2;
    integ.Step();
    EXPECT_LE(integ.currentOrder, 2);
}

// With no allowed error at all, nothing converges or passes: the step shrinks to the
// minimum, gives up with the highest failing element, and the next step starts afresh.
TEST(MultiValueMethodIntegrator, UnrecoverableStepAtMinimumStepSize)
{
    for (int algorithm : {AlgorithmAdamsMoulton, AlgorithmGearStiff}) {
        auto integ = Make(algorithm);
        Harness run(*integ, Growth, {1.0, 1.0}, 0.0, 0.0, 0.01, 1.0);
        integ->stepSize = 0.01;
        integ->Step();
        EXPECT_TRUE(Contains(integ->messageBuffer, "Can't satisfy error criterion for state number 1\n"))
            << integ->messageBuffer;
        EXPECT_TRUE(integ->stepFailed);
        EXPECT_FALSE(integ->settings.GetStopFlag());
        EXPECT_EQ(integ->reviewCountdown, -2);
        EXPECT_EQ(integ->stepSize, integ->minStepSize);
        EXPECT_DOUBLE_EQ(run.model.t, integ->minStepSize);
        EXPECT_GT(integ->correctorResetCount[1] + integ->errorControlledCount[1], 0);

        const int32_t jacobians = integ->jacobianEvaluationCount;
        integ->messageBuffer.clear();
        integ->Step();
        EXPECT_GT(integ->jacobianEvaluationCount, jacobians);
        EXPECT_EQ(integ->currentOrder, 1);
    }
}

TEST(GearStiffIntegrator, SingularIterationMatrixStopsTheRun)
{
    // J = 4 exactly and l0 h J = 1 at order 1, so I - l0 h J is zero.
    GearStiffIntegrator integ;
    Harness run(integ, FourY, {1.0}, 1e-4, 1e-4, 0.25, 1.0);
    integ.stepSize = 0.25;
    integ.Step();
    EXPECT_TRUE(Contains(integ.messageBuffer, "Zero determinant for stiff algorithm.\n"));
    EXPECT_TRUE(integ.settings.GetStopFlag());
    EXPECT_EQ(run.model.t, 0.0);
    EXPECT_EQ(run.model.y[0], 1.0);
}

namespace {
MultiValueMethodIntegrator* gStopper = nullptr;
int gStopAfter = 0;
void StopsDuringStep(double, const double* y, double* f)
{
    f[0] = -y[0];
    if (--gStopAfter == 0)
        gStopper->settings.SetStopFlag(true);
}
}  // namespace

// The stop flag raised during a step (by the host; the model raises none inside a step)
// does not cut it: the step is completed and accepted as it would be without the flag,
// which stays set for the solver to end the run after it. Only a failure ends a step early.
TEST(MultiValueMethodIntegrator, StopFlagRaisedInEvaluationDoesNotCutTheStep)
{
    double tFree = 0.0, yFree = 0.0;
    long evaluationsFree = 0;
    for (bool stop : {false, true}) {
        AdamsMoultonIntegrator integ;
        Harness run(integ, StopsDuringStep, {1.0}, 1e-3, 1e-3, 0.01, 1.0);
        gStopper = &integ;
        gStopAfter = 1000;
        integ.stepSize = 0.01;
        integ.Step();
        const long before = run.model.evaluations;
        gStopAfter = stop ? 2 : 1000;  // the start-of-step evaluation, then the first corrector pass
        integ.Step();
        EXPECT_EQ(integ.settings.GetStopFlag(), stop);
        EXPECT_FALSE(integ.runFailed);
        if (!stop) {
            tFree = run.model.t;
            yFree = run.model.y[0];
            evaluationsFree = run.model.evaluations - before;
        } else {
            EXPECT_EQ(run.model.t, tFree);
            EXPECT_EQ(run.model.y[0], yFree);
            EXPECT_EQ(run.model.evaluations - before, evaluationsFree);
        }
        gStopper = nullptr;
    }
}

// The largest double appears as a step factor; its line is written in full.
TEST(MultiValueMethodIntegrator, TraceLinesHoldTheLargestFactor)
{
    AdamsMoultonIntegrator integ;
    Harness run(integ, Constant, {3.0}, 1e-6, 1e-6, 1e-3, 1.0);
    integ.writeNormalData = true;
    integ.stepSize = 1e-3;
    integ.Step();
    integ.Step();
    const std::string prefix = "Factor one lower ";
    bool found = false;
    for (const std::string& line : Lines(integ.messageBuffer)) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        found = true;
        EXPECT_TRUE(Contains(line, "factor one higher 179769313486231570"));
        EXPECT_GT(line.size(), 320u);
        EXPECT_EQ(line.substr(line.size() - 7), ".000000");
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(Contains(integ.messageBuffer, "Start of step.\nInd Var: "));
    EXPECT_TRUE(Contains(integ.messageBuffer, "Corrector iteration: fail flag 0, count 0.\n"));
    EXPECT_TRUE(Contains(integ.messageBuffer, "Corrector converged.\nSum of all derivative differences:\n"));
}

namespace {
// One integration state y and one algebraic state z: y' = -z + y / 2 with the residual
// r = z - 2 y, so z follows 2 y and the total derivative of y' with respect to y is -1.5.
double gAlgT = 0.0;
double gAlgStates[2];
double gAlgDerivs[2];
double gAlgICs[2];
bool gAlgSingular = false;
void AlgebraicModel(uint32_t, uint32_t)
{
    const double y = gAlgStates[0];
    const double z = gAlgStates[1];
    gAlgDerivs[0] = -z + 0.5 * y;
    gAlgDerivs[1] = gAlgSingular ? -2.0 * y : z - 2.0 * y;
}
}  // namespace

TEST(MultiValueMethodIntegrator, JacobianEliminatesAlgebraicStates)
{
    for (bool singular : {false, true}) {
        gAlgSingular = singular;
        gAlgStates[0] = 1.0;
        gAlgStates[1] = 2.0;
        GearStiffIntegrator integ;
        ASSERT_TRUE(integ.Initialize(&gAlgT, 1, &gAlgStates[0], &gAlgDerivs[0], &gAlgICs[0], 1, &gAlgStates[1],
                                     &gAlgDerivs[1], &gAlgICs[1], &AlgebraicModel));
        integ.initializationInProgress = false;
        integ.UpdateMaxErrorVector(true);
        int info = -1;
        integ.CalculateJacobianGeneralMatrix(info);
        if (singular) {
            EXPECT_NE(info, 0);
            EXPECT_TRUE(Contains(integ.messageBuffer, "Singular matrix for algebraic states.\n"));
        } else {
            EXPECT_EQ(info, 0);
            EXPECT_NEAR(integ.jacobian[0][0], 0.5 - 2.0, 1e-9);
            // dz/dy through the residual, scaled by the inverse of dr/dz = 1
            EXPECT_NEAR(integ.jacobian[1][0], -1.0, 1e-9);
            EXPECT_TRUE(integ.messageBuffer.empty()) << integ.messageBuffer;
        }
        integ.Finalize();
    }
}

TEST(MultiValueMethodIntegrator, NoStatesStepsWithoutTouchingAnything)
{
    double t = 0.0;
    for (int algorithm : {AlgorithmAdamsMoulton, AlgorithmGearStiff}) {
        t = 0.0;
        auto integ = Make(algorithm);
        ASSERT_TRUE(integ->Initialize(&t, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr));
        integ->initializationInProgress = false;
        for (int k = 0; k < 5; ++k) {
            integ->stepSize = 0.1;
            integ->Step();
        }
        EXPECT_NEAR(t, 0.5, 1e-15);
        EXPECT_FALSE(integ->settings.GetStopFlag());
        integ->messageBuffer.clear();
        integ->WriteStatistics();
        EXPECT_EQ(Lines(integ->messageBuffer).size(), 3u);
        integ->Finalize();
    }
}
