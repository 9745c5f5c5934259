// Events beside step boundaries and the points after events' services, under every
// algorithm: a state event on time just past a grid point, a switch at t = 0, and
// algebraic states after time events at the start, mid-run and at the stop, and after
// state events that move them far.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "OdeSolverTestModel.h"
#include "engine/OdeSolver.h"

namespace {

const int kAlgorithms[] = {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15};

IntegrationAlgorithm Alg(int code) { return static_cast<IntegrationAlgorithm>(code); }

// Runs whole intervals until the time reaches `end` or the run stops.
void RunTo(SolverTestModel& m, double end)
{
    for (int i = 0; i < 100000 && m.t < end - m.Thr(end) && !m.solver.settings.GetStopFlag(); ++i)
        if (!m.solver.Step())
            break;
}

// y' = 1 and a rising state event on g = t - tev, for tev on a grid point or a few
// rounding errors beside one (k 0.1 summed in double, 3 + 4e-16, 3 - 4e-16, ...): the
// steps ending and starting there see g at their exact times, and exactly one step sees
// it change sign. Each is serviced once, at tev.
TEST(EventBoundary, AStateEventOnTimeBesideAGridPointIsServicedOnce)
{
    struct Case {
        double tev;
        double cint;
        double end;
    };
    const Case cases[] = {
        {0.1 + 0.1 + 0.1, 0.1, 1.5},   // 0.30000000000000004
        {0.6000000000000001, 0.1, 1.5},
        {0.7000000000000001, 0.1, 1.5},
        {1.2000000000000002, 0.1, 1.5},
        {1.4000000000000001, 0.1, 1.5},
        {3.0000000000000004, 1.0, 5.0},
        {3.0 + 5e-15, 1.0, 5.0},
        {1000.0 + 2e-13, 1.0, 1002.0},
        // and a few rounding errors before one
        {0.29999999999999993, 0.1, 1.5},
        {1.3999999999999997, 0.1, 1.5},
        {3.0 - 4e-16, 1.0, 5.0},
        {3.0 - 5e-15, 1.0, 5.0},
        {1000.0 - 2e-13, 1.0, 1002.0},
        // and on one
        {0.5, 0.1, 1.5},
        {3.0, 1.0, 5.0},
    };
    for (const Case& c : cases) {
        for (int algorithm : kAlgorithms) {
            SCOPED_TRACE("tev " + std::to_string(c.tev) + " algorithm " + std::to_string(algorithm));
            std::vector<double> serviced;
            SolverTestModel m;
            m.section = [&](SolverTestModel& s, uint32_t, uint32_t arg2) {
                if (arg2 == 7) {
                    serviced.push_back(s.t);
                    return;
                }
                s.dy[0] = 1.0;
                s.solver.AddEvent(1, OdeStateEventRising, s.t - c.tev, SolverTestModel::kInstance, 7, nullptr);
            };
            const double t0 = c.tev > 100.0 ? 999.0 : 0.0;
            ASSERT_TRUE(m.Start(Alg(algorithm), {t0}, c.cint, 10, t0));
            RunTo(m, c.end);
            EXPECT_FALSE(m.solver.RunFailed());
            ASSERT_EQ(serviced.size(), 1u);
            EXPECT_NEAR(serviced[0], c.tev, 2.0 * m.solver.minStepSize + m.Thr(c.tev));
        }
    }
}

// y' = [t >= 0] from t = -1: the switch sits on the grid point t = 0, where a margin
// relative to t alone is zero. The step ending there must not see the switch.
TEST(EventBoundary, ASwitchAtTimeZeroBelongsToTheStepAfterIt)
{
    for (int algorithm : {8, 9, 12, 14, 15}) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm));
        SolverTestModel m;
        m.section = [](SolverTestModel& s, uint32_t, uint32_t) { s.dy[0] = s.t >= 0.0 ? 1.0 : 0.0; };
        ASSERT_TRUE(m.Start(Alg(algorithm), {0.0}, 1.0, 10, -1.0));
        m.solver.integrator->SetMaxRelativeError(0, 1e-10);
        m.solver.integrator->SetMaxAbsoluteError(0, 1e-10);
        RunTo(m, 1.0);
        EXPECT_FALSE(m.solver.RunFailed());
        // The integral of the switch from -1 to 1; each side is integrated exactly.
        EXPECT_NEAR(m.y[0], 1.0, 1e-10);
    }
}

