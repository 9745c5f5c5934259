#include "engine/integrators/CvodeIntegrator.h"
#include "engine/integrators/OdepackIntegrator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <cvode/cvode.h>

#include "IntegratorTestSystem.h"
#include "MultiValueTestHarness.h"
#include "StiffProblems.h"
#include "OdeSolverTestModel.h"
#include "PulseSchedule.h"

using mvtest::Harness;

namespace {

using stiff::Robertson;
using stiff::Hires;
using stiff::VanDerPol;

const double kPi = 3.14159265358979323846;

// The heat equation on (0, 1), zero at both ends, 20 interior points: a tridiagonal
// Jacobian. Its lowest eigenvector sin(pi x_i) decays exactly as exp(lambda t).
const int kHeatPoints = 20;
double HeatLambda()
{
    const double m = kHeatPoints + 1;
    const double s = std::sin(kPi / (2.0 * m));
    return -4.0 * m * m * s * s;
}
void Heat(double, const double* y, double* f)
{
    const double m = kHeatPoints + 1;
    for (int i = 0; i < kHeatPoints; ++i) {
        const double left = i > 0 ? y[i - 1] : 0.0;
        const double right = i + 1 < kHeatPoints ? y[i + 1] : 0.0;
        f[i] = m * m * (left - 2.0 * y[i] + right);
    }
}
std::vector<double> HeatStart()
{
    std::vector<double> y(kHeatPoints);
    for (int i = 0; i < kHeatPoints; ++i)
        y[i] = std::sin(kPi * (i + 1) / (kHeatPoints + 1));
    return y;
}

// Uncoupled decays with rates from 1 to 10^4: the diagonal approximation is exact.
const double kRates[4] = {1.0, 10.0, 1000.0, 10000.0};
void Decays(double, const double* y, double* f)
{
    for (int i = 0; i < 4; ++i)
        f[i] = -kRates[i] * (y[i] - 1.0);
}

void Decay(double, const double* y, double* f) { f[0] = -y[0]; }
void TwoDecays(double, const double* y, double* f)
{
    f[0] = -y[0];
    f[1] = -y[1];
}

// A fast oscillation: a long step needs far more than the library's 500 steps per call.
void FastOscillator(double, const double* y, double* f)
{
    f[0] = 1000.0 * y[1];
    f[1] = -1000.0 * y[0];
}

struct ReferenceCase {
    const char* name;
    mvtest::Rhs rhs;
    std::vector<double> y0;
    double tEnd;
    double cint;
    std::vector<double> reference;
};

// Published reference solutions of the stiff test sets.
TEST(CvodeIntegrator, StiffProblemsMatchTheirReferenceSolutions)
{
    const ReferenceCase cases[] = {
        {"Robertson", Robertson, {1.0, 0.0, 0.0}, 40.0, 0.4,
         {0.7158270687193267, 9.185534764557338e-06, 0.2841637457458480}},
        {"HIRES", Hires, {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0057}, 321.8122, 321.8122 / 100.0,
         {0.7371312573325668e-3, 0.1442485726316185e-3, 0.5888729740967575e-4, 0.1175651343283149e-2,
          0.2386356198831331e-2, 0.6238968252742796e-2, 0.2849998395185769e-2, 0.2850001604814231e-2}},
        {"Van der Pol", VanDerPol, {2.0, 0.0}, 2.0, 0.02, {0.1706167732170483e1, -0.8928097010247975}},
    };
    const double rtol = 1e-8;
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        CvodeIntegrator integ;
        Harness run(integ, c.rhs, c.y0, rtol, 1e-14, c.cint / 10.0, c.cint);
        void* memory = nullptr;
        ASSERT_TRUE(run.RunTo(c.tEnd, [&](double) {
            if (!memory)
                memory = integ.cvodeMemory;
            // Nothing from outside: one memory, continued to the end.
            EXPECT_EQ(integ.cvodeMemory, memory);
        }));
        EXPECT_EQ(integ.linearSolver, CvodeIntegrator::DenseSolver);
        // Smooth inputs: the library never starts afresh, stiff as the problems are.
        EXPECT_EQ(integ.jumpRestarts, 0);
        EXPECT_NEAR(run.model.t, c.tEnd, 1e-12 * c.tEnd);
        // The global error of a tolerance-controlled BDF code stays within a modest
        // multiple of its local tolerance.
        for (size_t i = 0; i < c.reference.size(); ++i)
            EXPECT_NEAR(run.model.y[i], c.reference[i], 100.0 * rtol * std::fabs(c.reference[i])) << i;
        EXPECT_EQ(integ.messageBuffer, "");
        EXPECT_FALSE(integ.settings.GetStopFlag());
    }
}

