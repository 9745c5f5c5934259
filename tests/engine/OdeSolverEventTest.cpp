#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "OdeSolverTestModel.h"
#include "engine/OdeSolver.h"
#include "engine/RootFinding.h"
#include "engine/Thread.h"
#include "engine/ThreadCancelled.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const uint32_t kInstance = SolverTestModel::kInstance;

// One service of an event as the model's derivative section sees it.
struct Service {
    uint32_t instance;
    uint32_t number;
    double t;
    double y;
    bool flag;
};

std::vector<Service> services;
bool eventFlag = false;

void Record(SolverTestModel& m, uint32_t arg1, uint32_t arg2)
{
    if (arg2 != SolverTestModel::kSection)
        services.push_back({arg1, arg2, m.t, m.y.empty() ? 0.0 : m.y[0], eventFlag});
}

void UnitSlopeRecording(SolverTestModel& m, uint32_t arg1, uint32_t arg2)
{
    m.dy[0] = 1.0;
    Record(m, arg1, arg2);
}

size_t CountLines(const std::vector<std::string>& lines, const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            ++n;
    return n;
}

class OdeSolverEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        services.clear();
        eventFlag = false;
    }
};

TEST_F(OdeSolverEvents, TimeEventInsideAnIntervalIsServicedOnceAtItsTime)
{
    for (bool onEvent : {true, false}) {
        services.clear();
        SolverTestModel m;
        m.section = UnitSlopeRecording;
        ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, 1.0, 10, 1.0));
        m.solver.settings.SetCommIntOnEvent(onEvent);
        // The caller's id is not used: the solver numbers time events itself.
        EXPECT_FALSE(m.solver.AddEvent(77, OdeTimeEvent, 1.5, kInstance, 4, &eventFlag));
        ASSERT_EQ(m.solver.timeEvents.GetNumberPendingEvents(), 1u);
        EXPECT_EQ(m.solver.timeEvents.GetEvent(m.solver.timeEvents.GetListStart())->GetEventId(), 1u);

        ASSERT_TRUE(m.solver.Step());
        EXPECT_TRUE(m.solver.settings.intervalDone);
        if (onEvent) {
            EXPECT_EQ(m.t, 1.5);
            ASSERT_TRUE(m.solver.Step());
            EXPECT_TRUE(m.solver.settings.intervalDone);
        }
        EXPECT_NEAR(m.t, 2.0, m.Thr(2.0)) << onEvent;
        ASSERT_EQ(services.size(), 1u) << onEvent;
        EXPECT_EQ(services[0].instance, kInstance);
        EXPECT_EQ(services[0].number, 4u);
        EXPECT_EQ(services[0].t, 1.5);
        EXPECT_TRUE(services[0].flag);
        EXPECT_FALSE(eventFlag);
        EXPECT_EQ(m.solver.timeEvents.GetNumberPendingEvents(), 0u);
        EXPECT_EQ(m.TakeMessages(),
                  std::vector<std::string>{"Independent variable event number 4 serviced at 1.500000."});
        // The integration arguments are back after the service.
        EXPECT_EQ(m.solver.integrator->derivArg2, SolverTestModel::kSection);
        EXPECT_NEAR(m.y[0], 1.0, 1e-13);
    }
}

TEST_F(OdeSolverEvents, TimeEventsDueTogetherAreServicedInIdOrderInOneCall)
{
    SolverTestModel m;
    m.section = UnitSlopeRecording;
    ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, 1.0, 10, 3.0));
    m.solver.settings.SetWriteEventDescription(false);
    m.solver.AddEvent(0, OdeTimeEvent, 3.0, kInstance, 6, nullptr);
    m.solver.AddEvent(0, OdeTimeEvent, 3.0, kInstance, 5, nullptr);
    m.solver.AddEvent(0, OdeTimeEvent, 4.0, kInstance, 9, nullptr);
    EXPECT_TRUE(m.solver.HandleIndependentVarEvents());
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[0].number, 6u);
    EXPECT_EQ(services[1].number, 5u);
    EXPECT_EQ(m.solver.timeEvents.GetNumberPendingEvents(), 1u);
    EXPECT_TRUE(m.solver.messageBuffer.empty());
}

TEST_F(OdeSolverEvents, EventsScheduledDuringInitialisationAreNotQueued)
{
    SolverTestModel m;
    ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, 1.0, 10));
    double period = 0.5;
    m.solver.SetInitializationInProgress(true);
    m.solver.AddEvent(0, OdeTimeEvent, 0.5, kInstance, 1, nullptr);
    m.solver.AddIntervalEvent(2, kInstance, 2, &period);
    EXPECT_FALSE(m.solver.stateEventsPresent);
    m.solver.AddEvent(3, OdeStateEventRising, -1.0, kInstance, 3, nullptr);
    m.solver.SetInitializationInProgress(false);
    EXPECT_TRUE(m.solver.stateEventsPresent);
    EXPECT_EQ(m.solver.timeEvents.GetNumberPendingEvents(), 0u);
    EXPECT_EQ(m.solver.intervalEvents.GetNumberPendingEvents(), 0u);
    EXPECT_EQ(m.solver.zcReference.GetNumberPendingEvents(), 0u);
    EXPECT_EQ(m.solver.zcCurrent.GetNumberPendingEvents(), 0u);
    // Outside a step's first or post-step evaluation a state value is not recorded either.
    m.solver.AddEvent(3, OdeStateEventRising, -1.0, kInstance, 3, nullptr);
    EXPECT_EQ(m.solver.zcReference.GetNumberPendingEvents(), 0u);
}

