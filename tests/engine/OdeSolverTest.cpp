#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "OdeSolverTestModel.h"
#include "engine/OdeSolver.h"
#include "tests/runtime/Watchdog.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

IntegrationAlgorithm Alg(int code) { return static_cast<IntegrationAlgorithm>(code); }

// y' = y: every method's one-step amplification on it is a known polynomial in h.
void Growth(SolverTestModel& m, uint32_t, uint32_t) { m.dy[0] = m.y[0]; }
void UnitSlope(SolverTestModel& m, uint32_t, uint32_t) { m.dy[0] = 1.0; }

bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(OdeSolverGrid, ScaleAndStepsMakeTheIntervalWhole)
{
    struct Case {
        double cint;
        double scale;
        double steps;
    };
    const Case cases[] = {
        {0.1, 10.0, 1.0},
        {0.25, 100.0, 25.0},
        {0.5, 10.0, 5.0},
        {2.0, 1.0, 2.0},
        // Never whole: the search stops where the scaled interval passes 1e15.
        {1.0 / 3.0, 1e16, std::trunc(1e16 * (1.0 / 3.0) + 0.5)},
    };
    for (const Case& c : cases) {
        SolverTestModel m;
        m.section = UnitSlope;
        ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, c.cint, 10));
        m.solver.CalcIntervalEnd();
        EXPECT_EQ(m.solver.gridScale, c.scale) << c.cint;
        EXPECT_EQ(m.solver.intervalSteps, c.steps) << c.cint;
        EXPECT_EQ(m.solver.lastCommInterval, c.cint);
    }

    // 1e-20 rounds to 0 grid units at scale 1, which must not count as whole.
    SolverTestModel m;
    ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, 1e-20, 10));
    m.solver.CalcIntervalEnd();
    EXPECT_GE(m.solver.intervalSteps, 1.0);
    EXPECT_NEAR(m.solver.intervalSteps / m.solver.gridScale, 1e-20, 1e-34);
}

TEST(OdeSolverGrid, IntervalEndsDoNotDriftOverAMillionIntervals)
{
    SolverTestModel m;
    m.section = UnitSlope;
    ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, 0.1, 1));
    long badEnds = 0;
    long badTimes = 0;
    long unfinished = 0;
    for (long k = 1; k <= 1000000; ++k) {
        m.solver.Step();
        if (m.solver.intervalEnd != k / 10.0)
            ++badEnds;
        if (!(std::fabs(m.t - k / 10.0) <= m.Thr(m.t)))
            ++badTimes;
        if (!m.solver.settings.intervalDone)
            ++unfinished;
        if (k == 3) {
            // One division, not three additions.
            EXPECT_EQ(m.solver.intervalEnd, 0.3);
            EXPECT_NE(m.solver.intervalEnd, 0.1 + 0.1 + 0.1);
        }
    }
    EXPECT_EQ(badEnds, 0);
    EXPECT_EQ(badTimes, 0);
    EXPECT_EQ(unfinished, 0);
    EXPECT_FALSE(m.solver.settings.GetStopFlag());
}

TEST(OdeSolverGrid, NewIntervalIsAnchoredAtTheCurrentTime)
{
    SolverTestModel m;
    m.section = UnitSlope;
    ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, 0.1, 10));
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(m.solver.Step());
    ASSERT_NEAR(m.t, 0.3, m.Thr(0.3));

    m.solver.commInterval = 0.25;
    ASSERT_TRUE(m.solver.Step());
    EXPECT_EQ(m.solver.gridScale, 100.0);
    EXPECT_EQ(m.solver.intervalSteps, 25.0);
    EXPECT_NEAR(m.solver.scaledIntervalEnd, 55.0, 1e-12);
    EXPECT_NEAR(m.solver.intervalEnd, 0.55, m.Thr(0.55));
    EXPECT_NEAR(m.t, 0.55, m.Thr(0.55));
    ASSERT_TRUE(m.solver.Step());
    EXPECT_NEAR(m.t, 0.8, m.Thr(0.8));

    // A continued run asks for a new grid from wherever the time now stands.
    m.t = 0.37;
    m.solver.regridRequested = true;
    ASSERT_TRUE(m.solver.Step());
    EXPECT_FALSE(m.solver.regridRequested);
    EXPECT_NEAR(m.t, 0.62, m.Thr(0.62));
    EXPECT_TRUE(m.solver.settings.intervalDone);
}

TEST(OdeSolverStep, IntervalThatIsNotAPositiveNumberStopsTheRun)
{
    for (double cint : {0.0, -1.0, kNaN, kInf, -kInf}) {
        SolverTestModel m;
        m.section = UnitSlope;
        ASSERT_TRUE(m.Start(AlgorithmEuler, {2.0}, 0.1, 10));
        m.solver.commInterval = cint;
        EXPECT_FALSE(m.solver.Step()) << cint;
        EXPECT_TRUE(m.solver.settings.GetStopFlag()) << cint;
        EXPECT_FALSE(m.solver.settings.intervalDone) << cint;
        EXPECT_TRUE(m.solver.firstStep) << cint;
        EXPECT_EQ(m.t, 0.0) << cint;
        EXPECT_EQ(m.y[0], 2.0) << cint;
        EXPECT_EQ(m.TakeMessages(), std::vector<std::string>{"Communication interval negative or zero."}) << cint;
    }
}

