// How a run ends, through the solver, under every algorithm: a stop ends it at the end of
// a step the integrator accepted, with that step's time and states (never at a stage, a
// predictor or a rejected attempt); a stop the model raises at a trial point is not
// taken; a failure of the solver or the integrator is told apart from a stop
// (RunFailed); a count of steps per interval below 1 fails the interval.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "OdeSolverTestModel.h"
#include "engine/OdeSolver.h"

namespace {

const int kAlgorithms[] = {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15};

IntegrationAlgorithm Alg(int code) { return static_cast<IntegrationAlgorithm>(code); }

// A step end seen at the solver's evaluation after the step: time, state, and the count
// of evaluations up to and including that one.
struct StepEnd {
    double t;
    double y;
    int evaluations;
};

// y' = -y from 1 over one interval of length 1, started with a step of a quarter (for the
// error-controlled methods a first attempt that is rejected), at a tolerance of 1e-6.
// `stopAt` > 0: the stop flag is set from outside the integrator (as a host sets it)
// during the evaluation with that count.
void StartDecay(SolverTestModel& m, int algorithm, std::vector<StepEnd>* ends, int stopAt)
{
    m.section = [ends, stopAt](SolverTestModel& s, uint32_t, uint32_t) {
        s.dy[0] = -s.y[0];
        if (s.solver.integrator->evaluationKind == EvaluationKind::StepEnd)
            ends->push_back({s.t, s.y[0], s.evaluations});
        if (s.evaluations == stopAt && !s.solver.GetInitializationInProgress())
            s.solver.settings.SetStopFlag(true);
        if (s.evaluations > 100000)
            throw "runaway";
    };
    ASSERT_TRUE(m.Start(Alg(algorithm), {1.0}, 1.0, 4));
    m.solver.integrator->SetMaxRelativeError(0, 1e-6);
    m.solver.integrator->SetMaxAbsoluteError(0, 1e-6);
}

// Wherever inside a step the stop lands (every evaluation of the interval in turn), the
// run ends at the end of that step, with exactly the time and state the step reached
// when nothing stopped it: a step is completed, never cut at a trial point.
TEST(RunEnd, AStopSetDuringAStepEndsTheRunAtTheEndOfThatStep)
{
    for (int algorithm : kAlgorithms) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm));
        std::vector<StepEnd> reference;
        {
            SolverTestModel m;
            StartDecay(m, algorithm, &reference, 0);
            ASSERT_TRUE(m.solver.Step());
            ASSERT_FALSE(m.solver.settings.GetStopFlag());
            ASSERT_EQ(m.t, 1.0);
        }
        ASSERT_FALSE(reference.empty());
        const int evaluations = reference.back().evaluations;
        for (int k = 1; k <= evaluations; ++k) {
            SCOPED_TRACE("stop at evaluation " + std::to_string(k));
            size_t expected = 0;
            while (reference[expected].evaluations < k)
                ++expected;
            std::vector<StepEnd> ends;
            SolverTestModel m;
            StartDecay(m, algorithm, &ends, k);
            ASSERT_NO_THROW(m.solver.Step());
            EXPECT_TRUE(m.solver.settings.GetStopFlag());
            EXPECT_FALSE(m.solver.RunFailed());
            EXPECT_EQ(m.t, reference[expected].t);
            EXPECT_EQ(m.y[0], reference[expected].y);
            EXPECT_EQ(ends.size(), expected + 1);
        }
    }
}