TEST(CvodeIntegrator, BandSolverAgreesWithDenseOnATridiagonalSystem)
{
    const double tEnd = 0.1;
    const double rtol = 1e-8;
    const double exact = std::exp(HeatLambda() * tEnd);
    struct Bands {
        int32_t upper, lower;
        CvodeIntegrator::LinearSolverKind kind;
    };
    std::vector<std::vector<double>> results;
    for (const Bands& b : {Bands{-1, -1, CvodeIntegrator::DenseSolver}, Bands{1, 1, CvodeIntegrator::BandSolver},
                           Bands{2, 1, CvodeIntegrator::BandSolver}}) {
        SCOPED_TRACE(b.upper);
        CvodeIntegrator integ;
        Harness run(integ, Heat, HeatStart(), rtol, 1e-12, 1e-4, 0.01);
        integ.settings.SetJacUpperBandwidth(b.upper);
        integ.settings.SetJacLowerBandwidth(b.lower);
        ASSERT_TRUE(run.RunTo(tEnd));
        EXPECT_EQ(integ.linearSolver, b.kind);
        const std::vector<double> start = HeatStart();
        for (int i = 0; i < kHeatPoints; ++i)
            EXPECT_NEAR(run.model.y[i], start[i] * exact, 100.0 * rtol * start[i] * exact) << i;
        EXPECT_EQ(integ.messageBuffer, "");
        results.push_back(run.model.y);
    }
    // A difference-quotient Jacobian of the band differs from the dense one only in rounding.
    for (size_t k = 1; k < results.size(); ++k)
        for (int i = 0; i < kHeatPoints; ++i)
            EXPECT_NEAR(results[k][i], results[0][i], 10.0 * rtol * std::fabs(results[0][i]));
}

TEST(CvodeIntegrator, DiagonalSolverOnUncoupledStiffDecays)
{
    CvodeIntegrator integ;
    Harness run(integ, Decays, {0.0, 0.0, 0.0, 0.0}, 1e-8, 1e-12, 1e-5, 0.1);
    integ.settings.SetJacUpperBandwidth(0);
    integ.settings.SetJacLowerBandwidth(0);
    ASSERT_TRUE(run.RunTo(2.0));
    EXPECT_EQ(integ.linearSolver, CvodeIntegrator::DiagonalSolver);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(run.model.y[i], 1.0 - std::exp(-kRates[i] * 2.0), 1e-6) << i;
    EXPECT_EQ(integ.messageBuffer, "");
}

