// After a state event's service the crossing sits on its root and is held out of the check
// until a step ends off the root. A step cut short by a time event or an interval end just
// after the service is a held step like any other, and once the hold ends the steps are the
// integrator's own again, not regrown from the hold's short ones.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "OdeSolverTestModel.h"
#include "engine/OdeSolver.h"

namespace {

const int kAlgorithms[] = {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15};
const double kG = 9.81;

IntegrationAlgorithm Alg(int code) { return static_cast<IntegrationAlgorithm>(code); }

// A ball whose event counts crossings of the floor either way (v := -e v at each), dropped
// so that its first impact comes 1.5e-10 (one and a half search resolutions) before a time
// event or an interval end: the step after the bounce is shorter than the hold's first step.
// The bounce leaves the ball just below the floor, rising; were the crossing released
// there, the rise through the floor would be serviced as a second impact, turning the ball
// back down through it.
TEST(HeldCrossing, ABounceJustBeforeATimeEventOrAnIntervalEndIsServicedOnce)
{
    const double e = 0.8;
    for (bool timeEvent : {true, false}) {
        // Interval ends at multiples of 0.1: the impact just before 0.5, or (with a time
        // event) away from them, at 0.45 + 0.05 / 3 with an interval of 0.3.
        const double impact = timeEvent ? 0.45 + 0.05 / 3.0 : 0.5 - 1.5e-10;
        const double cint = timeEvent ? 0.3 : 0.1;
        const double h0 = 0.5 * kG * impact * impact;
        for (int algorithm : kAlgorithms) {
            SCOPED_TRACE(std::string(timeEvent ? "time event" : "interval end") + ", algorithm " +
                         std::to_string(algorithm));
            int bounces = 0;
            bool queued = false;
            SolverTestModel m;
            m.section = [&](SolverTestModel& s, uint32_t, uint32_t arg2) {
                if (arg2 == 1) {
                    ++bounces;
                    s.y[1] = -e * s.y[1];
                    return;
                }
                if (arg2 == 2)
                    return;  // the time event: nothing but its service
                s.dy[0] = s.y[1];
                s.dy[1] = -kG;
                s.solver.AddEvent(1, OdeStateEvent, s.y[0], SolverTestModel::kInstance, 1, nullptr);
                if (timeEvent && !queued && !s.solver.initializationInProgress) {
                    queued = true;
                    s.solver.AddEvent(0, OdeTimeEvent, impact + 1.5e-10, SolverTestModel::kInstance, 2, nullptr);
                }
            };
            ASSERT_TRUE(m.Start(Alg(algorithm), {h0, 0.0}, cint, algorithm >= 3 && algorithm <= 5 ? 100 : 10));
            for (uint32_t i = 0; i < m.solver.integrator->nStates; ++i) {
                m.solver.integrator->SetMaxRelativeError(i, 1e-10);
                m.solver.integrator->SetMaxAbsoluteError(i, 1e-10);
            }
            // To just past the top of the first flight, in time for a second impact to be
            // caught.
            const double end = impact + e * impact;
            double lowest = h0;
            while (m.t < end - m.Thr(end) && !m.solver.settings.GetStopFlag() && m.evaluations < 1000000) {
                if (!m.solver.Step())
                    break;
                lowest = std::fmin(lowest, m.y[0]);
            }
            EXPECT_FALSE(m.solver.RunFailed()) << m.solver.messageBuffer;
            EXPECT_EQ(bounces, 1);
            EXPECT_GE(lowest, -1e-6);
            EXPECT_GT(m.y[0], 0.5 * e * e * h0);  // near the top of the flight, rising or just past it
        }
    }
}

// y' = 1 / 0.7 and a rising event on y - 1 that sets y to 0, in intervals of 1: after each
// service one short held step (the sawtooth is back on the side it came from), then the
// step the integrator was taking before the crossing, at least half the first step of a
// tenth of the interval (none of these methods shortens its step on y' = constant). Were
// the step regrown from the held step of 2e-10, it would take tens of steps per event.
TEST(HeldCrossing, AfterTheHoldTheStepIsTheIntegratorsOwn)
{
    for (int algorithm : {8, 9, 12, 14, 15}) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm));
        std::vector<double> services;
        std::vector<size_t> stepsBefore;  // step ends seen before each service
        SolverTestModel m;
        m.section = [&](SolverTestModel& s, uint32_t, uint32_t arg2) {
            if (arg2 == 1) {
                services.push_back(s.t);
                stepsBefore.push_back(s.stepEnds.size());
                s.y[0] = 0.0;
                return;
            }
            s.dy[0] = 1.0 / 0.7;
            s.solver.AddEvent(1, OdeStateEventRising, s.y[0] - 1.0, SolverTestModel::kInstance, 1, nullptr);
        };
        ASSERT_TRUE(m.Start(Alg(algorithm), {0.0}, 1.0, 10));
        while (m.t < 5.0 - m.Thr(5.0) && !m.solver.settings.GetStopFlag())
            if (!m.solver.Step())
                break;
        ASSERT_FALSE(m.solver.RunFailed()) << m.solver.messageBuffer;
        ASSERT_EQ(services.size(), 7u);
        for (size_t k = 0; k < services.size(); ++k) {
            // The held step's end, and the step after it.
            const double at = services[k];
            const size_t i = stepsBefore[k];
            ASSERT_LT(i + 1, m.stepEnds.size());
            const double held = m.stepEnds[i];
            const double next = m.stepEnds[i + 1] - held;
            // Unless the interval's end comes first.
            if (std::ceil(held) - held < 0.1)
                continue;
            EXPECT_LT(held - at, 1e-8) << "at " << at;
            EXPECT_GE(next, 0.05) << "at " << at;
        }
    }
}

}  // namespace