TEST(OdeSolverStep, FixedStepMethodsReproduceTheirOneStepFormulas)
{
    struct Case {
        IntegrationAlgorithm algorithm;
        double (*growth)(double h);
    };
    const Case cases[] = {
        {AlgorithmEuler, [](double h) { return 1.0 + h; }},
        {AlgorithmRungeKutta2, [](double h) { return 1.0 + h + h * h / 2.0; }},
        {AlgorithmRungeKutta4, [](double h) { return 1.0 + h + h * h / 2.0 + h * h * h / 6.0 + h * h * h * h / 24.0; }},
    };
    for (const Case& c : cases) {
        SolverTestModel m;
        m.section = Growth;
        ASSERT_TRUE(m.Start(c.algorithm, {1.0}, 0.1, 10));
        for (int k = 1; k <= 20; ++k) {
            ASSERT_TRUE(m.solver.Step());
            EXPECT_TRUE(m.solver.settings.intervalDone);
            EXPECT_NEAR(m.t, k / 10.0, m.Thr(k / 10.0));
        }
        // 200 steps of 0.01; rounding grows by about one unit of 1e-16 per step.
        EXPECT_NEAR(m.y[0], std::pow(c.growth(0.01), 200), 1e-12 * m.y[0]) << c.algorithm;
        EXPECT_EQ(m.stepEnds.size(), 200u);
        EXPECT_EQ(m.solver.settings.GetCurrIntegrationOrder(), m.solver.integrator->currentOrder);
        EXPECT_NEAR(m.solver.settings.GetCurrActualStepSize(), 0.01, 1e-15);
    }
}

TEST(OdeSolverStep, MaxStepSizeShortensFixedStepsAndTheLastLandsOnTheEnd)
{
    SolverTestModel m;
    m.section = UnitSlope;
    ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, 1.0, 10));
    m.solver.maxStepSize = 0.03;
    ASSERT_TRUE(m.solver.Step());
    ASSERT_EQ(m.stepEnds.size(), 34u);
    for (size_t k = 0; k < 33; ++k)
        EXPECT_NEAR(m.stepEnds[k], 0.03 * (k + 1), 1e-13) << k;
    EXPECT_EQ(m.t, 1.0);
    EXPECT_NEAR(m.y[0], 1.0, 1e-13);
}

// No steps per interval is an infinite quotient: one fixed step per interval, or as many
// as the maximum step needs, the last one landing on the interval end.
TEST(OdeSolverStep, ZeroStepsPerIntervalTakesTheWholeIntervalBoundedByTheMaximumStep)
{
    const struct {
        double maxStep;
        std::vector<double> ends;
    } cases[] = {
        {1e9, {0.1, 0.2, 0.3}},
        {0.04, {0.04, 0.08, 0.1, 0.14, 0.18, 0.2, 0.24, 0.28, 0.3}},
    };
    for (int algorithm : {AlgorithmEuler, AlgorithmRungeKutta2, AlgorithmRungeKutta4}) {
        for (const auto& c : cases) {
            SCOPED_TRACE("algorithm " + std::to_string(algorithm) + ", maxt " + std::to_string(c.maxStep));
            SolverTestModel m;
            m.section = [](SolverTestModel& s, uint32_t, uint32_t) { s.dy[0] = -s.y[0]; };
            ASSERT_TRUE(m.Start(static_cast<IntegrationAlgorithm>(algorithm), {1.0}, 0.1, 10));
            m.solver.stepsPerCommInterval = 0;
            m.solver.maxStepSize = c.maxStep;
            for (int k = 1; k <= 3; ++k) {
                ASSERT_TRUE(m.solver.Step());
                ASSERT_EQ(m.t, k / 10.0);
            }
            ASSERT_EQ(m.stepEnds.size(), c.ends.size());
            for (size_t k = 0; k < c.ends.size(); ++k)
                EXPECT_NEAR(m.stepEnds[k], c.ends[k], 1e-15) << k;
            EXPECT_TRUE(m.TakeMessages().empty());
            // Euler's one step of 0.1 a interval gives 0.9 a interval.
            if (algorithm == AlgorithmEuler && c.ends.size() == 3) {
                EXPECT_NEAR(m.y[0], 0.729, 1e-15);
            }
        }
    }
}