TEST_F(OdeSolverEvents, IntervalEventRecursWithItsPeriod)
{
    SolverTestModel m;
    m.section = UnitSlopeRecording;
    ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, 1.0, 10));
    m.solver.settings.SetCommIntOnEvent(false);
    double period = 0.3;
    m.solver.AddIntervalEvent(2, kInstance, 8, &period);
    // The runtime's call before the first interval services it at the start time.
    EXPECT_TRUE(m.solver.HandleIndependentVarEvents());
    ASSERT_TRUE(m.solver.Step());
    ASSERT_TRUE(m.solver.Step());
    ASSERT_EQ(services.size(), 7u);
    for (size_t k = 0; k < services.size(); ++k) {
        EXPECT_EQ(services[k].number, 8u);
        EXPECT_NEAR(services[k].t, 0.3 * k, 1e-12) << k;
        EXPECT_FALSE(services[k].flag);
    }
    EXPECT_EQ(m.solver.intervalEvents.GetNumberPendingEvents(), 1u);
    EXPECT_NEAR(m.t, 2.0, m.Thr(2.0));
    const std::vector<std::string> lines = m.TakeMessages();
    EXPECT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Interval event number 8 serviced at 0.000000.");
}

// Events the model queues while an interval is being integrated. One due before the
// interval's target brings the target forward; one due inside the very step that queued
// it (from a stage evaluation) is serviced at that step's end instead of becoming a
// target in the past that stops the run.
TEST_F(OdeSolverEvents, EventQueuedDuringAnIntervalIsServicedInThatInterval)
{
    struct Case {
        const char* what;
        double queueAt;   // the evaluation time at which the model queues it
        bool interval;    // an interval event (due when queued) rather than a time event
        double dueAt;     // due time of a time event
        double servedAt;
    };
    const Case cases[] = {
        {"time event ahead", 0.3, false, 0.5, 0.5},
        {"time event inside the queuing step", 0.25, false, 0.27, 0.3},
        {"interval event from a stage", 0.25, true, 0.0, 0.3},
    };
    for (const Case& c : cases) {
        for (bool onEvent : {false, true}) {
            services.clear();
            SolverTestModel m;
            bool queued = false;
            double period = 10.0;
            m.section = [&](SolverTestModel& s, uint32_t arg1, uint32_t arg2) {
                s.dy[0] = 1.0;
                Record(s, arg1, arg2);
                if (queued || std::fabs(s.t - c.queueAt) > 1e-12)
                    return;
                queued = true;
                if (c.interval)
                    s.solver.AddIntervalEvent(4, kInstance, 6, &period);
                else
                    s.solver.AddEvent(0, OdeTimeEvent, c.dueAt, kInstance, 6, nullptr);
            };
            ASSERT_TRUE(m.Start(AlgorithmRungeKutta4, {0.0}, 1.0, 10));
            m.solver.settings.SetCommIntOnEvent(onEvent);
            m.solver.settings.SetWriteEventDescription(false);
            ASSERT_TRUE(m.solver.Step()) << c.what << m.solver.messageBuffer;
            ASSERT_TRUE(queued) << c.what;
            ASSERT_EQ(services.size(), 1u) << c.what << " " << onEvent;
            EXPECT_EQ(services[0].number, 6u);
            EXPECT_NEAR(services[0].t, c.servedAt, 1e-12) << c.what;
            if (onEvent) {
                EXPECT_NEAR(m.t, c.servedAt, 1e-12) << c.what;
                ASSERT_TRUE(m.solver.Step()) << c.what << m.solver.messageBuffer;
            }
            // The interval still ends on its grid time, and the next one runs on.
            EXPECT_EQ(m.t, 1.0) << c.what << " " << onEvent;
            ASSERT_TRUE(m.solver.Step()) << c.what << m.solver.messageBuffer;
            EXPECT_EQ(m.t, 2.0) << c.what;
            EXPECT_FALSE(m.solver.settings.GetStopFlag());
            EXPECT_EQ(services.size(), 1u) << c.what;
            EXPECT_NEAR(m.y[0], m.t, 1e-12);
        }
    }
}

TEST_F(OdeSolverEvents, IntervalEventWithoutAUsablePeriodIsServicedOnceAndDropped)
{
    const double tooSmall = 1e-300;
    struct Case {
        bool hasPeriod;
        double period;
    };
    const Case cases[] = {{false, 0.0}, {true, 0.0}, {true, -1.0}, {true, kNaN}, {true, tooSmall}};
    for (const Case& c : cases) {
        services.clear();
        SolverTestModel m;
        m.section = UnitSlopeRecording;
        ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, 0.1, 10));
        double period = c.period;
        m.solver.AddIntervalEvent(2, kInstance, 8, c.hasPeriod ? &period : nullptr);
        EXPECT_TRUE(m.solver.HandleIndependentVarEvents());
        EXPECT_EQ(services.size(), 1u) << c.period;
        EXPECT_EQ(m.solver.intervalEvents.GetNumberPendingEvents(), 0u) << c.period;
        const std::vector<std::string> lines = m.TakeMessages();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Interval event number 8 serviced at 0.000000.");
        EXPECT_EQ(lines[1], "Interval event number 8 removed at 0.000000: its period is missing or too small.");
        // The run goes on without it.
        EXPECT_TRUE(m.solver.Step()) << c.period;
        EXPECT_NEAR(m.t, 0.1, m.Thr(0.1));
    }
}