TEST(CvodeIntegrator, BandwidthsChooseTheLinearSolver)
{
    const std::string inconsistent =
        "Error: Inconsistent values for UBWITG and LBWITG supplied to CVODE.  Assuming dense matrix.\n";
    struct Case {
        int32_t upper, lower;
        CvodeIntegrator::LinearSolverKind kind;
        bool message;
    } cases[] = {
        {-1, -1, CvodeIntegrator::DenseSolver, false}, {0, 0, CvodeIntegrator::DiagonalSolver, false},
        {2, 1, CvodeIntegrator::BandSolver, false},    {0, 3, CvodeIntegrator::DenseSolver, true},
        {-1, 2, CvodeIntegrator::DenseSolver, true},   {3, -5, CvodeIntegrator::DenseSolver, true},
        // Wider than the system of four states: the band solver does not take it.
        {4, 1, CvodeIntegrator::DenseSolver, true},    {1, 2147483647, CvodeIntegrator::DenseSolver, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.upper) + " " + std::to_string(c.lower));
        CvodeIntegrator integ;
        Harness run(integ, Decays, {0.0, 0.0, 0.0, 0.0}, 1e-6, 1e-10, 1e-5, 0.1);
        integ.settings.SetJacUpperBandwidth(c.upper);
        integ.settings.SetJacLowerBandwidth(c.lower);
        ASSERT_TRUE(run.RunTo(0.2));
        EXPECT_EQ(integ.linearSolver, c.kind);
        EXPECT_EQ(integ.messageBuffer, c.message ? inconsistent : "");
        EXPECT_NEAR(run.model.y[3], 1.0, 1e-5);
    }
}

// A host write to a state, or a requested restart, makes a new memory from the current
// point; continuing the old one would ignore the write.
TEST(CvodeIntegrator, RestartsFromTheCurrentPointAfterAnOutsideChange)
{
    CvodeIntegrator integ;
    Harness run(integ, Decay, {1.0}, 1e-9, 1e-14, 0.01, 0.1);
    ASSERT_TRUE(run.RunTo(1.0));
    run.model.y[0] = 5.0;
    ASSERT_TRUE(run.RunTo(2.0));
    EXPECT_NEAR(run.model.y[0], 5.0 * std::exp(-1.0), 1e-7);

    long steps = 0;
    CVodeGetNumSteps(integ.cvodeMemory, &steps);
    integ.restartRequested = true;
    ASSERT_TRUE(run.StepTowards(2.1));
    EXPECT_FALSE(integ.restartRequested);
    long stepsAfter = 0;
    CVodeGetNumSteps(integ.cvodeMemory, &stepsAfter);
    EXPECT_LT(stepsAfter, steps);  // counted afresh
    EXPECT_NEAR(run.model.y[0], 5.0 * std::exp(1.0 - run.model.t), 1e-7);

    // A write to the time restarts too: the states are then taken as those of the new time.
    run.model.t = 10.0;
    run.model.y[0] = 1.0;
    ASSERT_TRUE(run.RunTo(11.0));
    EXPECT_NEAR(run.model.t, 11.0, 1e-12);
    EXPECT_NEAR(run.model.y[0], std::exp(-1.0), 1e-7);
    EXPECT_EQ(integ.messageBuffer, "");
}

// One relative tolerance for all states, the first one's, read before every call.
TEST(CvodeIntegrator, UsesTheFirstStatesRelativeToleranceReadAtEveryCall)
{
    CvodeIntegrator integ;
    Harness run(integ, TwoDecays, {1.0, 1.0}, 1e-3, 1e-14, 0.01, 0.1);
    integ.SetMaxRelativeError(1, 1e-9);
    ASSERT_TRUE(run.RunTo(2.0));
    EXPECT_EQ(run.model.y[0], run.model.y[1]);
    const double looseError = std::fabs(run.model.y[1] - std::exp(-2.0));
    EXPECT_GT(looseError, 1e-6);  // nowhere near what 1e-9 would give

    // Tightened in the running integration: the library takes far smaller steps from here.
    long loose = 0;
    CVodeGetNumSteps(integ.cvodeMemory, &loose);
    void* memory = integ.cvodeMemory;
    integ.SetMaxRelativeError(0, 1e-10);
    ASSERT_TRUE(run.RunTo(4.0));
    EXPECT_EQ(integ.cvodeMemory, memory);
    long total = 0;
    CVodeGetNumSteps(integ.cvodeMemory, &total);
    EXPECT_GT(total - loose, 5 * loose);
}