TEST(OdeSolverStep, FixedStepsEndEveryIntervalExactlyOnItsGridTime)
{
    // Summed steps of cint / nstp can end a few ulps short of the interval end; the last
    // step must land on it, or a model testing t >= its stop time runs an interval too many.
    for (uint32_t steps : {3u, 7u, 10u, 20u, 40u}) {
        SolverTestModel m;
        m.section = UnitSlope;
        ASSERT_TRUE(m.Start(AlgorithmRungeKutta4, {0.0}, 0.1, steps));
        for (int k = 1; k <= 240; ++k) {
            ASSERT_TRUE(m.solver.Step());
            ASSERT_EQ(m.t, k / 10.0) << steps << " steps, interval " << k;
        }
        EXPECT_EQ(m.stepEnds.size(), 240u * steps);
    }
}

// An input switching on a step's end, or a rounding error either side of it, belongs to
// the step after it: each method integrates the switched constant exactly, near t = 0 and
// far from it. The step end is the one the solver takes, recorded by a first run.
TEST(OdeSolverStep, SwitchOnAStepEndOrARoundingErrorBesideItBelongsToTheStepAfter)
{
    const auto twoUp = [](double x) { return std::nextafter(std::nextafter(x, kInf), kInf); };
    const auto twoDown = [](double x) { return std::nextafter(std::nextafter(x, -kInf), -kInf); };
    for (int algorithm : {AlgorithmEuler, AlgorithmRungeKutta2, AlgorithmRungeKutta4, AlgorithmAdamsBashforth2,
                          AlgorithmRungeKuttaFehlberg2, AlgorithmRungeKuttaFehlberg5, AlgorithmRosenbrock}) {
        for (double t0 : {0.0, 1e6, 1e8}) {
            for (double cint : {0.1, 1.0}) {
                SCOPED_TRACE("algorithm " + std::to_string(algorithm) + " from " + std::to_string(t0) + ", cint " +
                             std::to_string(cint));
                const int intervals = static_cast<int>(std::lround(1.0 / cint));
                double end = 0.0;
                {
                    SolverTestModel first;
                    first.section = UnitSlope;
                    ASSERT_TRUE(first.Start(Alg(algorithm), {0.0}, cint, 10, t0));
                    for (int k = 0; k < intervals; ++k)
                        ASSERT_TRUE(first.solver.Step());
                    // The step end nearest 0.33 from the start: inside an interval when cint is 0.1.
                    end = first.stepEnds[0];
                    for (double e : first.stepEnds)
                        if (std::fabs(e - (t0 + 0.33)) < std::fabs(end - (t0 + 0.33)))
                            end = e;
                }
                const double switches[] = {end, twoUp(end), twoDown(end)};
                SolverTestModel m;
                m.section = [&switches](SolverTestModel& s, uint32_t, uint32_t) {
                    for (int i = 0; i < 3; ++i)
                        s.dy[i] = s.t >= switches[i] ? 1.0 : 0.0;
                };
                ASSERT_TRUE(m.Start(Alg(algorithm), {0.0, 0.0, 0.0}, cint, 10, t0));
                for (int k = 0; k < intervals; ++k)
                    ASSERT_TRUE(m.solver.Step());
                // Exact for a switch at the step's end; the two beside it are taken as on
                // it, two units of the time's last place off (3e-8 at 1e8). The variable
                // steps advance the states by the whole step and the time by it rounded:
                // half a unit of the time's last place a step apart, far from t = 0.
                const bool variable = algorithm == AlgorithmRungeKuttaFehlberg2 ||
                                      algorithm == AlgorithmRungeKuttaFehlberg5 || algorithm == AlgorithmRosenbrock;
                const double clock = variable ? m.stepEnds.size() * (std::nextafter(m.t, kInf) - m.t) / 2.0 : 0.0;
                for (int i = 0; i < 3; ++i) {
                    if (algorithm == AlgorithmAdamsBashforth2) {
                        // Its history crosses the switch (half a step of the jump too
                        // much), the same whichever side of the end the switch lies.
                        EXPECT_NEAR(m.y[i], m.y[0], 1e-12) << i;
                    } else {
                        EXPECT_NEAR(m.y[i], m.t - end, 1e-12 + clock) << i;
                    }
                }
            }
        }
    }
}

// Far from t = 0 the time moves by each step rounded to its resolution: the states must
// move by the same step, or they drift from the clock.
TEST(OdeSolverStep, FixedStepsFarFromZeroAdvanceTheStatesAsTheClock)
{
    for (int algorithm : {AlgorithmEuler, AlgorithmRungeKutta2, AlgorithmRungeKutta4, AlgorithmAdamsBashforth2}) {
        for (double t0 : {1e6, 1e8, 1e9}) {
            SCOPED_TRACE("algorithm " + std::to_string(algorithm) + " from " + std::to_string(t0));
            SolverTestModel m;
            m.section = [](SolverTestModel& s, uint32_t, uint32_t) {
                s.dy[0] = 1.0;
                s.dy[1] = -s.y[1];
            };
            ASSERT_TRUE(m.Start(Alg(algorithm), {0.0, 1.0}, 0.1, 10, t0));
            for (int k = 1; k <= 20; ++k) {
                ASSERT_TRUE(m.solver.Step());
                EXPECT_NEAR(m.y[0], m.t - t0, 1e-12) << k;
                if (algorithm == AlgorithmRungeKutta4) {
                    EXPECT_NEAR(m.y[1], std::exp(-(m.t - t0)), 1e-9) << k;
                }
            }
        }
    }
}

