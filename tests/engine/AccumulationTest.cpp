// When the same state event comes again and again: separate crossings (periodic ones far
// from t = 0, with a long interval, a decaying oscillation's) are serviced to the end of the
// run under every algorithm; crossings that truly accumulate (a ball coming to rest, a
// sliding mode) fail the run saying so, before the point they accumulate at, never falling
// through the root and never looping for ever.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "OdeSolverTestModel.h"
#include "engine/OdeSolver.h"

namespace {

const int kAlgorithms[] = {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15};
const double kG = 9.81;
const double kDefaultTolerance = 1e-4;

IntegrationAlgorithm Alg(int code) { return static_cast<IntegrationAlgorithm>(code); }

void SetTolerance(SolverTestModel& m, double tol)
{
    for (uint32_t i = 0; i < m.solver.integrator->nStates; ++i) {
        m.solver.integrator->SetMaxRelativeError(i, tol);
        m.solver.integrator->SetMaxAbsoluteError(i, tol);
    }
}

// Whole intervals until `end`, the run's stop, or an evaluation bound far above what any of
// these runs needs (a run that would service for ever stops there and fails the test).
void RunTo(SolverTestModel& m, double end, int evaluations)
{
    while (m.t < end - m.Thr(end) && !m.solver.settings.GetStopFlag() && m.evaluations < evaluations)
        if (!m.solver.Step())
            break;
}

bool SaysAccumulate(SolverTestModel& m)
{
    for (const std::string& line : m.TakeMessages())
        if (line.compare(0, 31, "State events accumulate at t = ") == 0)
            return true;
    return false;
}

// DLSODES far from t = 0 is asked for steps the time cannot resolve and fails on its own
// account ("TOUT too close to T"): its runs there are not this test's.
bool DlsodesFarOut(int algorithm, double t0) { return algorithm == 14 && t0 >= 1e6; }

// A sawtooth, y' = 1 / period and a rising event on y - 1 that sets y to 0: one service
// every period, however far from t = 0 and however long the interval. Each service lags its
// root by up to the search's resolution and the states' error at the default tolerance, and
// the lags add up.
TEST(Accumulation, PeriodicEventsAreServicedWhateverTheTimeAndInterval)
{
    struct Case {
        double period, t0, cint, span;
    };
    const Case cases[] = {
        {1.0, 1e8, 0.1, 5.5},
        {1.0, 1e8, 0.75, 5.0},
        {1e-3, 1e6, 0.1, 0.0555},
        {1e-5, 0.0, 1000.0, 0.00555},
    };
    for (const Case& c : cases) {
        for (int algorithm : kAlgorithms) {
            if (DlsodesFarOut(algorithm, c.t0))
                continue;
            SCOPED_TRACE("period " + std::to_string(c.period) + " from " + std::to_string(c.t0) + " cint " +
                         std::to_string(c.cint) + " algorithm " + std::to_string(algorithm));
            int services = 0;
            SolverTestModel m;
            m.section = [&](SolverTestModel& s, uint32_t, uint32_t arg2) {
                if (arg2 == 2) {
                    ++services;
                    s.y[0] = 0.0;
                    return;
                }
                s.dy[0] = 1.0 / c.period;
                s.solver.AddEvent(1, OdeStateEventRising, s.y[0] - 1.0, SolverTestModel::kInstance, 2, nullptr);
            };
            ASSERT_TRUE(m.Start(Alg(algorithm), {0.0}, c.cint, 10, c.t0));
            RunTo(m, c.t0 + c.span, 2000000);
            EXPECT_FALSE(m.solver.RunFailed()) << m.solver.messageBuffer;
            EXPECT_FALSE(SaysAccumulate(m));
            const double periods = (m.t - c.t0) / c.period;
            EXPECT_EQ(services, static_cast<int>(std::floor(periods)));
            const double resolution = std::fmax(m.solver.minStepSize, m.Thr(m.t));
            EXPECT_NEAR(m.y[0], periods - std::floor(periods),
                        (services + 1) * (2.0 * resolution / c.period + 2.0 * kDefaultTolerance));
        }
    }
}

// The ball, h' = v, v' = -g, a falling event on h that sets v := -e v, dropped from h0 at
// rest; the exact count of impacts up to s from the drop.
int Impacts(double s, double h0, double e)
{
    double impact = std::sqrt(2.0 * h0 / kG), up = e * kG * impact;
    int n = 0;
    while (impact <= s && up > 0.0 && n < 100000) {
        ++n;
        impact += 2.0 * up / kG;
        up *= e;
    }
    return n;
}

struct BallRun {
    bool failed, accumulate;
    int bounces;
    double t, h, lowest;
    int evaluations;
};

BallRun RunBall(int algorithm, double h0, double e, double t0, double cint, double span, double tol)
{
    BallRun r{};
    r.lowest = h0;
    SolverTestModel m;
    m.section = [&](SolverTestModel& s, uint32_t, uint32_t arg2) {
        if (arg2 == 1) {
            ++r.bounces;
            s.y[1] = -e * s.y[1];
            return;
        }
        s.dy[0] = s.y[1];
        s.dy[1] = -kG;
        s.solver.AddEvent(1, OdeStateEventFalling, s.y[0], SolverTestModel::kInstance, 1, nullptr);
    };
    if (!m.Start(Alg(algorithm), {h0, 0.0}, cint, 10, t0))
        return r;
    SetTolerance(m, tol);
    // The height at every point a Step ends on (interval ends, and the events' services,
    // which end intervals): where the run could be seen, and continued from.
    m.solver.settings.SetCommIntOnEvent(true);
    const double end = t0 + span;
    while (m.t < end - m.Thr(end) && !m.solver.settings.GetStopFlag() && m.evaluations < 2000000) {
        if (!m.solver.Step())
            break;
        r.lowest = std::fmin(r.lowest, m.y[0]);
    }
    r.failed = m.solver.RunFailed();
    r.accumulate = SaysAccumulate(m);
    r.t = m.t - t0;
    r.h = m.y[0];
    r.evaluations = m.evaluations;
    return r;
}

// Bouncing from the same height for ever (e = 1), from 1e8, at an interval of 1 (the bound
// of the rule before: 1.49 at 1e8): every flight of 0.9 is serviced.
TEST(Accumulation, AnEndlessBallFarFromZeroBouncesToTheEnd)
{
    for (int algorithm : kAlgorithms) {
        if (DlsodesFarOut(algorithm, 1e8))
            continue;
        SCOPED_TRACE("algorithm " + std::to_string(algorithm));
        const BallRun r = RunBall(algorithm, 1.0, 1.0, 1e8, 1.0, 10.0, 1e-8);
        EXPECT_FALSE(r.failed);
        EXPECT_FALSE(r.accumulate);
        EXPECT_GE(r.lowest, -1e-6);
        // Euler's and Adams-Bashforth's first-order steps lengthen the flights.
        if (algorithm != 3 && algorithm != 13) {
            EXPECT_EQ(r.bounces, Impacts(r.t, 1.0, 1.0));
        }
    }
}

// A damped oscillator, x'' = -x - 0.2 x', with an event counting its crossings of 0 either
// way: the crossings keep their gaps (pi / 0.995) while the amplitude decays to 1e-6 of its
// start, far below anything the crossings reached before. Separate, so serviced.
TEST(Accumulation, ADecayingOscillationIsServicedToTheEnd)
{
    const double omega = std::sqrt(1.0 - 0.01);
    for (int algorithm : kAlgorithms) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm));
        int services = 0;
        SolverTestModel m;
        m.section = [&](SolverTestModel& s, uint32_t, uint32_t arg2) {
            if (arg2 == 5) {
                ++services;
                return;
            }
            s.dy[0] = s.y[1];
            s.dy[1] = -s.y[0] - 0.2 * s.y[1];
            s.solver.AddEvent(1, OdeStateEvent, s.y[0], SolverTestModel::kInstance, 5, nullptr);
        };
        // x = e^(-t/10) cos(omega t + phase) from x = 1, x' = 0: zero where omega t + phase
        // passes pi/2 + k pi.
        ASSERT_TRUE(m.Start(Alg(algorithm), {1.0, 0.0}, 0.5, 50, 0.0));
        SetTolerance(m, 1e-12);
        const double end = 140.0;
        RunTo(m, end, 4000000);
        EXPECT_FALSE(m.solver.RunFailed()) << m.solver.messageBuffer;
        EXPECT_FALSE(SaysAccumulate(m));
        const double phase = std::atan2(-0.1, omega);  // x' = 0 at t = 0
        const int exact = static_cast<int>(std::floor((omega * m.t + phase - M_PI / 2.0) / M_PI)) + 1;
        EXPECT_NEAR(services, exact, 1);
    }
}