// A run that ends inside a step (a failing evaluation, or the debugger's stop thrown out
// of the model's section; here thrown at every evaluation of the interval in turn) goes
// back to the last step the integrator accepted: its time, state and derivative exactly,
// never a stage, a predictor, a rejected attempt or the end of a step not yet kept.
TEST(RunEnd, AnEndInsideAStepLeavesTheLastAcceptedStep)
{
    for (int algorithm : kAlgorithms) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm));
        std::vector<StepEnd> reference;
        {
            SolverTestModel m;
            StartDecay(m, algorithm, &reference, 0);
            ASSERT_TRUE(m.solver.Step());
        }
        ASSERT_FALSE(reference.empty());
        const int evaluations = reference.back().evaluations;
        for (int k = 1; k <= evaluations; ++k) {
            SCOPED_TRACE("thrown at evaluation " + std::to_string(k));
            StepEnd expected{0.0, 1.0, 0};  // the initial point
            for (const StepEnd& end : reference)
                if (end.evaluations < k)
                    expected = end;
            SolverTestModel m;
            std::vector<StepEnd> ends;
            StartDecay(m, algorithm, &ends, 0);
            m.section = [k](SolverTestModel& s, uint32_t, uint32_t) {
                s.dy[0] = -s.y[0];
                if (s.evaluations == k)
                    throw "floating point error";
            };
            EXPECT_THROW(m.solver.Step(), const char*);
            EXPECT_EQ(m.t, expected.t);
            EXPECT_EQ(m.y[0], expected.y);
            EXPECT_EQ(m.dy[0], -expected.y);
        }
    }
}

// The same with an algebraic state, z^3 + z = 8y^3 + 2y (so z = 2y), solved at every
// step end: a throw at any evaluation (also inside the algebraic iteration) leaves z of
// the last accepted step, with its y.
TEST(RunEnd, AnEndInsideAStepLeavesTheAlgebraicStateOfTheLastAcceptedStep)
{
    for (int algorithm : kAlgorithms) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm));
        struct End {
            double t, y, z;
            int evaluations;
        };
        std::vector<End> reference;
        int throwAt = 0;
        const auto start = [&](SolverTestModel& m) {
            m.section = [&](SolverTestModel& s, uint32_t, uint32_t) {
                s.dy[0] = -s.y[0];
                const double y = s.y[0];
                const double z = s.z[0];
                s.residual[0] = z * z * z + z - 8.0 * y * y * y - 2.0 * y;
                if (throwAt == 0 && s.solver.integrator->evaluationKind == EvaluationKind::StepEnd)
                    reference.push_back({s.t, s.y[0], s.z[0], s.evaluations});
                if (s.evaluations == throwAt)
                    throw "floating point error";
            };
            ASSERT_TRUE(m.Start(Alg(algorithm), {1.0}, 1.0, 4, 0.0, {}, {2.0}));
            for (uint32_t i = 0; i < 2; ++i) {
                m.solver.integrator->SetMaxRelativeError(i, 1e-6);
                m.solver.integrator->SetMaxAbsoluteError(i, 1e-6);
            }
        };
        {
            SolverTestModel m;
            start(m);
            ASSERT_TRUE(m.solver.Step()) << m.solver.messageBuffer << m.solver.integrator->messageBuffer;
        }
        ASSERT_FALSE(reference.empty());
        const int evaluations = reference.back().evaluations;
        for (int k = 1; k <= evaluations; ++k) {
            SCOPED_TRACE("thrown at evaluation " + std::to_string(k));
            SolverTestModel m;
            throwAt = 0;
            start(m);
            throwAt = k;
            End expected{0.0, 1.0, m.z[0], 0};  // the initial point, z solved there
            for (const End& end : reference)
                if (end.evaluations < k)
                    expected = end;
            EXPECT_THROW(m.solver.Step(), const char*);
            EXPECT_EQ(m.t, expected.t);
            EXPECT_EQ(m.y[0], expected.y);
            EXPECT_EQ(m.z[0], expected.z);
        }
    }
}