TEST(OdeSolverStepSize, VariableGroupSplitsTheDistanceIntoEqualSteps)
{
    struct Case {
        double proposal;
        double maxStep;
        double distance;
        double expected;
    };
    const Case cases[] = {
        {0.3, 1e9, 1.0, 0.25},
        {2.0, 1e9, 1.0, 1.0},
        {0.3, 0.1, 1.0, 0.1},
        // Ten million million million steps: the count must not overflow.
        {1.0, 1e-12, 1e4, 1e-12},
    };
    for (const Case& c : cases) {
        SolverTestModel m;
        ASSERT_TRUE(m.Start(AlgorithmAdamsBashforth2, {0.0}, 1.0, 10));
        m.solver.stepSize = c.proposal;
        m.solver.maxStepSize = c.maxStep;
        m.solver.stopTarget = c.distance;
        EXPECT_TRUE(m.solver.CalcStepSize());
        EXPECT_NEAR(m.solver.stepSize, c.expected, 1e-12 * c.expected) << c.distance;
        EXPECT_LE(m.solver.stepSize, std::fmin(c.proposal, c.maxStep)) << c.distance;
        EXPECT_EQ(m.solver.nominalStepSize, std::fmin(c.proposal, c.maxStep));
    }
}

TEST(OdeSolverStep, VariableStepMethodFollowsTheExactSolution)
{
    for (IntegrationAlgorithm algorithm : {AlgorithmAdamsMoulton, AlgorithmGearStiff, AlgorithmRungeKuttaFehlberg2,
                                           AlgorithmRungeKuttaFehlberg5, AlgorithmRosenbrock}) {
        SolverTestModel m;
        m.section = [](SolverTestModel& s, uint32_t, uint32_t) { s.dy[0] = -s.y[0]; };
        ASSERT_TRUE(m.Start(algorithm, {1.0}, 0.1, 10));
        m.solver.integrator->SetMaxAbsoluteError(0, 1e-7);
        m.solver.integrator->SetMaxRelativeError(0, 1e-7);
        for (int k = 1; k <= 30; ++k) {
            ASSERT_TRUE(m.solver.Step()) << m.solver.messageBuffer;
            ASSERT_TRUE(m.solver.settings.intervalDone);
            ASSERT_NEAR(m.t, k / 10.0, m.Thr(k / 10.0));
        }
        // Local errors held near 1e-7 per step; well within 1e-5 after 3 time units.
        EXPECT_NEAR(m.y[0], std::exp(-3.0), 1e-5) << algorithm;
        EXPECT_FALSE(m.solver.settings.GetStopFlag());
    }
}

// Far from t = 0 a step shorter than the libraries can take at that time is taken by the
// adapter itself; the step it proposes next must let the library take over again, or
// every step after it is one of those, here a million to the interval.
TEST(OdeSolverStep, LibraryAdaptersLeaveStepsTooShortForTheTimeBehind)
{
    for (IntegrationAlgorithm algorithm : {AlgorithmDlsodes, AlgorithmCvode}) {
        for (double t0 : {1e7, 1e8}) {
            SCOPED_TRACE("algorithm " + std::to_string(algorithm) + " from " + std::to_string(t0));
            SolverTestModel m;
            m.section = [](SolverTestModel& s, uint32_t, uint32_t) { s.dy[0] = -s.y[0]; };
            // A first step of a millionth of the interval: 1e-6, below 1000 rounding errors
            // of the time at both starts.
            ASSERT_TRUE(m.Start(algorithm, {1.0}, 1.0, 1000000, t0));
            m.solver.integrator->SetMaxAbsoluteError(0, 1e-8);
            m.solver.integrator->SetMaxRelativeError(0, 1e-8);
            ASSERT_TRUE(m.solver.Step()) << m.solver.messageBuffer;
            EXPECT_FALSE(m.solver.settings.GetStopFlag()) << m.solver.messageBuffer;
            EXPECT_NEAR(m.t, t0 + 1.0, m.Thr(t0 + 1.0));
            // The time rounds each step end by up to 7.5e-9 at 1e8.
            EXPECT_NEAR(m.y[0], std::exp(-(m.t - t0)), 1e-6);
            // Library steps at 1e-8 take some hundreds of evaluations to the interval.
            EXPECT_LT(m.evaluations, 20000);
        }
    }
}