// Coming to rest after infinitely many bounces (e = 0.8, at rest 4.0637 after the drop)
// and a sliding mode (y' = u + 0.3, u := -1 rising through 0, +1 falling through it, on
// y = 0 from 1.4286): each run fails saying that its events accumulate, before the point
// of rest or soon after the slide begins, from t = 0 and far from it, at any interval,
// and never passes through the root unnoticed (Euler and Adams-Bashforth 2 add energy at
// every flight: their ball never comes to rest, but never falls through either).
TEST(Accumulation, EventsComingToRestOrSlidingFailTheRunSayingSo)
{
    const double first = std::sqrt(2.0 / kG);
    const double restAt = first + 2.0 * 0.8 * first / (1.0 - 0.8);
    for (double t0 : {0.0, 1e6, 1e8}) {
        for (double cint : {0.1, 1.0}) {
            for (double tol : {1e-4, 1e-8}) {
                for (int algorithm : kAlgorithms) {
                    if (DlsodesFarOut(algorithm, t0))
                        continue;
                    SCOPED_TRACE("ball from " + std::to_string(t0) + " cint " + std::to_string(cint) + " tol " +
                                 std::to_string(tol) + " algorithm " + std::to_string(algorithm));
                    const BallRun r = RunBall(algorithm, 1.0, 0.8, t0, cint, 6.0, tol);
                    EXPECT_GE(r.lowest, -1e-6);
                    EXPECT_LT(r.evaluations, 2000000);
                    if (algorithm == 3 || algorithm == 13)
                        continue;
                    EXPECT_TRUE(r.failed);
                    EXPECT_TRUE(r.accumulate);
                    EXPECT_LT(r.t, restAt + 1e-6);
                    EXPECT_GE(r.h, -1e-6);
                }
            }
        }
    }
    for (double t0 : {0.0, 1e6}) {
        for (int algorithm : kAlgorithms) {
            if (DlsodesFarOut(algorithm, t0))
                continue;
            SCOPED_TRACE("slide from " + std::to_string(t0) + " algorithm " + std::to_string(algorithm));
            double u = -1.0;
            SolverTestModel m;
            m.section = [&](SolverTestModel& s, uint32_t, uint32_t arg2) {
                if (arg2 == 3 || arg2 == 4) {
                    u = arg2 == 3 ? -1.0 : 1.0;
                    return;
                }
                s.dy[0] = u + 0.3;
                s.solver.AddEvent(1, OdeStateEventRising, s.y[0], SolverTestModel::kInstance, 3, nullptr);
                s.solver.AddEvent(2, OdeStateEventFalling, s.y[0], SolverTestModel::kInstance, 4, nullptr);
            };
            ASSERT_TRUE(m.Start(Alg(algorithm), {1.0}, 0.1, 10, t0));
            RunTo(m, t0 + 3.0, 2000000);
            EXPECT_TRUE(m.solver.RunFailed());
            EXPECT_TRUE(SaysAccumulate(m));
            EXPECT_LT(m.t - t0, 1.0 / 0.7 + 1e-3);
            EXPECT_LT(std::fabs(m.y[0]), 1e-6);
        }
    }
}

}  // namespace