// The model's terminate operator asks the solver whether its stop is taken where it is
// evaluated (OdeSolver::ModelStopTakenHere); this section does the same. With one
// interval of 10 and the stop at t >= 1, attempts and stages reach past 1 long before a
// step ends there: the run must end at the first accepted step end at or past 1, exactly
// on the solution.
TEST(RunEnd, TheModelsStopIsTakenAtTheFirstStepEndAtOrPastItsTime)
{
    for (int algorithm : kAlgorithms) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm));
        std::vector<double> ends;
        bool trialPastTheStop = false;
        SolverTestModel m;
        m.section = [&](SolverTestModel& s, uint32_t, uint32_t) {
            s.dy[0] = -s.y[0];
            Integrator* integrator = s.solver.integrator;
            if (integrator->evaluationKind == EvaluationKind::StepEnd)
                ends.push_back(s.t);
            if (s.t >= 1.0) {
                if (integrator->InsideStep())
                    trialPastTheStop = true;
                if (s.solver.ModelStopTakenHere())
                    s.solver.settings.SetStopFlag(true);
            }
        };
        ASSERT_TRUE(m.Start(Alg(algorithm), {1.0}, 10.0, 1000));
        m.solver.integrator->SetMaxRelativeError(0, 1e-9);
        m.solver.integrator->SetMaxAbsoluteError(0, 1e-9);
        ASSERT_TRUE(m.solver.Step());
        EXPECT_TRUE(m.solver.settings.GetStopFlag());
        EXPECT_FALSE(m.solver.RunFailed());
        ASSERT_FALSE(ends.empty());
        EXPECT_EQ(m.t, ends.back());
        EXPECT_GE(m.t, 1.0);
        for (size_t i = 0; i + 1 < ends.size(); ++i)
            EXPECT_LT(ends[i], 1.0);
        // The fixed steps of 0.01 leave Euler, second-order Runge-Kutta and Adams-Bashforth
        // their own errors; the others hold the tolerance.
        const double error = algorithm == 3 ? 2e-3 : algorithm == 4 || algorithm == 13 ? 1e-4 : 1e-6;
        EXPECT_NEAR(m.y[0], std::exp(-m.t), error);
        // The variable-step methods evaluate past 1 while stepping (attempts rejected,
        // stages of steps that end beyond it); the fixed steps end on 1, and their stages
        // are kept inside them.
        if (algorithm != 3 && algorithm != 4 && algorithm != 5 && algorithm != 13) {
            EXPECT_TRUE(trialPastTheStop);
        }
    }
}

// A stop that depends on an algebraic state is decided on the point the step reached
// with its algebraic states solved there. y' = 1 from 0 and z^3 + z = 8y^3 + 2y, so
// z = 2y; the model stops once z >= 2.005, between two fixed step ends. Judged on the
// algebraic state the step left from an earlier point, the stop came a step late.
TEST(RunEnd, AStopOnAnAlgebraicStateIsDecidedOnItsSolvedValue)
{
    for (int algorithm : kAlgorithms) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm));
        std::vector<double> ends;  // y at each step end
        SolverTestModel m;
        m.section = [&](SolverTestModel& s, uint32_t, uint32_t) {
            s.dy[0] = 1.0;
            const double y = s.y[0];
            const double z = s.z[0];
            s.residual[0] = z * z * z + z - 8.0 * y * y * y - 2.0 * y;
            if (s.solver.integrator->evaluationKind == EvaluationKind::StepEnd)
                ends.push_back(y);
            if (z >= 2.005 && s.solver.ModelStopTakenHere())
                s.solver.settings.SetStopFlag(true);
            if (s.evaluations > 1000000)
                throw "runaway";
        };
        ASSERT_TRUE(m.Start(Alg(algorithm), {0.0}, 10.0, 1000, 0.0, {}, {0.0}));
        m.solver.integrator->SetMaxRelativeError(1, 1e-10);
        m.solver.integrator->SetMaxAbsoluteError(1, 1e-10);
        ASSERT_NO_THROW(m.solver.Step());
        EXPECT_TRUE(m.solver.settings.GetStopFlag());
        EXPECT_FALSE(m.solver.RunFailed()) << m.solver.messageBuffer << m.solver.integrator->messageBuffer;
        ASSERT_FALSE(ends.empty());
        // y' = 1 is integrated exactly by every method.
        EXPECT_NEAR(m.y[0], m.t, 1e-9);
        EXPECT_NEAR(m.z[0], 2.0 * m.y[0], 1e-8);
        EXPECT_EQ(m.y[0], ends.back());
        EXPECT_GE(2.0 * ends.back(), 2.005 - 1e-8);
        for (size_t i = 0; i + 1 < ends.size(); ++i)
            EXPECT_LT(2.0 * ends[i], 2.005 - 1e-8) << "a step end at " << ends[i] << " already stops";
    }
}