TEST(OdeSolverStep, StopFlagEndsTheIntervalWithoutIntervalDone)
{
    SolverTestModel m;
    m.section = [](SolverTestModel& s, uint32_t, uint32_t) {
        s.dy[0] = 1.0;
        if (s.t >= 0.045)
            s.solver.settings.SetStopFlag(true);
    };
    ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, 0.1, 10));
    EXPECT_TRUE(m.solver.Step());
    EXPECT_FALSE(m.solver.settings.intervalDone);
    EXPECT_NEAR(m.t, 0.05, 1e-15);
    EXPECT_EQ(m.stepEnds.size(), 5u);

    // Entered with the flag set: nothing is integrated, but the grid still advances.
    const int evaluations = m.evaluations;
    EXPECT_TRUE(m.solver.Step());
    EXPECT_FALSE(m.solver.settings.intervalDone);
    EXPECT_EQ(m.evaluations, evaluations);
    EXPECT_NEAR(m.t, 0.05, 1e-15);
    EXPECT_EQ(m.solver.intervalEnd, 0.2);
    EXPECT_TRUE(m.solver.messageBuffer.empty());
}

// A failing evaluation (the model's text exception) ends the step; the flags that mark
// the evaluation in progress must not outlive it, or a continued run would record
// state-event values during event services and Jacobians.
TEST(OdeSolverStep, EvaluationThatThrowsLeavesNoEvaluationFlagSet)
{
    for (IntegrationAlgorithm algorithm : {AlgorithmRungeKutta4, AlgorithmGearStiff}) {
        for (bool atPostStep : {false, true}) {
            SolverTestModel m;
            bool thrown = false;
            m.section = [&](SolverTestModel& s, uint32_t, uint32_t arg2) {
                s.dy[0] = -s.y[0];
                s.solver.AddEvent(1, OdeStateEvent, s.y[0] - 0.5, SolverTestModel::kInstance, 7, nullptr);
                Integrator* integrator = s.solver.integrator;
                const bool marked = atPostStep ? (integrator->evaluationKind == EvaluationKind::StepEnd) : integrator->firstDerivEvalOfStep;
                if (arg2 == SolverTestModel::kSection && marked && !thrown) {
                    thrown = true;
                    throw "floating point error";
                }
            };
            ASSERT_TRUE(m.Start(algorithm, {1.0}, 0.1, 10));
            EXPECT_THROW(m.solver.Step(), const char*);
            ASSERT_TRUE(thrown);
            EXPECT_FALSE(m.solver.integrator->evaluationKind == EvaluationKind::StepEnd) << algorithm << atPostStep;
            EXPECT_FALSE(m.solver.integrator->firstDerivEvalOfStep) << algorithm << atPostStep;

            // An event service after it records nothing.
            m.solver.zcReference.DeleteAllEvents();
            m.solver.zcCurrent.DeleteAllEvents();
            m.solver.AddEvent(0, OdeTimeEvent, m.t, SolverTestModel::kInstance, 3, nullptr);
            m.solver.HandleIndependentVarEvents();
            EXPECT_EQ(m.solver.zcReference.GetNumberPendingEvents(), 0u);
            EXPECT_EQ(m.solver.zcCurrent.GetNumberPendingEvents(), 0u);
        }
    }
}

// Tolerances that no step can meet (NaN, zero, far below the precision of a double)
// make every step fail at the minimum step size; the run must end there, not go on at
// that step size without end.
TEST(OdeSolverStep, UnattainableToleranceEndsAMultiValueRun)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double relative;
        double absolute;
    } cases[] = {{nan, 1e-4}, {0.0, 0.0}, {1e-300, 1e-300}};
    for (IntegrationAlgorithm algorithm : {AlgorithmGearStiff, AlgorithmAdamsMoulton}) {
        for (const Case& c : cases) {
            SolverTestModel m;
            m.section = [](SolverTestModel& s, uint32_t, uint32_t) {
                s.dy[0] = -s.y[0];
                // Far more evaluations than the run needs: it went on without end.
                if (s.evaluations > 2000000)
                    throw "runaway";
            };
            ASSERT_TRUE(m.Start(algorithm, {1.0}, 0.1, 10));
            m.solver.integrator->SetMaxRelativeError(0, c.relative);
            m.solver.integrator->SetMaxAbsoluteError(0, c.absolute);
            ASSERT_NO_THROW(m.solver.Step()) << algorithm << " " << c.relative;
            EXPECT_TRUE(m.solver.settings.GetStopFlag());
            EXPECT_LT(m.t, 0.1);
            const std::string& text = m.solver.integrator->messageBuffer;
            const std::string last = "No step accepted at the minimum step size in 10 tries: run stopped.\n";
            ASSERT_GE(text.size(), last.size());
            EXPECT_EQ(text.substr(text.size() - last.size()), last);
            EXPECT_EQ(text.rfind("Can't satisfy error criterion for state number 0\n", 0), 0u) << text.substr(0, 80);
        }
    }
}