TEST_F(OdeSolverEvents, CrossingNeedsASignChangeInTheEventsDirection)
{
    struct Case {
        double reference;
        double current;
        OdeEventType type;
        bool crossing;
        double zeroSide = 0.0;  // the side a reference of exactly 0 came from
    };
    const Case cases[] = {
        {-1.0, 1.0, OdeStateEvent, true},       {-1.0, 1.0, OdeStateEventRising, true},
        {-1.0, 1.0, OdeStateEventFalling, false}, {1.0, -1.0, OdeStateEventFalling, true},
        {1.0, -1.0, OdeStateEventRising, false}, {1.0, -1.0, OdeStateEvent, true},
        // A reference of exactly zero never starts a crossing; a current zero does.
        {0.0, 5.0, OdeStateEvent, false},        {0.0, -5.0, OdeStateEventFalling, false},
        {-2.0, 0.0, OdeStateEvent, true},        {-2.0, 0.0, OdeStateEventRising, true},
        {-2.0, 0.0, OdeStateEventFalling, false}, {1.0, 2.0, OdeStateEvent, false},
        {kNaN, 1.0, OdeStateEvent, false},       {-1.0, 1.0, OdeIntervalEvent, false},
        // A zero where the event was not serviced stands for the side it came from.
        {0.0, 5.0, OdeStateEventRising, true, -1.0}, {0.0, 5.0, OdeStateEvent, false, 1.0},
        {0.0, -5.0, OdeStateEventFalling, true, 1.0}, {0.0, 0.0, OdeStateEvent, true, 1.0},
        // Two values whose product underflows to 0 have the same sign all the same.
        {1e-200, 1e-200, OdeStateEvent, false},  {-1e-200, -1e-300, OdeStateEvent, false},
        {-1e-200, 1e-200, OdeStateEvent, true},
    };
    for (const Case& c : cases) {
        OdeSolver solver;
        OdeEvent* reference = new OdeEvent(0.0, 5, c.type, c.reference, 1, 1, static_cast<bool*>(nullptr));
        reference->zeroSide = c.zeroSide;
        OdeEvent* current = new OdeEvent(0.1, 5, c.type, c.current, 1, 1, static_cast<bool*>(nullptr));
        // Another event without a partner in the current queue is skipped.
        solver.zcReference.AddEvent(new OdeEvent(0.0, 4, OdeStateEvent, -1.0, 1, 1, static_cast<bool*>(nullptr)));
        solver.zcReference.AddEvent(reference);
        solver.zcCurrent.AddEvent(current);
        EXPECT_EQ(solver.CheckForZeroCrossing(reference, current), c.crossing)
            << c.reference << " " << c.current << " " << c.type;
        EXPECT_EQ(solver.CheckForZeroCrossings(), c.crossing);
        EXPECT_EQ(reference->active, c.crossing);
        EXPECT_EQ(current->active, c.crossing);
    }
}

TEST(RootFinding, OneBrentIterationNarrowsTheBracket)
{
    struct Case {
        double a, fa, b, fb, c, fc, minStep, eps;
        bool result;
        bool converged;
        double next;
    };
    const Case cases[] = {
        // Newest point on the root.
        {0.0, 1.0, 1.0, 0.0, 2.0, -1.0, 1e-10, 1e-10, true, true, 1.0},
        // No sign change among the three points.
        {0.0, 1.0, 1.0, 2.0, 2.0, 3.0, 1e-10, 1e-10, false, false, 1.0},
        // Bracket narrower than eps: the later end, past the crossing.
        {0.0, 1.0, 1.0, 1.0, 1.0 + 1e-12, -1.0, 1e-10, 1e-10, true, true, 1.0 + 1e-12},
        // First pass of the solver (b = a): bisection.
        {0.0, 1.0, 0.0, 1.0, 1.0, -1.0, 1e-10, 1e-10, true, false, 0.5},
        // f = 1 - x: inverse quadratic interpolation is exact, but taken only for a step
        // below half the minimum step; otherwise the midpoint of b and c.
        {0.5, 0.5, 0.75, 0.25, 2.0, -1.0, 1.0, 1e-10, true, false, 1.0},
        {0.5, 0.5, 0.75, 0.25, 2.0, -1.0, 1e-10, 1e-10, true, false, 1.375},
        // The newest point moved past the root: the previous point closes the bracket.
        {0.0, 1.0, 0.8, -0.6, 2.0, -3.0, 1e-10, 1e-10, true, false, 0.4},
        // Tiny values of one sign, whose products underflow: no sign change.
        {0.0, 1e-200, 1.0, 1e-200, 2.0, 1e-300, 1e-10, 1e-10, false, false, 1.0},
    };
    for (const Case& k : cases) {
        double a = k.a, fa = k.fa, b = k.b, fb = k.fb, c = k.c, fc = k.fc;
        bool converged = !k.converged;
        EXPECT_EQ(RootFinding::Brent(a, fa, b, fb, c, fc, k.minStep, k.eps, converged), k.result) << k.b;
        EXPECT_EQ(converged, k.converged) << k.b;
        EXPECT_DOUBLE_EQ(b, k.next) << k.b;
    }
}