// A stop ends a run; a failure ends it too, and says so.
TEST(RunEnd, FailuresOfTheSolverAndTheIntegratorAreToldApartFromAStop)
{
    {
        SolverTestModel m;
        m.section = [](SolverTestModel& s, uint32_t, uint32_t) {
            s.dy[0] = -s.y[0];
            if (s.t >= 0.05)
                s.solver.settings.SetStopFlag(true);
        };
        ASSERT_TRUE(m.Start(AlgorithmGearStiff, {1.0}, 0.1, 10));
        EXPECT_TRUE(m.solver.Step());
        EXPECT_TRUE(m.solver.settings.GetStopFlag());
        EXPECT_FALSE(m.solver.RunFailed());
    }
    // The solver's own: an interval or a step size that is not positive.
    for (int which = 0; which < 2; ++which) {
        SolverTestModel m;
        m.section = [](SolverTestModel& s, uint32_t, uint32_t) { s.dy[0] = -s.y[0]; };
        ASSERT_TRUE(m.Start(AlgorithmGearStiff, {1.0}, 0.1, 10));
        if (which == 0)
            m.solver.commInterval = 0.0;
        else
            m.solver.maxStepSize = 0.0;
        EXPECT_FALSE(m.solver.Step());
        EXPECT_TRUE(m.solver.settings.GetStopFlag());
        EXPECT_TRUE(m.solver.RunFailed()) << which;
        // Forgotten at a new start of the run, and with a new initialisation.
        m.solver.ClearRunFailure();
        EXPECT_FALSE(m.solver.RunFailed());
    }
    // The integrator's: an error test that cannot be met at the minimum step.
    for (int algorithm : {8, 9, 12, 1, 2}) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm));
        SolverTestModel m;
        m.section = [](SolverTestModel& s, uint32_t, uint32_t) {
            s.dy[0] = -s.y[0];
            if (s.evaluations > 1000000)
                throw "runaway";
        };
        ASSERT_TRUE(m.Start(Alg(algorithm), {1.0}, 0.1, 10));
        m.solver.integrator->SetMaxRelativeError(0, 0.0);
        m.solver.integrator->SetMaxAbsoluteError(0, 0.0);
        ASSERT_NO_THROW(m.solver.Step());
        EXPECT_TRUE(m.solver.settings.GetStopFlag());
        EXPECT_TRUE(m.solver.RunFailed());
        EXPECT_TRUE(m.solver.integrator->runFailed);
        m.solver.ClearRunFailure();
        EXPECT_FALSE(m.solver.RunFailed());
        ASSERT_TRUE(m.Start(Alg(algorithm), {1.0}, 0.1, 10));
        EXPECT_FALSE(m.solver.RunFailed());
    }
}

// Steps per interval below 1: taken as unsigned, -5 made about 4e9 steps per interval and
// 0 one infinite step. Every algorithm refuses it before any step, as a communication
// interval of zero, and the run counts as failed.
TEST(RunEnd, NegativeStepsPerIntervalFailTheIntervalBeforeAnyStep)
{
    for (int algorithm : {3, 5, 13, 2}) {
        for (int32_t steps : {-1, -5, -2147483647 - 1}) {
            SCOPED_TRACE("algorithm " + std::to_string(algorithm) + ", steps " + std::to_string(steps));
            SolverTestModel m;
            m.section = [](SolverTestModel& s, uint32_t, uint32_t) {
                s.dy[0] = -s.y[0];
                if (s.evaluations > 1000)
                    throw "runaway";
            };
            ASSERT_TRUE(m.Start(Alg(algorithm), {1.0}, 0.1, 10));
            m.solver.stepsPerCommInterval = steps;
            bool result = true;
            ASSERT_NO_THROW(result = m.solver.Step());
            EXPECT_FALSE(result);
            EXPECT_EQ(m.evaluations, 0);
            EXPECT_EQ(m.t, 0.0);
            EXPECT_TRUE(m.solver.settings.GetStopFlag());
            EXPECT_TRUE(m.solver.RunFailed());
            EXPECT_EQ(m.TakeMessages(), std::vector<std::string>{"Steps per communication interval negative: " +
                                                                  std::to_string(steps) + "."});
        }
    }
}

}  // namespace