TEST(OdeSolverStep, StepThatCannotGoOnStopsTheRunWithAMessage)
{
    for (double maxStep : {0.0, -1.0, kNaN}) {
        SolverTestModel m;
        m.section = UnitSlope;
        ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, 0.1, 10));
        m.solver.maxStepSize = maxStep;
        if (std::isnan(maxStep)) {
            // Not a bound at all for the fixed methods.
            EXPECT_TRUE(m.solver.Step());
            continue;
        }
        EXPECT_FALSE(m.solver.Step()) << maxStep;
        EXPECT_TRUE(m.solver.settings.GetStopFlag());
        EXPECT_EQ(m.t, 0.0);
        const std::vector<std::string> lines = m.TakeMessages();
        ASSERT_EQ(lines.size(), 1u) << maxStep;
        EXPECT_TRUE(Contains(lines, "is not positive at 0.000000")) << lines[0];
    }

    for (IntegrationAlgorithm algorithm : {AlgorithmEuler, AlgorithmAdamsBashforth2}) {
        SolverTestModel m;
        m.section = UnitSlope;
        ASSERT_TRUE(m.Start(algorithm, {0.0}, 0.1, 10));
        ASSERT_TRUE(m.solver.Step());
        // Due before the current time: it becomes a target in the past.
        m.solver.AddEvent(0, OdeTimeEvent, 0.05, SolverTestModel::kInstance, 9, nullptr);
        EXPECT_FALSE(m.solver.Step());
        EXPECT_TRUE(m.solver.settings.GetStopFlag());
        EXPECT_FALSE(m.solver.settings.intervalDone);
        EXPECT_EQ(m.TakeMessages(),
                  std::vector<std::string>{"Stop target 0.050000 lies before the independent variable 0.100000."});
    }
}

// A step or an interval below the time's resolution leaves the time where it is: the run
// must fail at once naming the setting, under every algorithm, not step for ever.
TEST(OdeSolverStep, StepOrIntervalTooShortToAdvanceTheTimeFailsNamingTheSetting)
{
    struct Case {
        double t0, cint, maxStep;
        uint32_t steps;
        const char* setting;  // named in the message
    };
    const Case cases[] = {
        {1.0, 0.1, 1e-20, 10, "maxt"},
        {1e9, 0.1, 1e-8, 10, "maxt"},
        {1.0, 1e-20, 1e9, 10, "interval cint"},
        {1e9, 1e-7, 1e9, 1, "interval cint"},
        // The variable-step methods take cint/nstp as their first step; Adams-Bashforth
        // keeps it.
        {1e9, 0.1, 1e9, 2000000000u, "cint/nstp"},
    };
    for (int algorithm : {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("algorithm " + std::to_string(algorithm) + " from " + std::to_string(c.t0) + ", cint " +
                         std::to_string(c.cint) + ", maxt " + std::to_string(c.maxStep));
            SolverTestModel m;
            m.section = [](SolverTestModel& s, uint32_t, uint32_t) { s.dy[0] = -s.y[0]; };
            ASSERT_TRUE(m.Start(Alg(algorithm), {1.0}, c.cint, c.steps, c.t0));
            m.solver.maxStepSize = c.maxStep;
            bool stepped = true;
            {
                Watchdog watchdog("a Step that cannot advance the time", std::chrono::seconds(20));
                stepped = m.solver.Step();
            }
            EXPECT_FALSE(stepped);
            EXPECT_TRUE(m.solver.settings.GetStopFlag());
            EXPECT_TRUE(m.solver.RunFailed());
            EXPECT_EQ(m.t, c.t0);
            EXPECT_EQ(m.y[0], 1.0);
            const std::vector<std::string> lines = m.TakeMessages();
            EXPECT_TRUE(Contains(lines, c.setting)) << (lines.empty() ? "" : lines[0]);
            EXPECT_TRUE(Contains(lines, "too short to advance the time")) << (lines.empty() ? "" : lines[0]);
        }
    }
}

TEST(OdeSolverSyncPoints, MergeKeepsAscendingOrderAndDropsTimesGivenTwice)
{
    OdeSolver solver;
    const double first[] = {1.0, 3.0};
    const double second[] = {2.0, 3.0, 4.0};
    solver.AddSyncPoints(2, first);
    solver.AddSyncPoints(3, second);
    EXPECT_EQ(solver.syncPoints, (std::vector<double>{1.0, 2.0, 3.0, 4.0}));

    const double repeated[] = {5.0, 5.0, 0.5};
    solver.AddSyncPoints(2, repeated);
    EXPECT_EQ(solver.syncPoints, (std::vector<double>{1.0, 2.0, 3.0, 4.0, 5.0, 5.0}));

    // A count that is not positive, or no times, adds nothing.
    solver.AddSyncPoints(-3, repeated);
    solver.AddSyncPoints(0, repeated);
    solver.AddSyncPoints(4, nullptr);
    EXPECT_EQ(solver.syncPoints.size(), 6u);
    solver.ClearSyncPoints();
    EXPECT_TRUE(solver.syncPoints.empty());
}