// y' = -1 from y(t0) = 1.05, crossing function sign * y: the crossing is at t0 + 1.05.
struct CrossingModel {
    static void Section(SolverTestModel& m, uint32_t arg1, uint32_t arg2)
    {
        m.dy[0] = -1.0;
        m.solver.AddEvent(1, type, sign * m.y[0], kInstance, 7, &eventFlag);
        Record(m, arg1, arg2);
    }
    static OdeEventType type;
    static double sign;
};
OdeEventType CrossingModel::type = OdeStateEvent;
double CrossingModel::sign = 1.0;

TEST_F(OdeSolverEvents, StateEventIsLocatedAndDispatchedOnceInEachDirection)
{
    struct Case {
        OdeEventType type;
        double sign;
        bool fires;
    };
    const Case cases[] = {
        {OdeStateEvent, 1.0, true},        {OdeStateEvent, -1.0, true},
        {OdeStateEventFalling, 1.0, true}, {OdeStateEventRising, -1.0, true},
        {OdeStateEventRising, 1.0, false}, {OdeStateEventFalling, -1.0, false},
    };
    for (const Case& c : cases) {
        for (bool onEvent : {true, false}) {
            services.clear();
            CrossingModel::type = c.type;
            CrossingModel::sign = c.sign;
            SolverTestModel m;
            m.section = CrossingModel::Section;
            ASSERT_TRUE(m.Start(AlgorithmEuler, {1.05}, 1.0, 10));
            ASSERT_TRUE(m.solver.stateEventsPresent);
            m.solver.settings.SetCommIntOnEvent(onEvent);

            std::vector<double> ends;
            for (int k = 0; k < 4 && m.t < 2.5; ++k) {
                ASSERT_TRUE(m.solver.Step()) << m.solver.messageBuffer;
                ASSERT_TRUE(m.solver.settings.intervalDone);
                ends.push_back(m.t);
            }
            const std::string what = std::to_string(c.type) + (c.sign > 0 ? " +" : " -") + (onEvent ? " on" : " off");
            const double eps = m.solver.minStepSize;
            if (!c.fires) {
                EXPECT_TRUE(services.empty()) << what;
                ASSERT_EQ(ends.size(), 3u) << what;
                EXPECT_TRUE(m.TakeMessages().empty()) << what;
                continue;
            }
            ASSERT_EQ(services.size(), 1u) << what;
            EXPECT_EQ(services[0].instance, kInstance);
            EXPECT_EQ(services[0].number, 7u);
            EXPECT_TRUE(services[0].flag);
            EXPECT_FALSE(eventFlag);
            // Located past the crossing, within the search resolution.
            EXPECT_GE(services[0].t, 1.05 - 1e-14) << what;
            EXPECT_LE(services[0].t, 1.05 + eps) << what;
            EXPECT_LE(std::fabs(services[0].y), eps) << what;
            EXPECT_EQ(m.solver.integrator->derivArg2, SolverTestModel::kSection);

            // With CommIntOnEvent the event ends an interval of its own; the interval
            // end it fell short of still follows.
            const std::vector<double> expected =
                onEvent ? std::vector<double>{1.0, services[0].t, 2.0, 3.0} : std::vector<double>{1.0, 2.0, 3.0};
            ASSERT_EQ(ends.size(), expected.size()) << what;
            for (size_t k = 0; k < ends.size(); ++k)
                EXPECT_NEAR(ends[k], expected[k], 1e-12) << what << " interval " << k;

            const std::vector<std::string> lines = m.TakeMessages();
            ASSERT_GE(lines.size(), 3u);
            EXPECT_EQ(CountLines(lines, "State event number 7") - 1, CountLines(lines, "Window between "));
            EXPECT_GE(CountLines(lines, "Window between "), 1u);
            EXPECT_EQ(lines[0], "State event number 7");
            EXPECT_EQ(lines[1].rfind("Window between 1.050000 and 1.100000, current value = ", 0), 0u) << lines[1];
            EXPECT_EQ(lines.back(), "State event number 7 serviced at 1.050000.");
        }
    }
}

// Every algorithm marks its evaluation at the start of a step, which gives the search
// its reference values; the crossing is found the same way whatever the step sizes.
TEST_F(OdeSolverEvents, StateEventIsLocatedUnderEveryAlgorithm)
{
    for (int algorithm : {1, 2, 3, 4, 5, 8, 9, 12, 13}) {
        services.clear();
        CrossingModel::type = OdeStateEventFalling;
        CrossingModel::sign = 1.0;
        SolverTestModel m;
        m.section = CrossingModel::Section;
        ASSERT_TRUE(m.Start(static_cast<IntegrationAlgorithm>(algorithm), {1.05}, 1.0, 10)) << algorithm;
        m.solver.settings.SetCommIntOnEvent(false);
        for (int k = 1; k <= 3; ++k) {
            ASSERT_TRUE(m.solver.Step()) << algorithm << " " << m.solver.messageBuffer;
            ASSERT_NEAR(m.t, k, m.Thr(k)) << algorithm;
        }
        ASSERT_EQ(services.size(), 1u) << algorithm;
        EXPECT_GE(services[0].t, 1.05 - 1e-14) << algorithm;
        EXPECT_LE(services[0].t, 1.05 + m.solver.minStepSize) << algorithm;
        EXPECT_NEAR(m.y[0], 1.05 - 3.0, 1e-12) << algorithm;
        EXPECT_FALSE(m.solver.settings.GetStopFlag()) << algorithm;
    }
}