// y1' = -z2, y2' = z1 with 0 = z1^3 + z2 - y1^3 - y2 and 0 = z1 - z2^3 - y1 + y2^3, whose
// solution is z1 = y1, z2 = y2; a time event adds 1 to y1. After the service the algebraic
// states must be solved again before the point is output or stepped from.
TEST(EventBoundary, AlgebraicStatesAreSolvedAfterATimeEventsService)
{
    for (double tev : {0.0, 1.25, 2.5}) {
        for (int algorithm : kAlgorithms) {
            SCOPED_TRACE("tev " + std::to_string(tev) + " algorithm " + std::to_string(algorithm));
            SolverTestModel m;
            m.section = [](SolverTestModel& s, uint32_t, uint32_t arg2) {
                if (arg2 == 7) {
                    s.y[0] += 1.0;
                    return;
                }
                s.dy[0] = -s.z[1];
                s.dy[1] = s.z[0];
                s.residual[0] = s.z[0] * s.z[0] * s.z[0] + s.z[1] - s.y[0] * s.y[0] * s.y[0] - s.y[1];
                s.residual[1] = s.z[0] - s.z[1] * s.z[1] * s.z[1] - s.y[0] + s.y[1] * s.y[1] * s.y[1];
            };
            ASSERT_TRUE(m.Start(Alg(algorithm), {1.0, 0.0}, 0.25, 100, 0.0, {}, {1.0, 0.0}));
            for (uint32_t i = 0; i < 2; ++i) {
                m.solver.integrator->SetMaxRelativeError(i, 1e-8);
                m.solver.integrator->SetMaxAbsoluteError(i, 1e-8);
            }
            m.solver.AddEvent(1, OdeTimeEvent, tev, SolverTestModel::kInstance, 7, nullptr);
            // Events due at the start are serviced before the first interval, as a run does.
            ASSERT_TRUE(m.solver.HandleIndependentVarEvents());
            double worst = std::fabs(m.z[0] - m.y[0]) + std::fabs(m.z[1] - m.y[1]);
            while (m.t < 2.5 - m.Thr(2.5) && !m.solver.settings.GetStopFlag()) {
                ASSERT_TRUE(m.solver.Step());
                worst = std::fmax(worst, std::fabs(m.z[0] - m.y[0]) + std::fabs(m.z[1] - m.y[1]));
            }
            EXPECT_FALSE(m.solver.RunFailed());
            EXPECT_LT(worst, 1e-5);
            // The event happened: the radius, 1 before it, is no longer 1.
            EXPECT_GT(std::fabs(std::hypot(m.y[0], m.y[1]) - 1.0), 0.1);
        }
    }
}

// y' = 1 - z2 with z1 = y + u and z2 = 2 z1 as the roots of a cubic pair; u switched to 1
// when y rises through 0.25 and back to 0 when it falls through -0.25, so that every service
// moves the algebraic solution by 1 and 2, far from where the solver's matrices were formed.
// The solve after it begins from the Jacobian of the new residuals, and a Newton iteration
// on them ends far inside its tolerance (a hundredth of the allowed error here). From the
// matrices of before the service it stalled and stopped up to most of it away: RK4 from
// t = 1e8 output z2 at an event 7 times off its step's error bound.
TEST(EventBoundary, AlgebraicStatesAfterAServiceThatMovesThemAreSolvedFromTheirOwnJacobian)
{
    for (double t0 : {0.0, 1e6, 1e8}) {
        for (double tol : {1e-4, 1e-6}) {
            for (uint32_t steps : {7u, 10u}) {
                for (int algorithm : kAlgorithms) {
                    SCOPED_TRACE("t0 " + std::to_string(t0) + " tol " + std::to_string(tol) + " steps " +
                                 std::to_string(steps) + " algorithm " + std::to_string(algorithm));
                    double u = 0.0;
                    bool serviced = false;
                    int services = 0;
                    double worst = 0.0;
                    SolverTestModel m;
                    m.section = [&](SolverTestModel& s, uint32_t, uint32_t arg2) {
                        if (arg2 == 1 || arg2 == 2) {
                            u = arg2 == 1 ? 1.0 : 0.0;
                            serviced = true;
                            return;
                        }
                        const double* z = s.z.data();
                        s.residual[0] = (z[0] - s.y[0] - u) * (1.0 + z[0] * z[0]);
                        s.residual[1] = z[1] * z[1] * z[1] + z[1] - 8.0 * z[0] * z[0] * z[0] - 2.0 * z[0];
                        s.dy[0] = 1.0 - z[1];
                        s.solver.AddEvent(1, OdeStateEventRising, s.y[0] - 0.25, SolverTestModel::kInstance, 1,
                                          nullptr);
                        s.solver.AddEvent(2, OdeStateEventFalling, s.y[0] + 0.25, SolverTestModel::kInstance, 2,
                                          nullptr);
                        // The point after the service, its algebraic states solved.
                        if (serviced && s.solver.integrator->evaluationKind == EvaluationKind::AroundService) {
                            serviced = false;
                            ++services;
                            const double exact[2] = {s.y[0] + u, 2.0 * (s.y[0] + u)};
                            for (int k = 0; k < 2; ++k)
                                worst = std::fmax(worst, std::fabs(z[k] - exact[k]) /
                                                             std::fmax(tol, tol * std::fabs(exact[k])));
                        }
                    };
                    ASSERT_TRUE(m.Start(Alg(algorithm), {0.0}, 0.1, steps, t0, {}, {0.0, 0.0}));
                    for (uint32_t i = 0; i < 3; ++i) {
                        m.solver.integrator->SetMaxRelativeError(i, tol);
                        m.solver.integrator->SetMaxAbsoluteError(i, tol);
                    }
                    RunTo(m, t0 + 5.0);
                    EXPECT_FALSE(m.solver.RunFailed()) << m.solver.messageBuffer;
                    // ln 2 / 2 to the first crossing, then every ln 3 / 2.
                    EXPECT_EQ(services, 9);
                    EXPECT_LT(worst, 0.01);
                }
            }
        }
    }
}

}  // namespace