TEST(OdeSolverSyncPoints, StepStopsAtASynchronisationTime)
{
    for (bool onEvent : {true, false}) {
        SolverTestModel m;
        m.section = UnitSlope;
        ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, 0.1, 10));
        const double sync = 0.25;
        m.solver.AddSyncPoints(1, &sync);
        m.solver.settings.SetCommIntOnEvent(onEvent);
        ASSERT_TRUE(m.solver.Step());
        ASSERT_TRUE(m.solver.Step());
        m.stepEnds.clear();

        ASSERT_TRUE(m.solver.Step());
        EXPECT_TRUE(m.solver.settings.intervalDone);
        if (onEvent) {
            EXPECT_EQ(m.t, 0.25);
            ASSERT_TRUE(m.solver.Step());
            EXPECT_TRUE(m.solver.settings.intervalDone);
        }
        EXPECT_NEAR(m.t, 0.3, m.Thr(0.3)) << onEvent;
        // The step that reaches the synchronisation time lands on it exactly.
        EXPECT_EQ(std::count(m.stepEnds.begin(), m.stepEnds.end(), 0.25), 1) << onEvent;
        EXPECT_EQ(m.stepEnds.size(), 10u) << onEvent;
    }

    // One within the tolerance of the interval end does not split the interval.
    SolverTestModel m;
    m.section = UnitSlope;
    ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, 0.1, 10));
    const double nearEnd = std::nextafter(0.1, 0.0);
    m.solver.AddSyncPoints(1, &nearEnd);
    m.solver.settings.SetCommIntOnEvent(true);
    ASSERT_TRUE(m.solver.Step());
    EXPECT_EQ(m.stepEnds.size(), 10u);
    EXPECT_EQ(m.solver.stopTarget, 0.1);
}

TEST(OdeSolverSetup, OnlyAlgorithmsWithAWorkingIntegratorCanStep)
{
    for (int code = -1; code <= 16; ++code) {
        const bool supported = code == 1 || code == 2 || code == 3 || code == 4 || code == 5 ||
                               code == 8 || code == 9 || code == 12 || code == 13 || code == 14 || code == 15;
        EXPECT_EQ(OdeSolver::IsSupportedAlgorithm(Alg(code)), supported) << code;
    }

    for (int code : {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15}) {
        SolverTestModel m;
        m.section = UnitSlope;
        ASSERT_TRUE(m.Start(Alg(code), {0.0}, 0.1, 10));
        ASSERT_NE(m.solver.integrator, nullptr) << code;
        EXPECT_EQ(m.solver.integrator->algorithmId, code);
        EXPECT_TRUE(m.solver.Step()) << code;
        EXPECT_NEAR(m.y[0], 0.1, 1e-12) << code;
    }

    // No class at all, or a placeholder that never advances the time: the run stops
    // with a line instead of looping.
    for (int code : {0, 6, 7, 10, 11, 16}) {
        SolverTestModel m;
        m.section = UnitSlope;
        ASSERT_TRUE(m.Start(Alg(code), {0.0}, 0.1, 10)) << code;
        EXPECT_EQ(m.solver.integrator != nullptr, code == 7 || code == 10 || code == 11) << code;
        EXPECT_FALSE(m.solver.Step()) << code;
        EXPECT_TRUE(m.solver.settings.GetStopFlag()) << code;
        EXPECT_EQ(m.TakeMessages(), std::vector<std::string>{"No integrator available for integration algorithm " +
                                                             std::to_string(code) + "."});
    }

    // Never initialised: nothing to step, nothing read through a null pointer.
    OdeSolver fresh;
    EXPECT_FALSE(fresh.Step());
    EXPECT_TRUE(fresh.HandleIndependentVarEvents());
    EXPECT_TRUE(fresh.HandleStateEvents());
    fresh.SetDerivFuncArg1(1);
    fresh.Restart(0.5);
    EXPECT_EQ(fresh.stepSize, 0.5);
}