// A model with an algebraic state: y' = -1 from 1.05 and z^3 + z = 8y^3 + 2y, so
// z = 2y, with the state event on z. Only the model's evaluations at a step's start and
// end give the search its values; those of the algebraic iteration, at its iterates and
// at the stages, must not stand in for them, or no crossing is ever seen.
TEST_F(OdeSolverEvents, AStateEventOnAnAlgebraicStateIsLocatedUnderEveryAlgorithm)
{
    for (int algorithm : {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15}) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm));
        services.clear();
        SolverTestModel m;
        m.section = [](SolverTestModel& s, uint32_t arg1, uint32_t arg2) {
            s.dy[0] = -1.0;
            const double y = s.y[0];
            const double z = s.z[0];
            s.residual[0] = z * z * z + z - 8.0 * y * y * y - 2.0 * y;
            s.solver.AddEvent(1, OdeStateEventFalling, z, kInstance, 7, &eventFlag);
            Record(s, arg1, arg2);
        };
        ASSERT_TRUE(m.Start(static_cast<IntegrationAlgorithm>(algorithm), {1.05}, 1.0, 10, 0.0, {}, {0.0}));
        m.solver.integrator->SetMaxRelativeError(1, 1e-12);
        m.solver.integrator->SetMaxAbsoluteError(1, 1e-12);
        m.solver.settings.SetCommIntOnEvent(false);
        for (int k = 1; k <= 2; ++k)
            ASSERT_TRUE(m.solver.Step()) << m.solver.messageBuffer;
        EXPECT_FALSE(m.solver.settings.GetStopFlag());
        ASSERT_EQ(services.size(), 1u);
        // Past the crossing within the search resolution, and z solved there to 1e-12.
        EXPECT_GE(services[0].t, 1.05 - 1e-11);
        EXPECT_LE(services[0].t, 1.05 + m.solver.minStepSize + 1e-11);
        EXPECT_NEAR(m.z[0], 2.0 * m.y[0], 1e-10);
    }
}

// After an event's service the algebraic state has no solution (z^2 + 1 = 0 once u is
// switched on): the run fails saying so, and keeps the algebraic state last solved rather
// than an iterate of the failed solve, for the events due at the start and for those due
// inside an interval.
TEST_F(OdeSolverEvents, AnAlgebraicStateUnsolvedAfterAServiceKeepsItsLastSolvedValue)
{
    for (int algorithm : {3, 5, 2, 9, 12, 14, 15}) {
        for (double eventTime : {0.0, 0.35}) {
            SCOPED_TRACE("algorithm " + std::to_string(algorithm) + " event at " + std::to_string(eventTime));
            static double u;
            u = 0.0;
            SolverTestModel m;
            m.section = [](SolverTestModel& s, uint32_t, uint32_t arg2) {
                if (arg2 == 9)
                    u = 1.0;
                s.dy[0] = -s.y[0];
                s.residual[0] = s.z[0] * s.z[0] - 1.0 + 2.0 * u;
            };
            ASSERT_TRUE(m.Start(static_cast<IntegrationAlgorithm>(algorithm), {1.0}, 0.1, 10, 0.0, {}, {0.5}));
            ASSERT_NEAR(m.z[0], 1.0, 1e-6);
            const double solved = m.z[0];
            m.solver.AddEvent(1, OdeTimeEvent, eventTime, kInstance, 9, nullptr);
            bool ok = m.solver.HandleIndependentVarEvents();
            for (int k = 0; ok && k < 10; ++k)
                ok = m.solver.Step();
            EXPECT_FALSE(ok);
            EXPECT_EQ(u, 1.0);
            EXPECT_TRUE(m.solver.RunFailed());
            EXPECT_NE(m.solver.messageBuffer.find("Algebraic states not solved after an event's service"),
                      std::string::npos);
            EXPECT_NEAR(m.t, eventTime, 1e-12);
            EXPECT_EQ(m.z[0], solved);
        }
    }
}

// Every pass of the search takes one integrator step: a run ended meanwhile (its token
// set, as by a release or a new start, here once the step that crossed has ended, so the
// search's first pass is next) leaves at the next pass, without another step and without
// locating or dispatching anything. It goes back to the last step it accepted before the
// crossing, so the next run finds the crossing again and services it, once, where it is.
TEST_F(OdeSolverEvents, AnEndedSearchGoesBackBeforeTheCrossingAndTheNextRunFindsItAgain)
{
    for (int algorithm : {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15}) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm));
        services.clear();
        CrossingModel::type = OdeStateEventFalling;
        CrossingModel::sign = 1.0;
        SolverTestModel m;
        CancelToken token;
        bool requested = false;
        int evaluationsAfter = 0;  // counted from the request on
        double lastT = 0.0;        // the last step end before the crossing
        double lastY = 0.0;
        m.section = [&](SolverTestModel& s, uint32_t arg1, uint32_t arg2) {
            CrossingModel::Section(s, arg1, arg2);
            const bool stepEnd = s.solver.integrator && s.solver.integrator->evaluationKind == EvaluationKind::StepEnd;
            if (requested) {
                ++evaluationsAfter;
            } else if (stepEnd && s.y[0] < 0.0) {
                token.Request();
                requested = true;
            } else if (stepEnd) {
                lastT = s.t;
                lastY = s.y[0];
            }
        };
        ASSERT_TRUE(m.Start(static_cast<IntegrationAlgorithm>(algorithm), {1.05}, 1.0, 10));
        m.solver.settings.SetCommIntOnEvent(false);
        ASSERT_TRUE(m.solver.Step());
        {
            CancelScope scope(&token);
            EXPECT_THROW(m.solver.Step(), ThreadCancelled);
        }
        ASSERT_TRUE(requested);
        EXPECT_EQ(evaluationsAfter, 0);
        EXPECT_TRUE(services.empty());
        EXPECT_EQ(m.t, lastT);
        EXPECT_EQ(m.y[0], lastY);
        EXPECT_LT(m.t, 1.05);

        // The next run (a continue rebuilds the grid from where the run ended).
        m.solver.regridRequested = true;
        while (m.t < 1.5)
            ASSERT_TRUE(m.solver.Step());
        EXPECT_EQ(services.size(), 1u);
        if (!services.empty()) {
            EXPECT_NEAR(services[0].t, 1.05, 1e-9);
        }
        EXPECT_NEAR(m.y[0], 1.05 - m.t, 1e-9);
    }
}