TEST(CvodeIntegrator, FailuresStopTheRunWithTheirMessages)
{
    const std::string creationFailed = "ERROR: CVodeMalloc failed in CVODE.\n\n";
    // Every diagnostic goes to the message buffer; nothing is printed. (A failure below
    // shows in the captured text; nothing here may return early.)
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        // No states: nothing for the library, and nothing read through a null pointer.
        IntegratorTestSystem sys(0, 0);
        CvodeIntegrator integ;
        sys.Attach(integ);
        integ.stepSize = 0.1;
        integ.Step();
        EXPECT_TRUE(integ.settings.GetStopFlag());
        EXPECT_EQ(integ.messageBuffer, creationFailed);
        EXPECT_EQ(integ.cvodeMemory, nullptr);
        EXPECT_EQ(sys.evaluations, 0);
    }
    {
        // Never initialised.
        CvodeIntegrator integ;
        integ.Step();
        EXPECT_TRUE(integ.settings.GetStopFlag());
        EXPECT_EQ(integ.messageBuffer, creationFailed);
    }
    {
        // Finalized: its arrays are gone.
        IntegratorTestSystem sys(1, 0);
        CvodeIntegrator integ;
        sys.Attach(integ);
        integ.stepSize = 0.1;
        integ.Step();
        EXPECT_EQ(integ.messageBuffer, "");
        integ.Finalize();
        integ.Step();
        EXPECT_TRUE(integ.settings.GetStopFlag());
        EXPECT_EQ(integ.messageBuffer, creationFailed);
    }
    // Tolerances the library cannot use: its own complaint, or ours for a NaN, then the
    // creation failure; the next Step tries again.
    for (double relative : {-1e-6, std::nan("")}) {
        SCOPED_TRACE(relative);
        CvodeIntegrator integ;
        Harness run(integ, Decay, {1.0}, relative, 1e-8, 0.01, 0.1);
        EXPECT_FALSE(run.StepTowards(0.1));
        EXPECT_EQ(run.model.t, 0.0);
        EXPECT_NE(integ.messageBuffer.find(creationFailed), std::string::npos);
        EXPECT_GT(integ.messageBuffer.size(), creationFailed.size());
        integ.messageBuffer.clear();
        integ.settings.SetStopFlag(false);
        integ.SetMaxRelativeError(0, 1e-6);
        EXPECT_TRUE(run.StepTowards(0.1));
        EXPECT_GT(run.model.t, 0.0);
        EXPECT_NEAR(run.model.y[0], std::exp(-run.model.t), 1e-5);
        EXPECT_EQ(integ.messageBuffer, "");
    }
    {
        // The library's own diagnostic, as text: a target behind the time it reached.
        CvodeIntegrator integ;
        Harness run(integ, Decay, {1.0}, 1e-6, 1e-8, 0.01, 0.1);
        EXPECT_TRUE(run.StepTowards(0.1));
        integ.stepSize = -1.0;
        integ.Step();
        EXPECT_TRUE(integ.settings.GetStopFlag());
        EXPECT_EQ(integ.messageBuffer.rfind("[CVODE ERROR]  ", 0), 0u) << integ.messageBuffer;
        EXPECT_GE(integ.messageBuffer.size(), 4u);
        EXPECT_EQ(integ.messageBuffer.substr(integ.messageBuffer.size() - std::min<size_t>(4, integ.messageBuffer.size())),
                  "\n\n\n\n");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// More work than the library does in one call: its diagnostic, the stop flag, and the
// states and time where it got to, which belong together.
TEST(CvodeIntegrator, LibraryFailureLeavesTheStatesAtTheTimeReached)
{
    CvodeIntegrator integ;
    Harness run(integ, FastOscillator, {0.0, 1.0}, 1e-8, 1e-12, 0.01, 0.1);
    integ.stepSize = 1000.0;
    integ.Step();
    EXPECT_TRUE(integ.settings.GetStopFlag());
    EXPECT_NE(integ.messageBuffer.find("[CVODE ERROR]  CVode\n  At t = "), std::string::npos) << integ.messageBuffer;
    EXPECT_NE(integ.messageBuffer.find("mxstep steps taken before reaching tout"), std::string::npos);
    const double t = run.model.t;
    EXPECT_GT(t, 0.0);
    EXPECT_LT(t, 1000.0);
    EXPECT_NEAR(run.model.y[0], std::sin(1000.0 * t), 1e-5);
    EXPECT_NEAR(run.model.y[1], std::cos(1000.0 * t), 1e-5);
    EXPECT_GT(integ.stepSize, 0.0);
}

// The model's failure inside the library call leaves the Step as it was thrown, and the
// library's report of it is not written.
TEST(CvodeIntegrator, ModelFailureInsideTheCallPassesThrough)
{
    struct Case {
        const char* name;
        std::function<void(IntegratorTestSystem&)> failure;
        std::string expected;
    };
    const Case cases[] = {
        {"text", [](IntegratorTestSystem&) { throw "model failure"; }, "model failure"},
        {"division by zero",
         [](IntegratorTestSystem& s) {
             volatile double zero = 0.0;
             s.derivs[1] = 1.0 / zero;
         },
         "floating point error"},
        {"other exception", [](IntegratorTestSystem&) { throw 42; }, "unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IntegratorTestSystem sys(2, 0);
        IntegratorTestSystem::Fill(sys.states, {1.0, 1.0});
        auto failure = c.failure;
        sys.section = [failure](IntegratorTestSystem& s) {
            s.derivs[0] = -s.states[0];
            s.derivs[1] = -s.states[1];
            if (s.t > 0.25)
                failure(s);
        };
        CvodeIntegrator integ;
        sys.Attach(integ);
        std::string thrown;
        try {
            for (int k = 0; k < 10; ++k) {
                integ.stepSize = 0.1;
                integ.Step();
            }
        } catch (const char* text) {
            thrown = text;
        }
        EXPECT_EQ(thrown, c.expected);
        EXPECT_EQ(integ.messageBuffer, "");
        // The adapter is still usable: a new Step after a repaired model goes on.
        sys.section = [](IntegratorTestSystem& s) {
            s.derivs[0] = -s.states[0];
            s.derivs[1] = -s.states[1];
        };
        integ.stepSize = 0.1;
        EXPECT_NO_THROW(integ.Step());
    }
}

// What the pulse schedule's right-hand side saw inside the integrator's steps.
struct PulseRecord {
    bool inStep = false;
    double tout = 0.0;
    double latest = -1.0;  // the latest time the model saw inside a Step, less tout
    long atStart = 0;      // evaluations inside a Step at its start
};
PulseRecord g_pulses;
// The pulse schedule (PulseSchedule.h) as a right-hand side.
void Pulses(double t, const double* y, double* f)
{
    if (g_pulses.inStep)
        g_pulses.latest = std::max(g_pulses.latest, t - g_pulses.tout);
    const double u = pulses::On(t) ? 1.0 : 0.0;
    f[0] = u - 0.1 * y[0];
    f[1] = u;
}

// The library never integrates past the end of the solver's step, and the model sees
// the step's end as a time just below it, where the inputs are still those of the
// step; where an input switches on a step start, the library starts afresh there. So a
// schedule of pulses is absorbed in full at every tolerance. Before, the library chose its
// own steps past tout and stepped over whole pulses (94 % of this dose lost at 1e-4, 6 %
// at 1e-6).
TEST(CvodeIntegrator, PulsesOnStepBoundariesAreIntegratedInFull)
{
    for (double tol : {1e-4, 1e-6, 1e-8, 1e-10}) {
        SCOPED_TRACE(tol);
        g_pulses = PulseRecord();
        CvodeIntegrator integ;
        Harness run(integ, Pulses, {0.0, 0.0}, tol, tol, 0.01, 0.1);
        for (int k = 1; k <= 480; ++k) {
            const double target = 0.1 * k;
            while (target - run.model.t > run.Threshold(run.model.t)) {
                const double remaining = target - run.model.t;
                const double parts = std::floor(remaining / run.h + 0.999999);
                integ.stepSize = parts >= 1.0 ? remaining / parts : remaining;
                g_pulses.tout = run.model.t + integ.stepSize;
                g_pulses.inStep = true;
                integ.Step();
                g_pulses.inStep = false;
                ASSERT_FALSE(integ.settings.GetStopFlag()) << integ.messageBuffer;
                ASSERT_EQ(run.model.t, g_pulses.tout);
                if (integ.stepSizeChanged)
                    run.h = integ.stepSize;
                integ.CalculateDerivatives();
            }
        }
        EXPECT_LT(g_pulses.latest, 0.0);  // never at tout or beyond, inside the Step
        // Every switch (at 3k and 3k + 0.5 h) lies on a step boundary.
        EXPECT_GE(integ.jumpRestarts, 10);
        // 16 pulses of 0.5.
        EXPECT_NEAR(run.model.y[1], 8.0, 1e-12 + 100.0 * tol * 8.0);
        EXPECT_NEAR(run.model.y[0], pulses::Exact(48.0), 100.0 * tol * 10.0);
        EXPECT_EQ(integ.messageBuffer, "");
    }
}

// Step ends land a rounding error beside the switch they aim at, an ulp or a few inside a
// step next to its end or its start, where no step of the library's own can reach it. A
// switch that close to a boundary belongs to the step after it, which starts afresh:
// every pulse is absorbed in full, also at tolerances where the library's error test
// has nothing to spare.
TEST(CvodeIntegrator, SwitchesAFewUlpsBesideAStepBoundary)
{
    for (double tol : {1e-10, 1e-12, 1e-13}) {
        SCOPED_TRACE(tol);
        g_pulses = PulseRecord();
        CvodeIntegrator integ;
        Harness run(integ, Pulses, {0.0, 0.0}, tol, tol, 0.01, 0.5);
        // Interval ends on every switch, each moved by a few ulps.
        for (int k = 1; k <= 96; ++k) {
            const double target = pulses::SwitchBeside(k);
            while (target - run.model.t > 0.0)
                ASSERT_TRUE(run.StepTowards(target)) << integ.messageBuffer;
        }
        EXPECT_GE(integ.jumpRestarts, 30);
        // 16 pulses of 0.5, each edge moved by a few ulps at most.
        EXPECT_NEAR(run.model.y[1], 8.0, 100.0 * tol * 8.0);
        EXPECT_NEAR(run.model.y[0], pulses::Exact(48.0), 100.0 * tol * 10.0);
        EXPECT_EQ(integ.messageBuffer, "");
    }
}

// A terminate condition on the time is not met inside the library call: the library does
// not look beyond the end of the step (and sees its end as a time just below it), so the
// run ends where the solver's evaluation after the step meets it. A stop set during the
// call (as a host's; in a run the model raises none inside a step,
// EvaluationKind::InsideStep) is kept.
TEST(CvodeIntegrator, StopFlagRaisedInsideTheCall)
{
    {
        CvodeIntegrator integ;
        static double latestTime;
        latestTime = 0.0;
        Harness run(
            integ,
            [](double t, const double* y, double* f) {
                f[0] = -y[0];
                latestTime = std::max(latestTime, t);
            },
            {1.0}, 1e-4, 1e-8, 0.01, 0.1);
        // The derivative function raises the stop from t = 1 on, as a terminate operator does.
        static CvodeIntegrator* stopper;
        stopper = &integ;
        run.model.rhs = [](double t, const double* y, double* f) {
            f[0] = -y[0];
            latestTime = std::max(latestTime, t);
            if (t >= 1.0)
                stopper->settings.SetStopFlag(true);
        };
        EXPECT_FALSE(run.RunTo(3.0));
        EXPECT_NEAR(run.model.t, 1.0, 1e-12);
        EXPECT_EQ(latestTime, run.model.t);  // the solver's evaluation at the step's end, nothing beyond
        EXPECT_EQ(integ.messageBuffer, "");
    }
    {
        CvodeIntegrator integ;
        static CvodeIntegrator* host;
        static int evaluationsLeft;
        host = &integ;
        evaluationsLeft = -1;
        Harness run(
            integ,
            [](double, const double* y, double* f) {
                f[0] = -y[0];
                if (evaluationsLeft > 0 && --evaluationsLeft == 0)
                    host->settings.SetStopFlag(true);  // once, in the middle of a call
            },
            {1.0}, 1e-6, 1e-10, 0.01, 0.1);
        ASSERT_TRUE(run.RunTo(0.5));
        evaluationsLeft = 3;  // the step-start evaluation, then two inside the call
        EXPECT_FALSE(run.StepTowards(0.6));
        EXPECT_TRUE(integ.settings.GetStopFlag());
        EXPECT_GT(run.model.t, 0.5);
        EXPECT_NEAR(run.model.y[0], std::exp(-run.model.t), 1e-5);
    }
}

// Through the solver: a decay whose state event (y = 1/2) resets the state to 1. The
// search backs up to checkpoints and the reset writes the state, and each time the library
// starts afresh from the current point: y(2) = exp(-(2 - 2 ln 2)) = 4 exp(-2).
TEST(CvodeIntegrator, StateEventsWithResetsThroughTheSolver)
{
    static std::vector<double> serviceTimes;
    static bool flag;
    serviceTimes.clear();
    SolverTestModel m;
    m.section = [](SolverTestModel& model, uint32_t, uint32_t arg2) {
        if (arg2 == 7) {
            serviceTimes.push_back(model.t);
            model.y[0] = 1.0;
        }
        model.dy[0] = -model.y[0];
        model.solver.AddEvent(1, OdeStateEvent, model.y[0] - 0.5, SolverTestModel::kInstance, 7, &flag);
    };
    ASSERT_TRUE(m.Start(AlgorithmCvode, {1.0}, 0.1, 1));
    m.solver.integrator->SetMaxRelativeError(0, 1e-10);
    m.solver.integrator->SetMaxAbsoluteError(0, 1e-12);
    m.solver.settings.SetCommIntOnEvent(false);
    for (int k = 0; k < 20; ++k)
        ASSERT_TRUE(m.solver.Step()) << m.solver.messageBuffer;
    EXPECT_NEAR(m.t, 2.0, 1e-12);
    ASSERT_EQ(serviceTimes.size(), 2u);
    // Located within the search resolution after each crossing.
    for (int k = 0; k < 2; ++k)
        EXPECT_NEAR(serviceTimes[k], (k + 1) * std::log(2.0), 1e-7) << k;
    EXPECT_NEAR(m.y[0], 4.0 * std::exp(-2.0), 1e-7);
    EXPECT_EQ(m.solver.integrator->messageBuffer, "");
}

// With the trace switch on, each Step writes its start: the heading, the time, the states
// and their derivatives at the step-start evaluation, which is flagged as the step's first.
TEST(CvodeIntegrator, TraceOfTheStepStart)
{
    IntegratorTestSystem sys(1, 0);
    IntegratorTestSystem::Fill(sys.states, {2.0});
    std::vector<bool> firstFlags;
    CvodeIntegrator integ;
    sys.section = [&integ, &firstFlags](IntegratorTestSystem& s) {
        s.derivs[0] = -s.states[0];
        firstFlags.push_back(integ.firstDerivEvalOfStep);
    };
    sys.Attach(integ);
    integ.writeNormalData = true;
    integ.stepSize = 0.1;
    integ.Step();
    EXPECT_EQ(integ.messageBuffer.rfind("Start of step.\nInd Var:     0.000000\nODE States: \n"
                                        "  States:     2.000000\n  Derivs:    -2.000000\n",
                                        0),
              0u)
        << integ.messageBuffer;
    ASSERT_GT(firstFlags.size(), 1u);
    EXPECT_TRUE(firstFlags[0]);
    EXPECT_EQ(std::count(firstFlags.begin(), firstFlags.end(), true), 1);
    EXPECT_EQ(integ.currentOrder, 2);
    EXPECT_EQ(integ.algorithmId, AlgorithmCvode);
}

// Any number of adapters integrate at once, each reaching its own states.
template <int K>
struct OwnSystem {
    static double t, y, f, ic;
    static double rate;
    static void Evaluate(uint32_t, uint32_t) { f = -rate * y; }
};
template <int K> double OwnSystem<K>::t;
template <int K> double OwnSystem<K>::y;
template <int K> double OwnSystem<K>::f;
template <int K> double OwnSystem<K>::ic;
template <int K> double OwnSystem<K>::rate;

TEST(CvodeIntegrator, TwoAdaptersInterleaved)
{
    using A = OwnSystem<1>;
    using B = OwnSystem<2>;
    A::t = B::t = 0.0;
    A::y = B::y = 1.0;
    A::rate = 1.0;
    B::rate = 3.0;
    CvodeIntegrator a, b;
    a.Initialize(&A::t, 1, &A::y, &A::f, &A::ic, 0, nullptr, nullptr, nullptr, &A::Evaluate);
    b.Initialize(&B::t, 1, &B::y, &B::f, &B::ic, 0, nullptr, nullptr, nullptr, &B::Evaluate);
    for (CvodeIntegrator* integ : {&a, &b}) {
        integ->initializationInProgress = false;
        integ->SetMaxRelativeError(0, 1e-9);
        integ->SetMaxAbsoluteError(0, 1e-14);
    }
    for (int k = 0; k < 20; ++k) {
        a.stepSize = 0.05;
        a.Step();
        b.stepSize = 0.05;
        b.Step();
    }
    EXPECT_NEAR(A::t, 1.0, 1e-12);
    EXPECT_NEAR(B::t, 1.0, 1e-12);
    EXPECT_NEAR(A::y, std::exp(-1.0), 1e-7);
    EXPECT_NEAR(B::y, std::exp(-3.0), 1e-7);
    a.Finalize();
    b.Finalize();
}

}  // namespace

namespace {

void LineAndDecay(double, const double* y, double* f)
{
    f[0] = 1.0;
    f[1] = -y[1];
}

}  // namespace

// Far from t = 0 the state-event search asks for steps of a few rounding errors of the
// time, each from a new start: both library adapters must end every such step with the
// states of its end, however short. A library ends a step within 100 rounding errors of
// its stop as on it (CVODE lost 2.2e-8 of a step of 3e-8 at 1e6), and DLSODES refuses
// a step below two.
TEST(LibraryAdapters, ShortStepsFarFromZeroEndWithTheStatesOfTheirEnd)
{
    for (int library : {14, 15}) {
        for (double t0 : {1e6, 1e8}) {
            for (double relative : {1e-15, 1e-14, 3e-14, 1e-13}) {
                char trace[96];
                std::snprintf(trace, sizeof trace, "algorithm %d from %g, steps of %g of the time", library, t0,
                              relative);
                SCOPED_TRACE(trace);
                OdepackIntegrator dlsodes;
                CvodeIntegrator cvode;
                Integrator& integ = library == 14 ? static_cast<Integrator&>(dlsodes) : cvode;
                Harness run(integ, LineAndDecay, {0.0, 1.0}, 1e-8, 1e-10, 0.01, 1.0);
                run.model.t = t0;
                const double h = relative * t0;
                for (int k = 0; k < 3; ++k) {
                    const double start = run.model.t;
                    const double y0 = run.model.y[0];
                    const double z0 = run.model.y[1];
                    integ.restartRequested = true;
                    integ.stepSize = h;
                    integ.Step();
                    ASSERT_FALSE(integ.settings.GetStopFlag()) << integ.messageBuffer;
                    const double reached = run.model.t - start;
                    EXPECT_GT(reached, 0.0);
                    EXPECT_NEAR(run.model.y[0] - y0, reached, 1e-6 * reached);
                    EXPECT_NEAR(run.model.y[1], z0 * std::exp(-reached), 1e-12);
                }
            }
        }
    }
}