TEST(OdeSolverSetup, InitializeStartsARunAfreshButKeepsQueuesAndLimits)
{
    SolverTestModel m;
    m.section = UnitSlope;
    ASSERT_TRUE(m.Start(AlgorithmEuler, {1.0}, 0.5, 4));
    m.solver.AddEvent(0, OdeTimeEvent, 7.0, 1, 1, nullptr);
    const double sync = 3.0;
    m.solver.AddSyncPoints(1, &sync);
    m.solver.maxStepSize = 0.2;
    m.solver.minStepSize = 1e-6;
    ASSERT_TRUE(m.solver.Step());
    m.solver.settings.SetStopFlag(true);

    ASSERT_TRUE(m.Start(AlgorithmRungeKutta4, {5.0}, 0.5, 4));
    ASSERT_NE(m.solver.integrator, nullptr);
    EXPECT_EQ(m.solver.integrator->algorithmId, AlgorithmRungeKutta4);
    EXPECT_FALSE(m.solver.settings.GetStopFlag());
    EXPECT_TRUE(m.solver.firstStep);
    EXPECT_EQ(m.solver.lastCommInterval, -1.0);
    EXPECT_EQ(m.y[0], 5.0);
    EXPECT_EQ(m.solver.timeEvents.GetNumberPendingEvents(), 1u);
    EXPECT_EQ(m.solver.nextTimeEventId, 2u);
    EXPECT_EQ(m.solver.syncPoints.size(), 1u);
    // The integrator shares the solver's settings.
    m.solver.integrator->settings.SetStopFlag(true);
    EXPECT_TRUE(m.solver.settings.GetStopFlag());
}

TEST(OdeSolverSetup, DelayStatesStartFromTheirInitialConditions)
{
    SolverTestModel m;
    ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, 0.1, 10, 0.0, {4.0, 6.0}));
    EXPECT_EQ(m.delay[0], 4.0);
    EXPECT_EQ(m.pending[1], 6.0);
    ASSERT_NE(m.solver.delayEventKey, nullptr);
    EXPECT_EQ(m.solver.delayEventKey[0], 0u);
    EXPECT_EQ(m.solver.delayEventKey[1], 0u);

    m.solver.delayEventKey[1] = 7;
    m.pending[0] = 10.0;
    m.pending[1] = 11.0;
    m.solver.UpdateDelayStates(7);
    EXPECT_EQ(m.delay[0], 4.0);
    EXPECT_EQ(m.delay[1], 11.0);
    m.solver.CopyStatesToInitConds();
    EXPECT_EQ(m.delayIc[1], 11.0);

    // Delay elements without arrays: nothing to write to and nothing written.
    OdeSolver solver;
    double t = 0.0;
    double y = 0.0;
    double dy = 0.0;
    double ic = 1.0;
    ASSERT_TRUE(solver.Initialize(AlgorithmEuler, &t, 1, &y, &dy, &ic, 0, nullptr, nullptr, nullptr, 3,
                                  nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(solver.delayEventKey, nullptr);
    EXPECT_EQ(y, 1.0);
    solver.CopyInitCondsToStates();
    solver.CopyStatesToInitConds();
    solver.UpdateDelayStates(0);
    solver.AddEvent(0, OdeTimeEvent, 0.0, 1, 0, nullptr);
    solver.SetInitializationInProgress(false);
    EXPECT_TRUE(solver.HandleIndependentVarEvents());
    EXPECT_EQ(solver.timeEvents.GetNumberPendingEvents(), 0u);
}

TEST(OdeSolverSetup, SaveAndRestoreReturnToTheSavedPoint)
{
    SolverTestModel m;
    m.section = UnitSlope;
    ASSERT_TRUE(m.Start(AlgorithmAdamsBashforth2, {0.0}, 0.1, 10, 0.0, {3.0}));
    // Nothing saved yet since this storage was made.
    EXPECT_FALSE(m.solver.RestoreState());
    EXPECT_EQ(m.TakeMessages(), std::vector<std::string>{"Unable to restore state variables."});

    m.t = 1.5;
    m.y[0] = 2.5;
    ASSERT_TRUE(m.solver.SaveState());
    m.t = 9.0;
    m.y[0] = 9.0;
    m.delay[0] = 9.0;
    m.solver.integrator->restartRequested = false;
    ASSERT_TRUE(m.solver.RestoreState());
    EXPECT_EQ(m.t, 1.5);
    EXPECT_EQ(m.y[0], 2.5);
    EXPECT_EQ(m.delay[0], 3.0);
    EXPECT_TRUE(m.solver.integrator->restartRequested);
    EXPECT_TRUE(m.solver.messageBuffer.empty());
}

TEST(OdeSolverSetup, DestroyingReleasesEventsWithOrWithoutFinalize)
{
    for (bool finalizeFirst : {true, false}) {
        SolverTestModel m;
        m.section = UnitSlope;
        ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, 0.1, 10));
        m.solver.AddEvent(0, OdeTimeEvent, 5.0, 1, 1, nullptr);
        double period = 1.0;
        m.solver.AddIntervalEvent(4, 1, 2, &period);
        m.solver.zcReference.AddEvent(new OdeEvent(0.0, 1, OdeStateEvent, 1.0, 1, 1, static_cast<bool*>(nullptr)));
        const double sync = 1.0;
        m.solver.AddSyncPoints(1, &sync);
        if (finalizeFirst) {
            m.solver.Finalize();
            EXPECT_EQ(m.solver.integrator, nullptr);
            EXPECT_EQ(m.solver.timeEvents.GetNumberPendingEvents(), 1u);
        }
        // The leak checker of the sanitizer build sees anything left behind.
    }
}

}  // namespace