// A run that ends inside a service (its evaluation throws: a failure, a debugger's stop)
// goes back to the last accepted step before the event and queues the event again as it
// was, flag down: the next run reaches it and services it there, once. The service adds
// 1 to y' = -1; the one that throws has added it too, and that is undone.
TEST_F(OdeSolverEvents, AnEndInsideAServiceGoesBackBeforeTheEventAndTheNextRunServicesIt)
{
    for (bool interval : {false, true}) {
        SCOPED_TRACE(interval ? "interval event, period 0.3" : "time event at 0.55");
        services.clear();
        SolverTestModel m;
        int tries = 0;
        m.section = [&](SolverTestModel& s, uint32_t arg1, uint32_t arg2) {
            s.dy[0] = -1.0;
            Record(s, arg1, arg2);
            if (arg2 != 4)
                return;
            s.y[0] += 1.0;
            if (std::fabs(s.t - (interval ? 0.6 : 0.55)) < 1e-9 && ++tries == 1)
                throw "floating point error";
        };
        ASSERT_TRUE(m.Start(AlgorithmRungeKutta4, {1.0}, 1.0, 10));
        m.solver.settings.SetCommIntOnEvent(false);
        double period = 0.3;
        if (interval) {
            m.solver.AddIntervalEvent(2, kInstance, 4, &period);
            m.solver.HandleIndependentVarEvents();  // the runtime's, at the start
        } else {
            m.solver.AddEvent(0, OdeTimeEvent, 0.55, kInstance, 4, &eventFlag);
        }
        const double before = 0.5;  // the step that reaches the event starts here
        const double jumpsBefore = interval ? 2.0 : 0.0;  // services at 0 and 0.3
        EXPECT_THROW(m.solver.Step(), const char*);
        EXPECT_NEAR(m.t, before, 1e-12);
        EXPECT_NEAR(m.y[0], 1.0 - before + jumpsBefore, 1e-12);
        EXPECT_FALSE(eventFlag);

        m.solver.regridRequested = true;
        ASSERT_TRUE(m.solver.Step()) << m.solver.messageBuffer;  // to 1.5
        std::vector<double> at;
        for (const Service& service : services)
            at.push_back(service.t);
        const std::vector<double> expected =
            interval ? std::vector<double>{0.0, 0.3, 0.6, 0.6, 0.9, 1.2, 1.5} : std::vector<double>{0.55, 0.55};
        ASSERT_EQ(at.size(), expected.size());
        for (size_t i = 0; i < at.size(); ++i)
            EXPECT_NEAR(at[i], expected[i], 1e-12) << i;
        // Every service but the one that threw counts.
        EXPECT_NEAR(m.y[0], 1.0 - m.t + static_cast<double>(expected.size() - 1), 1e-9);
    }
}

// The same at the start, where the runtime services the events due before the first
// interval (keeping the point first, going back to it when a service throws): the start
// point, the event due again, serviced once by the next run.
TEST_F(OdeSolverEvents, AnEndInsideAServiceAtTheStartLeavesTheEventDue)
{
    SolverTestModel m;
    int tries = 0;
    m.section = [&](SolverTestModel& s, uint32_t arg1, uint32_t arg2) {
        s.dy[0] = -1.0;
        Record(s, arg1, arg2);
        if (arg2 != 4)
            return;
        s.y[0] += 1.0;
        if (++tries == 1)
            throw "floating point error";
    };
    ASSERT_TRUE(m.Start(AlgorithmRungeKutta4, {1.0}, 1.0, 10));
    m.solver.settings.SetCommIntOnEvent(false);
    double period = 0.3;
    m.solver.AddIntervalEvent(2, kInstance, 4, &period);
    m.solver.KeepAcceptedPoint();
    try {
        m.solver.HandleIndependentVarEvents();
        ADD_FAILURE() << "the service did not throw";
    } catch (const char*) {
        m.solver.ReturnToAcceptedPoint();
    }
    EXPECT_EQ(m.t, 0.0);
    EXPECT_EQ(m.y[0], 1.0);
    m.solver.KeepAcceptedPoint();
    EXPECT_TRUE(m.solver.HandleIndependentVarEvents());
    ASSERT_TRUE(m.solver.Step());
    ASSERT_EQ(services.size(), 5u);  // 0 (thrown), 0, 0.3, 0.6, 0.9
    EXPECT_EQ(services[1].t, 0.0);
    EXPECT_NEAR(services[2].t, 0.3, 1e-12);
    EXPECT_NEAR(m.y[0], 1.0 - 1.0 + 4.0, 1e-9);
}

TEST_F(OdeSolverEvents, StateEventMessagesNeedWriteEventDescription)
{
    CrossingModel::type = OdeStateEvent;
    CrossingModel::sign = 1.0;
    SolverTestModel m;
    m.section = CrossingModel::Section;
    ASSERT_TRUE(m.Start(AlgorithmRungeKutta4, {1.05}, 1.0, 10));
    m.solver.settings.SetWriteEventDescription(false);
    ASSERT_TRUE(m.solver.Step());
    ASSERT_TRUE(m.solver.Step());
    EXPECT_EQ(services.size(), 1u);
    EXPECT_NEAR(services[0].t, 1.05, m.solver.minStepSize);
    EXPECT_TRUE(m.solver.messageBuffer.empty());
}

TEST_F(OdeSolverEvents, EarlierOfTwoCrossingsInOneStepIsDispatchedFirst)
{
    SolverTestModel m;
    m.section = [](SolverTestModel& s, uint32_t arg1, uint32_t arg2) {
        s.dy[0] = -1.0;
        s.solver.AddEvent(1, OdeStateEvent, s.y[0] - 0.45, kInstance, 11, nullptr);  // at 0.55
        s.solver.AddEvent(2, OdeStateEvent, s.y[0] - 0.47, kInstance, 12, nullptr);  // at 0.53
        Record(s, arg1, arg2);
    };
    ASSERT_TRUE(m.Start(AlgorithmEuler, {1.0}, 1.0, 10));
    m.solver.settings.SetCommIntOnEvent(false);
    ASSERT_TRUE(m.solver.Step());
    EXPECT_NEAR(m.t, 1.0, m.Thr(1.0));
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[0].number, 12u);
    EXPECT_NEAR(services[0].t, 0.53, m.solver.minStepSize);
    EXPECT_EQ(services[1].number, 11u);
    EXPECT_NEAR(services[1].t, 0.55, m.solver.minStepSize);
}

TEST_F(OdeSolverEvents, DelayStateTakesItsPendingValueWhenItsEventIsServiced)
{
    SolverTestModel m;
    std::vector<double> seenInService;
    m.section = [&seenInService](SolverTestModel& s, uint32_t, uint32_t arg2) {
        s.dy[0] = 1.0;
        s.pending[0] = 42.0;
        s.pending[1] = 43.0;
        if (arg2 == 7)
            seenInService.push_back(s.delay[0]);
    };
    ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, 1.0, 10, 0.0, {1.0, 2.0}));
    m.solver.delayEventKey[0] = 7;
    m.solver.delayEventKey[1] = 8;
    m.solver.AddEvent(0, OdeTimeEvent, 0.5, kInstance, 7, nullptr);
    m.solver.settings.SetCommIntOnEvent(true);
    ASSERT_TRUE(m.solver.Step());
    EXPECT_EQ(m.t, 0.5);
    ASSERT_EQ(seenInService.size(), 1u);
    EXPECT_EQ(seenInService[0], 42.0);
    EXPECT_EQ(m.delay[0], 42.0);
    EXPECT_EQ(m.delay[1], 2.0);
}

// Two intervals of the crossing model (y' = -1 from 1.05) under `algorithm`, where
// `hostStop`, called at every evaluation, says when the host stores its stop (straight
// into the flag, from outside) and may change the solver meanwhile. The run must end on
// that stop, not on a failure; returns the count of evaluations at the stop.
int RunToAHostStop(SolverTestModel& m, int algorithm, const std::function<bool(SolverTestModel&)>& hostStop)
{
    CrossingModel::type = OdeStateEvent;
    CrossingModel::sign = 1.0;
    int evaluationsAtStop = -1;
    m.section = [&](SolverTestModel& s, uint32_t arg1, uint32_t arg2) {
        CrossingModel::Section(s, arg1, arg2);
        if (evaluationsAtStop < 0 && hostStop(s)) {
            s.solver.settings.SetStopFlag(true);
            evaluationsAtStop = s.evaluations;
        }
        if (s.evaluations > 100000)
            throw "runaway";
    };
    EXPECT_TRUE(m.Start(static_cast<IntegrationAlgorithm>(algorithm), {1.05}, 1.0, 10));
    m.solver.settings.SetCommIntOnEvent(false);
    EXPECT_TRUE(m.solver.Step());
    EXPECT_NO_THROW(m.solver.Step());
    EXPECT_GE(evaluationsAtStop, 0);
    EXPECT_TRUE(m.solver.settings.GetStopFlag());
    EXPECT_FALSE(m.solver.RunFailed());
    EXPECT_FALSE(m.solver.settings.intervalDone);
    EXPECT_NEAR(m.y[0], 1.05 - m.t, 1e-12);
    return evaluationsAtStop;
}

// A host's stop that lands while a step crosses a state event, or while the search
// locates it, does not leave the run on a point past the crossing with the event never
// serviced: the search goes on, the event is serviced at its time, and the run ends
// there, a bounded number of steps later.
TEST_F(OdeSolverEvents, AHostStopDuringACrossingEndsTheRunAtTheServicedEvent)
{
    enum When { AtTheEndOfTheCrossingStep, AfterTheSearchBackedUp };
    for (int algorithm : {3, 5, 9, 14}) {
        for (When when : {AtTheEndOfTheCrossingStep, AfterTheSearchBackedUp}) {
            SCOPED_TRACE("algorithm " + std::to_string(algorithm) + (when == AtTheEndOfTheCrossingStep
                                                                         ? ", at the end of the crossing step"
                                                                         : ", after the search backed up"));
            services.clear();
            SolverTestModel m;
            double latestEnd = 0.0;
            const int evaluationsAtStop = RunToAHostStop(m, algorithm, [&](SolverTestModel& s) {
                const Integrator* integrator = s.solver.integrator;
                const bool stop = when == AtTheEndOfTheCrossingStep
                                      ? s.y[0] < 0.0 && (integrator->evaluationKind == EvaluationKind::StepEnd)
                                      : s.t < latestEnd && integrator->firstDerivEvalOfStep;
                if (integrator->evaluationKind == EvaluationKind::StepEnd)
                    latestEnd = std::fmax(latestEnd, s.t);
                return stop;
            });
            ASSERT_EQ(services.size(), 1u);
            EXPECT_GE(services[0].t, 1.05 - 1e-14);
            EXPECT_LE(services[0].t, 1.05 + m.solver.minStepSize);
            EXPECT_EQ(m.t, services[0].t);
            // One step per halving of the bracket, from 0.1 down to the minimum step.
            const int passes = static_cast<int>(std::log2(0.1 / m.solver.minStepSize)) + 10;
            EXPECT_LT(m.evaluations - evaluationsAtStop, passes * 20);
        }
    }
}

// The search for the event a stop waits for may be a long one: its steps are as short as
// the integrator takes them (here the largest step falls to 1e-7 as the crossing is
// seen, half a million steps to reach the crossing). A host's stop then still ends it
// within a bounded number of steps, where it stands, as a failure would.
TEST_F(OdeSolverEvents, AHostStopEndsALongSearchInBoundedTime)
{
    for (int algorithm : {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15}) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm));
        services.clear();
        SolverTestModel m;
        double lastT = 0.0;  // the last step end before the crossing
        const int evaluationsAtStop = RunToAHostStop(m, algorithm, [&lastT](SolverTestModel& s) {
            if (s.solver.integrator->evaluationKind != EvaluationKind::StepEnd)
                return false;
            if (s.y[0] >= 0.0) {
                lastT = s.t;
                return false;
            }
            s.solver.maxStepSize = 1e-7;
            return true;
        });
        // Some 200 passes of one step each, of at most a dozen evaluations.
        EXPECT_LT(m.evaluations - evaluationsAtStop, 2500);
        // Given up, the run ends at the last step accepted before the crossing, and the
        // next run finds the crossing again and services it.
        EXPECT_EQ(m.t, lastT);
        EXPECT_LT(m.t, 1.05);
        EXPECT_TRUE(services.empty());
        m.section = CrossingModel::Section;  // the host's stop is done with
        m.solver.settings.SetStopFlag(false);
        m.solver.maxStepSize = 1e9;
        m.solver.regridRequested = true;
        ASSERT_TRUE(m.solver.Step());
        ASSERT_EQ(services.size(), 1u);
        EXPECT_NEAR(services[0].t, 1.05, 1e-9);
    }
}

TEST_F(OdeSolverEvents, SearchThatLosesItsCrossingGoesOnToTheIntervalEnd)
{
    // The crossing function reads -1 from its first evaluation past 1.25 on: a crossing
    // is seen, but once the search backs up no sign change is left.
    for (bool onEvent : {true, false}) {
        services.clear();
        SolverTestModel m;
        bool latched = false;
        m.section = [&latched](SolverTestModel& s, uint32_t arg1, uint32_t arg2) {
            s.dy[0] = 1.0;
            if (s.t > 1.25)
                latched = true;
            s.solver.AddEvent(1, OdeStateEvent, latched ? -1.0 : 1.0, kInstance, 7, nullptr);
            Record(s, arg1, arg2);
        };
        ASSERT_TRUE(m.Start(AlgorithmEuler, {0.0}, 1.0, 10, 1.0));
        m.solver.settings.SetCommIntOnEvent(onEvent);
        ASSERT_TRUE(m.solver.Step());
        EXPECT_TRUE(latched);
        EXPECT_TRUE(services.empty());
        EXPECT_TRUE(m.solver.settings.intervalDone);
        EXPECT_NEAR(m.t, 2.0, m.Thr(2.0)) << onEvent;
        ASSERT_TRUE(m.solver.Step());
        EXPECT_NEAR(m.t, 3.0, m.Thr(3.0)) << onEvent;
    }
}

// A state event first scheduled after the initial section is located like any other:
// the steps from its first record on are checkpointed.
TEST_F(OdeSolverEvents, StateEventsRegisteredOnlyAfterInitialisationAreLocated)
{
    SolverTestModel m;
    m.section = [](SolverTestModel& s, uint32_t arg1, uint32_t arg2) {
        s.dy[0] = -1.0;
        if (s.t > 0.0)
            s.solver.AddEvent(1, OdeStateEvent, s.y[0], kInstance, 7, nullptr);
        Record(s, arg1, arg2);
    };
    ASSERT_TRUE(m.Start(AlgorithmEuler, {0.55}, 1.0, 10));
    EXPECT_FALSE(m.solver.stateEventsPresent);
    EXPECT_TRUE(m.solver.Step());
    EXPECT_FALSE(m.solver.RunFailed());
    ASSERT_EQ(services.size(), 1u);
    EXPECT_NEAR(services[0].t, 0.55, 1e-9);
}

}  // namespace
