#include "engine/integrators/OdepackIntegrator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/OdeSolver.h"
#include "engine/Thread.h"
#include "engine/ThreadCancelled.h"
#include "engine/odepack/PlimOdepack.h"

#include "CapturedOutput.h"
#include "StiffProblems.h"
#include "TextLines.h"
#include "PulseSchedule.h"

namespace {

// One problem per derivative argument 1, so several adapters can integrate at once.
struct Problem {
    double t = 0.0;
    std::vector<double> y, f, ic;
    std::function<void(Problem&)> rhs;
    long evaluations = 0;
};

const uint32_t kSlots = 4;
Problem* g_problems[kSlots] = {};

void Derivative(uint32_t slot, uint32_t)
{
    Problem& p = *g_problems[slot];
    ++p.evaluations;
    p.rhs(p);
}

// Drives an adapter as the solver does: the distance to each interval end is split into
// equal steps no longer than the current step, DLSODES's proposal is adopted when it
// flags one, and every step is followed by one evaluation at the new point.
struct Driver {
    OdepackIntegrator integ;
    Problem p;
    double h;
    long steps = 0;

    Driver(uint32_t slot, std::function<void(Problem&)> rhs, const std::vector<double>& y0, double rtol,
        double atol, int32_t methodFlag, double h0 = 1e-4)
        : h(h0)
    {
        g_problems[slot] = &p;
        p.rhs = std::move(rhs);
        p.y = y0;
        p.f.assign(y0.size(), 0.0);
        p.ic = y0;
        const uint32_t n = static_cast<uint32_t>(y0.size());
        EXPECT_TRUE(integ.Initialize(&p.t, n, p.y.data(), p.f.data(), p.ic.data(), 0, nullptr, nullptr, nullptr,
                                     &Derivative));
        integ.derivArg1 = slot;
        integ.derivArg2 = 500;
        for (uint32_t i = 0; i < n; ++i) {
            integ.SetMaxRelativeError(i, rtol);
            integ.SetMaxAbsoluteError(i, atol);
        }
        integ.settings.SetOdepackMethodFlag(methodFlag);
        integ.initializationInProgress = false;
    }
    ~Driver() { integ.Finalize(); }

    // One solver step towards target; false when the stop flag ended it.
    bool StepTowards(double target)
    {
        const double m = h;
        const double remaining = target - p.t;
        const double parts = std::trunc(remaining / m + 0.999999);
        integ.stepSize = parts >= 1.0 ? remaining / parts : remaining;
        integ.Step();
        h = integ.stepSizeChanged ? integ.stepSize : m;
        integ.evaluationKind = EvaluationKind::StepEnd;
        integ.CalculateDerivatives();
        integ.evaluationKind = EvaluationKind::Section;
        ++steps;
        return !integ.settings.GetStopFlag();
    }

    // Interval ends lie on the grid k * interval, whatever the time now.
    bool RunTo(double tEnd, double interval)
    {
        const long last = std::lround(tEnd / interval);
        for (long k = 1; k <= last; ++k) {
            const double target = k * interval;
            while (target - p.t > 1e-15 * std::max(std::fabs(p.t), interval))
                if (!StepTowards(target))
                    return false;
        }
        return true;
    }
};

void Robertson(Problem& p) { stiff::Robertson(p.t, p.y.data(), p.f.data()); }

void Hires(Problem& p) { stiff::Hires(p.t, p.y.data(), p.f.data()); }

void Oscillator(Problem& p)
{
    p.f[0] = p.y[1];
    p.f[1] = -p.y[0];
}

// Stiff, with the smooth solution cos t that attracts every other one.
void StiffCosine(Problem& p) { p.f[0] = -1000.0 * (p.y[0] - std::cos(p.t)) - std::sin(p.t); }

void Decay(Problem& p) { p.f[0] = -p.y[0]; }

// The pulse schedule (PulseSchedule.h) as a right-hand side.
void Pulses(Problem& p)
{
    const double u = pulses::On(p.t) ? 1.0 : 0.0;
    p.f[0] = u - 0.1 * p.y[0];
    p.f[1] = u;
}

extern "C" void xerrwd_(const char* msg, const int* nmes, const int* nerr, const int* level, const int* ni,
                        const int* i1, const int* i2, const int* nr, const double* r1, const double* r2,
                        size_t msgLength);

void SendMessage(const char* text, int nmes, size_t fieldLength)
{
    const int zero = 0;
    const double none = 0.0;
    xerrwd_(text, &nmes, &zero, &zero, &zero, &zero, &zero, &zero, &none, &none, fieldLength);
}

}  // namespace

TEST(OdepackIntegrator, InstalledLibraryPassesItsSelfCheck)
{
    EXPECT_EQ(plimodepack_check(), nullptr);
}

// Robertson and HIRES with the sparse Jacobian by differences (222 BDF, 212 Adams) and
// the diagonal approximation (213). With a full Newton matrix the global error stays
// within a small multiple of the local tolerance; the diagonal approximation converges
// the corrector poorly on these coupled problems, so it gets a tighter tolerance and is
// only held to agreement in five digits.
struct MethodCase {
    int32_t mf;
    double rtol;
    double relativeError;
};
const MethodCase kStiffMethods[] = {{222, 1e-9, 1e-7}, {212, 1e-9, 1e-7}, {213, 1e-10, 1e-5}};

// Reference at t = 40 from the literature.
TEST(OdepackIntegrator, RobertsonMatchesReference)
{
    const double reference[3] = {0.7158270687193267, 9.185534764557338e-06, 0.2841637457458480};
    for (const MethodCase& c : kStiffMethods) {
        SCOPED_TRACE(c.mf);
        Driver run(0, Robertson, {1.0, 0.0, 0.0}, c.rtol, 1e-16, c.mf);
        bool finished = false;
        EXPECT_EQ(Printed([&] { finished = run.RunTo(40.0, 0.4); }), "");
        ASSERT_TRUE(finished);
        EXPECT_EQ(run.integ.mf, c.mf);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(run.p.y[i], reference[i], c.relativeError * reference[i]) << "element " << i;
        // Linear invariant, kept up to the corrector's convergence.
        EXPECT_NEAR(run.p.y[0] + run.p.y[1] + run.p.y[2], 1.0, c.relativeError);
        EXPECT_NEAR(run.p.t, 40.0, 1e-12);
        EXPECT_EQ(run.integ.messageBuffer, "");
    }
}

// Reference at t = 321.8122 from the literature (test set for stiff initial value problems).
TEST(OdepackIntegrator, HiresMatchesReference)
{
    const double reference[8] = {0.7371312573325668e-3, 0.1442485726316185e-3, 0.5888729740967575e-4,
                                 0.1175651343283149e-2, 0.2386356198831331e-2, 0.6238968252742796e-2,
                                 0.2849998395185769e-2, 0.2850001604814231e-2};
    for (const MethodCase& c : kStiffMethods) {
        SCOPED_TRACE(c.mf);
        Driver run(0, Hires, {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0057}, c.rtol, 1e-16, c.mf);
        bool finished = false;
        EXPECT_EQ(Printed([&] { finished = run.RunTo(321.8122, 321.8122 / 20.0); }), "");
        ASSERT_TRUE(finished);
        EXPECT_NEAR(run.p.t, 321.8122, 1e-12);
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(run.p.y[i], reference[i], c.relativeError * reference[i]) << "element " << i;
        // y7 + y8 is constant.
        EXPECT_NEAR(run.p.y[6] + run.p.y[7], 0.0057, 0.0057 * c.relativeError);
        EXPECT_EQ(run.integ.messageBuffer, "");
    }
}

// Adams with functional iteration (210) and BDF with functional iteration (220) on a
// non-stiff problem: the harmonic oscillator over three periods, and exponential decay
// whose global error shrinks with the tolerance.
TEST(OdepackIntegrator, FunctionalIterationOnNonStiffProblems)
{
    const double pi = std::acos(-1.0);
    for (int32_t mf : {210, 220}) {
        SCOPED_TRACE(mf);
        const double rtol = 1e-9;
        Driver oscillator(0, Oscillator, {1.0, 0.0}, rtol, 1e-12, mf);
        ASSERT_TRUE(oscillator.RunTo(6.0 * pi, 6.0 * pi / 30.0));
        EXPECT_NEAR(oscillator.p.y[0], 1.0, 1000.0 * rtol);
        EXPECT_NEAR(oscillator.p.y[1], 0.0, 1000.0 * rtol);
        EXPECT_EQ(oscillator.integ.messageBuffer, "");

        double previousError = 0.0;
        for (double tol : {1e-5, 1e-8}) {
            Driver decay(1, Decay, {1.0}, tol, 1e-14, mf);
            ASSERT_TRUE(decay.RunTo(5.0, 0.5));
            const double error = std::fabs(decay.p.y[0] - std::exp(-5.0));
            EXPECT_LT(error, 100.0 * tol * std::exp(-5.0)) << tol;
            if (previousError > 0.0) {
                EXPECT_LT(error, previousError / 10.0);
            }
            previousError = error;
        }
    }
}

// The method flag is read once, at the first step: the flags that need a Jacobian routine
// or a given structure fall back to 222 with the message; a later change waits for the
// next adapter.
TEST(OdepackIntegrator, MethodFlagFromTheSetting)
{
    const std::string invalid = "Error: Invalid value of OMFITG supplied to ODEPACK.  Using default value of 222.\n";
    const struct {
        int32_t requested;
        int32_t used;
        bool message;
    } cases[] = {{210, 210, false}, {212, 212, false}, {213, 213, false}, {220, 220, false}, {222, 222, false},
                 {223, 223, false}, {221, 222, true},  {121, 222, true},  {0, 222, true},     {-222, 222, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        Driver run(0, Decay, {1.0}, 1e-6, 1e-10, c.requested);
        ASSERT_TRUE(run.StepTowards(0.1));
        EXPECT_EQ(run.integ.mf, c.used);
        EXPECT_EQ(run.integ.messageBuffer, c.message ? invalid : "");
        run.integ.messageBuffer.clear();
        run.integ.settings.SetOdepackMethodFlag(c.used == 222 ? 210 : 222);
        ASSERT_TRUE(run.RunTo(1.0, 0.1));
        EXPECT_EQ(run.integ.mf, c.used);
        EXPECT_EQ(run.integ.messageBuffer, "");
        EXPECT_NEAR(run.p.y[0], std::exp(-1.0), 1e-4);
    }
}

// A host write between steps restarts DLSODES from the written value; without the restart
// its history would carry on from the old one.
TEST(OdepackIntegrator, OutsideStateChangeRestarts)
{
    Driver run(0, Decay, {1.0}, 1e-10, 1e-14, 222);
    ASSERT_TRUE(run.RunTo(1.0, 0.5));
    EXPECT_EQ(run.integ.istate, 2);
    run.p.y[0] = 2.0;
    ASSERT_TRUE(run.RunTo(2.0, 0.5));
    EXPECT_NEAR(run.p.y[0], 2.0 * std::exp(-1.0), 1e-7);

    // So does a host write of the time alone: DLSODES would otherwise answer for the
    // time its history has reached.
    const double y2 = run.p.y[0];
    run.p.t = 1.0;
    ASSERT_TRUE(run.RunTo(1.5, 0.5));
    EXPECT_NEAR(run.p.y[0], y2 * std::exp(-0.5), 1e-7);
    EXPECT_EQ(run.integ.messageBuffer, "");

    // The solver's request (a restored checkpoint, a state event) restarts too: the same
    // values and time again give the same result.
    run.p.t = 1.0;
    run.p.y[0] = 2.0;
    run.integ.restartRequested = true;
    run.h = 1e-4;
    ASSERT_TRUE(run.RunTo(2.0, 0.5));
    EXPECT_FALSE(run.integ.restartRequested);
    EXPECT_NEAR(run.p.y[0], 2.0 * std::exp(-1.0), 1e-7);
}

// Too many steps in one solver step: our line, and nothing on standard output or error;
// the stop flag is set and the time is where DLSODES stopped, the time of the states it
// returned. A continued run starts DLSODES afresh and integrates again.
TEST(OdepackIntegrator, StepLimitFailureAndContinue)
{
    Driver run(0, StiffCosine, {1.0}, 1e-8, 1e-10, 210);
    run.integ.stepSize = 10.0;  // Adams needs thousands of steps for this
    EXPECT_EQ(Printed([&] { run.integ.Step(); }), "");
    EXPECT_TRUE(run.integ.settings.GetStopFlag());
    EXPECT_EQ(run.integ.istate, -1);
    EXPECT_GT(run.p.t, 0.0);
    EXPECT_LT(run.p.t, 10.0);
    EXPECT_NEAR(run.p.y[0], std::cos(run.p.t), 1e-6);  // the smooth solution, at its time
    EXPECT_FALSE(run.integ.stepSizeChanged);
    EXPECT_EQ(run.integ.stepSize, 10.0);
    const std::vector<std::string> lines = Lines(run.integ.messageBuffer);
    // DLSODES takes one step a call: the bound of 500 is the adapter's, and says so once.
    ASSERT_EQ(lines.size(), 1u) << run.integ.messageBuffer;
    EXPECT_EQ(lines.back(), "ERROR: Exceeded max allowed number of integration steps in DLSODES.");

    // Continue: the host clears the stop flag and the run goes on from where it stands.
    run.integ.settings.SetStopFlag(false);
    run.integ.messageBuffer.clear();
    run.h = 0.1;
    ASSERT_TRUE(run.RunTo(12.0, 1.0));
    EXPECT_EQ(run.integ.messageBuffer, "");
    EXPECT_EQ(run.integ.istate, 2);
    EXPECT_NEAR(run.p.y[0], std::cos(12.0), 1e-6);
}

// A solver step a little longer than DLSODES's own: its step and a sliver were what it took,
// and the sliver became its proposal, the solver's next step. The rest is taken in two
// equal steps instead, each over half of its own.
TEST(OdepackIntegrator, AStepALittleLongerThanItsOwnLeavesNoSliver)
{
    for (double over : {1.0 + 1e-12, 1.001, 1.1, 1.4}) {
        SCOPED_TRACE(over);
        Driver run(0, Decay, {1.0}, 1e-8, 1e-8, 222);
        ASSERT_TRUE(run.RunTo(1.0, 0.5));
        const double own = run.h;
        const double start = run.p.t;
        run.integ.stepSize = over * own;
        run.integ.Step();
        ASSERT_FALSE(run.integ.settings.GetStopFlag()) << run.integ.messageBuffer;
        EXPECT_EQ(run.p.t, start + over * own);
        EXPECT_NEAR(run.p.y[0], std::exp(-run.p.t), 1e-7);
        const double next = run.integ.stepSizeChanged ? run.integ.stepSize : over * own;
        EXPECT_GE(next, 0.5 * own);
    }
}

// A host tolerance DLSODES refuses: each call fails with ODEPACK's line and ours, and
// neither the time nor the states move. Every later call starts DLSODES afresh, so it is
// judged on its own input (no "run aborted" after repeated refusals) and integrates
// again once the host mended the tolerance.
TEST(OdepackIntegrator, RefusedInputAndRecovery)
{
    Driver run(0, Decay, {1.0}, 1e-8, 1e-12, 222);
    ASSERT_TRUE(run.RunTo(0.5, 0.5));
    run.integ.SetMaxAbsoluteError(0, -1.0);
    // Continuing, DLSODES finds a weight <= 0 at the point it had reached.
    EXPECT_EQ(Printed([&] { run.StepTowards(1.0); }), "");
    EXPECT_TRUE(run.integ.settings.GetStopFlag());
    EXPECT_EQ(run.integ.istate, -6);
    EXPECT_EQ(Lines(run.integ.messageBuffer).back(),
              "ERROR: Pure relative error control was requested on a variable which now has a value of zero.");
    const double stopped = run.p.t;
    EXPECT_GE(stopped, 0.5);
    EXPECT_LT(stopped, 1.0);
    EXPECT_NEAR(run.p.y[0], std::exp(-stopped), 1e-7);
    for (int again = 0; again < 7; ++again) {
        SCOPED_TRACE(again);
        run.integ.settings.SetStopFlag(false);
        run.integ.messageBuffer.clear();
        run.integ.stepSize = 0.5;
        EXPECT_EQ(Printed([&] { run.integ.Step(); }), "");
        EXPECT_TRUE(run.integ.settings.GetStopFlag());
        EXPECT_EQ(run.integ.istate, -3);
        const std::vector<std::string> lines = Lines(run.integ.messageBuffer);
        ASSERT_EQ(lines.size(), 2u) << run.integ.messageBuffer;
        EXPECT_NE(lines[0].find("ATOL"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1], "ERROR: Illegal input to DLSODES detected.");
        EXPECT_EQ(run.p.t, stopped);
        EXPECT_NEAR(run.p.y[0], std::exp(-stopped), 1e-7);
    }
    run.integ.SetMaxAbsoluteError(0, 1e-12);
    run.integ.settings.SetStopFlag(false);
    run.integ.messageBuffer.clear();
    ASSERT_TRUE(run.RunTo(1.5, 0.5));
    EXPECT_EQ(run.integ.messageBuffer, "");
    EXPECT_NEAR(run.p.y[0], std::exp(-1.5), 1e-7);
}

// The message routine passes exactly NMES characters as one line, never more than the
// field holds; with no call in progress it drops the message.
TEST(OdepackIntegrator, MessagesCarryExactlyTheirLength)
{
    const std::string field = "DLSODES-  Thirty characters..                               ";
    ASSERT_EQ(field.size(), 60u);
    Driver run(0, Decay, {1.0}, 1e-6, 1e-10, 222);
    int calls = 0;
    run.p.rhs = [&](Problem& p) {
        // The first evaluation of a step is the step start's, outside DLSODES.
        if (++calls == 2) {
            SendMessage(field.data(), 30, 60);
            SendMessage(field.data(), 500, 60);
            SendMessage(field.data(), -4, 60);
        }
        Decay(p);
    };
    ASSERT_TRUE(run.StepTowards(0.1));
    EXPECT_EQ(run.integ.messageBuffer, field.substr(0, 30) + "\n" + field + "\n" + "\n");

    run.integ.messageBuffer.clear();
    EXPECT_EQ(Printed([&] { SendMessage(field.data(), 30, 60); }), "");
    EXPECT_EQ(run.integ.messageBuffer, "");
}

// DLSODES never integrates past the end of the solver's step (ITASK 4 with TCRIT = TOUT),
// and the model sees the step's end as a time just below it, where the inputs are still
// those of the step; where an input switches on a step start, DLSODES starts afresh
// there. So a schedule of pulses with pauses longer than DLSODES's own steps would be is
// absorbed in full, also at a tight tolerance. With ITASK 1 it chose its steps beyond TOUT
// (longer than a pause) and stepped over whole pulses: 44 % of the dose lost at 1e-4,
// 19 % at 1e-6; with ITASK 4 alone its error test failed ten times in a row at 1e-10 on
// the step after a switch.
TEST(OdepackIntegrator, NeverIntegratesPastTheEndOfTheStep)
{
    for (double tol : {1e-4, 1e-6, 1e-10}) {
        SCOPED_TRACE(tol);
        Driver run(0, Pulses, {0.0, 0.0}, tol, tol, 222);
        double tout = 0.0;
        double latest = -1.0;  // the latest time the model saw inside a Step, less TOUT
        double reached = -1.0;  // the latest time DLSODES reached (TCUR, RWORK(13)), less TOUT
        bool inStep = false;
        run.p.rhs = [&](Problem& p) {
            if (inStep)
                latest = std::max(latest, p.t - tout);
            Pulses(p);
        };
        // The solver's steps: whole intervals of 0.1, cut to DLSODES's proposal.
        for (int k = 1; k <= 480; ++k) {
            const double target = 0.1 * k;
            while (target - run.p.t > 1e-15 * target) {
                const double remaining = target - run.p.t;
                const double parts = std::trunc(remaining / run.h + 0.999999);
                run.integ.stepSize = parts >= 1.0 ? remaining / parts : remaining;
                tout = run.p.t + run.integ.stepSize;
                inStep = true;
                run.integ.Step();
                inStep = false;
                reached = std::max(reached, run.integ.rwork[12] - tout);
                ASSERT_FALSE(run.integ.settings.GetStopFlag()) << run.integ.messageBuffer;
                if (run.integ.stepSizeChanged)
                    run.h = run.integ.stepSize;
                run.integ.CalculateDerivatives();
            }
        }
        EXPECT_LE(reached, 0.0);  // DLSODES never passes TOUT
        EXPECT_LT(latest, 0.0);   // the model never sees TOUT or beyond inside a Step
        // Every switch (at 3k and 3k + 0.5 h) lies on a step boundary.
        EXPECT_GE(run.integ.switchRestarts, 10);
        EXPECT_NEAR(run.p.t, 48.0, 1e-12);
        // 16 pulses of 0.5.
        EXPECT_NEAR(run.p.y[1], 8.0, 1e-12 + 100.0 * tol * 8.0);
        EXPECT_NEAR(run.p.y[0], pulses::Exact(48.0), 100.0 * tol * 10.0);
        EXPECT_EQ(run.integ.messageBuffer, "");
    }
}

// Step ends summed step by step land a rounding error beside the time they aim at. Where
// that time is a switch of an input, the switch lies an ulp or a few inside a step, next to
// its end or its start: no step of DLSODES's own can reach it, and at 1e-12 its error test
// failed ten times in a row there. A switch that close to a boundary belongs to the step
// after it: every pulse is absorbed in full.
TEST(OdepackIntegrator, SwitchesAFewUlpsBesideAStepBoundary)
{
    for (double tol : {1e-10, 1e-12, 1e-13}) {
        SCOPED_TRACE(tol);
        Driver run(0, Pulses, {0.0, 0.0}, tol, tol, 222);
        // Interval ends on every switch, each moved by a few ulps.
        for (int k = 1; k <= 96; ++k) {
            const double target = pulses::SwitchBeside(k);
            while (target - run.p.t > 0.0)
                ASSERT_TRUE(run.StepTowards(target)) << run.integ.messageBuffer;
        }
        // 16 pulses of 0.5, each edge moved by a few ulps at most.
        EXPECT_NEAR(run.p.y[1], 8.0, 100.0 * tol * 8.0);
        EXPECT_NEAR(run.p.y[0], pulses::Exact(48.0), 100.0 * tol * 10.0);
        EXPECT_EQ(run.integ.messageBuffer, "");
    }
}

// The stop flag across a call: DLSODES evaluates the model within the step only; a stop
// set before the call, or during it (as a host's is; in a run the model raises none inside
// a step, EvaluationKind::InsideStep), stays; a failed call sets it.
TEST(OdepackIntegrator, StopFlagAcrossTheCall)
{
    Driver run(0, Decay, {1.0}, 1e-8, 1e-12, 222);
    ASSERT_TRUE(run.RunTo(1.0, 1.0));
    // Steps far shorter than DLSODES's own: it still ends each of them on TOUT.
    double tout = 0.0;
    bool lookedBeyond = false;
    run.p.rhs = [&](Problem& p) {
        if (p.t > tout) {
            lookedBeyond = true;
            run.integ.settings.SetStopFlag(true);
        }
        Decay(p);
    };
    for (int k = 0; k < 200; ++k) {
        tout = run.p.t + 1e-3;
        run.integ.stepSize = 1e-3;
        run.integ.Step();
        EXPECT_FALSE(run.integ.settings.GetStopFlag()) << k;
        EXPECT_EQ(run.p.t, tout);
    }
    EXPECT_FALSE(lookedBeyond);
    EXPECT_FALSE(run.integ.runFailed);

    // Set before the call.
    run.p.rhs = Decay;
    run.integ.settings.SetStopFlag(true);
    run.integ.stepSize = 0.05;
    run.integ.Step();
    EXPECT_TRUE(run.integ.settings.GetStopFlag());
    run.integ.settings.SetStopFlag(false);

    // Set during the call, within the step.
    int calls = 0;
    const double start = run.p.t;
    run.p.rhs = [&](Problem& p) {
        if (++calls == 3) {
            EXPECT_LE(p.t, start + 1.0);
            run.integ.settings.SetStopFlag(true);
        }
        Decay(p);
    };
    run.integ.stepSize = 1.0;
    run.integ.Step();
    EXPECT_GT(calls, 3);
    EXPECT_TRUE(run.integ.settings.GetStopFlag());
    EXPECT_EQ(run.p.t, start + 1.0);
}

// A derivative evaluation that fails inside DLSODES ends the step with its text; the
// process-wide lock is free again, and the adapter starts afresh on the next step.
TEST(OdepackIntegrator, FailingEvaluationPassesThroughTheCall)
{
    Driver run(0, Decay, {1.0}, 1e-8, 1e-12, 222);
    ASSERT_TRUE(run.RunTo(1.0, 0.5));
    int calls = 0;
    volatile double zero = 0.0;
    run.p.rhs = [&](Problem& p) {
        if (++calls == 5)
            p.f[0] = 1.0 / zero;  // the guard turns this into "floating point error"
        else
            Decay(p);
    };
    run.integ.stepSize = 0.5;
    try {
        run.integ.Step();
        ADD_FAILURE() << "no exception";
    } catch (const char* text) {
        EXPECT_STREQ(text, "floating point error");
    }
    EXPECT_EQ(run.integ.istate, 1);

    Driver other(1, Decay, {1.0}, 1e-8, 1e-12, 222);
    ASSERT_TRUE(other.RunTo(1.0, 0.5));
    EXPECT_NEAR(other.p.y[0], std::exp(-1.0), 1e-7);

    run.p.rhs = Decay;
    run.p.t = 1.0;
    run.p.y[0] = std::exp(-1.0);
    run.h = 1e-4;
    ASSERT_TRUE(run.RunTo(2.0, 0.5));
    EXPECT_NEAR(run.p.y[0], std::exp(-2.0), 1e-7);
}

namespace {

// The two problems the side-by-side tests integrate: Robertson to 4 in intervals of 0.4
// with method flag 222, HIRES to 20 in intervals of 2 with 212, each alone first.
const std::vector<double> kHires0 = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0057};
void IntegrateEachAlone(std::vector<double>* robertson, std::vector<double>* hires)
{
    Driver a(0, Robertson, {1.0, 0.0, 0.0}, 1e-7, 1e-12, 222);
    ASSERT_TRUE(a.RunTo(4.0, 0.4));
    *robertson = a.p.y;
    Driver b(1, Hires, kHires0, 1e-7, 1e-12, 212);
    ASSERT_TRUE(b.RunTo(20.0, 2.0));
    *hires = b.p.y;
}

}  // namespace

// Two problems integrated step by step in turn, on one thread and on two at the same
// time, each end exactly where it ends alone: each adapter continues its own problem in
// ODEPACK's COMMON blocks.
TEST(OdepackIntegrator, AdaptersDoNotShareTheirProblems)
{
    std::vector<double> robertsonAlone, hiresAlone;
    ASSERT_NO_FATAL_FAILURE(IntegrateEachAlone(&robertsonAlone, &hiresAlone));
    {
        Driver a(0, Robertson, {1.0, 0.0, 0.0}, 1e-7, 1e-12, 222);
        Driver b(1, Hires, kHires0, 1e-7, 1e-12, 212);
        for (int k = 1; k <= 10; ++k) {
            ASSERT_TRUE(a.RunTo(0.4 * k, 0.4));
            ASSERT_TRUE(b.RunTo(2.0 * k, 2.0));
        }
        EXPECT_EQ(a.p.y, robertsonAlone);
        EXPECT_EQ(b.p.y, hiresAlone);
    }
    for (int repeat = 0; repeat < 3; ++repeat) {
        Driver a(0, Robertson, {1.0, 0.0, 0.0}, 1e-7, 1e-12, 222);
        Driver b(1, Hires, kHires0, 1e-7, 1e-12, 212);
        bool aDone = false, bDone = false;
        std::thread first([&] { aDone = a.RunTo(4.0, 0.4); });
        std::thread second([&] { bDone = b.RunTo(20.0, 2.0); });
        first.join();
        second.join();
        ASSERT_TRUE(aDone && bDone);
        EXPECT_EQ(a.p.y, robertsonAlone);
        EXPECT_EQ(b.p.y, hiresAlone);
    }
}

// A DLSODES call asked for from inside a running one (a host callback reached from the
// model, say) is refused with a message instead of waiting for itself forever.
TEST(OdepackIntegrator, CallFromInsideARunningCallIsRefused)
{
    Driver outer(0, Decay, {1.0}, 1e-8, 1e-12, 222);
    Driver inner(1, Decay, {1.0}, 1e-8, 1e-12, 222);
    int calls = 0;
    outer.p.rhs = [&](Problem& p) {
        if (++calls == 2) {
            inner.integ.stepSize = 0.1;
            inner.integ.Step();
        }
        Decay(p);
    };
    ASSERT_TRUE(outer.RunTo(1.0, 0.5));
    EXPECT_NEAR(outer.p.y[0], std::exp(-1.0), 1e-7);
    EXPECT_TRUE(inner.integ.settings.GetStopFlag());
    EXPECT_EQ(inner.integ.messageBuffer,
              "ERROR: DLSODES cannot be used: a call of it is already running.\n");
    EXPECT_EQ(inner.p.t, 0.0);

    inner.integ.settings.SetStopFlag(false);
    inner.integ.messageBuffer.clear();
    ASSERT_TRUE(inner.RunTo(1.0, 0.5));
    EXPECT_NEAR(inner.p.y[0], std::exp(-1.0), 1e-7);
}

// The process-wide lock is held only while a thread computes inside a call. Code that a
// call reaches and that leaves it for the host (a callback, a pause) lets it go around
// itself: another problem integrates meanwhile, on another thread or on this one, and the
// call goes on from where it was, each problem ending exactly where it ends alone.
TEST(OdepackIntegrator, ACallLetsTheLockGoAroundCodeThatLeavesIt)
{
    std::vector<double> robertsonAlone, hiresAlone;
    ASSERT_NO_FATAL_FAILURE(IntegrateEachAlone(&robertsonAlone, &hiresAlone));
    for (bool sameThread : {false, true}) {
        SCOPED_TRACE(sameThread);
        Driver a(0, Robertson, {1.0, 0.0, 0.0}, 1e-7, 1e-12, 222);
        Driver b(1, Hires, kHires0, 1e-7, 1e-12, 212);
        bool bDone = false;
        int released = 0, calls = 0;
        a.p.rhs = [&](Problem& p) {
            // Inside every fifth call: the other problem runs a while, outside the lock.
            if (++calls % 5 == 0 && !bDone) {
                ASSERT_EQ(plimodepack_release(), 1);
                ++released;
                const double until = std::min(20.0, b.p.t + 4.0);
                if (sameThread) {
                    bDone = !b.RunTo(until, 2.0) || until >= 20.0;
                } else {
                    std::thread other([&] { bDone = !b.RunTo(until, 2.0) || until >= 20.0; });
                    other.join();
                }
                plimodepack_reacquire();
            }
            Robertson(p);
        };
        ASSERT_TRUE(a.RunTo(4.0, 0.4));
        ASSERT_TRUE(b.RunTo(20.0, 2.0));
        EXPECT_GE(released, 5);
        EXPECT_EQ(a.p.y, robertsonAlone);
        EXPECT_EQ(b.p.y, hiresAlone);
        // Outside a call there is nothing to let go.
        EXPECT_EQ(plimodepack_release(), 0);
    }
}

// While a call has let the lock go, its problem stays its own: a call with the same save
// area from another thread (another run of the same integrator) is refused, not run on
// the half-done problem, and the first call then goes on to its end.
TEST(OdepackIntegrator, ACallLetsTheLockGoButKeepsItsProblem)
{
    Driver a(0, Decay, {1.0}, 1e-8, 1e-12, 222);
    ASSERT_TRUE(a.RunTo(0.5, 0.5));  // the save area exists from the first call on
    int refused = -1;
    a.p.rhs = [&](Problem& p) {
        // Once, inside the call (outside one there is nothing to let go).
        if (refused == -1 && plimodepack_release() == 1) {
            std::thread other([&] {
                int neq = 1, itol = 1, itask = 1, istate = 2, iopt = 0, lrw = 0, liw = 0, mf = 222;
                double y = 0.0, t = 0.0, tout = 1.0, rtol = 1e-6, atol = 1e-6;
                refused = plimodepack_dlsodes(a.integ.commonBlocks, nullptr, nullptr, nullptr, &neq, &y, &t, &tout,
                                              &itol, &rtol, &atol, &itask, &istate, &iopt, nullptr, &lrw, nullptr,
                                              &liw, &mf);
            });
            other.join();
            plimodepack_reacquire();
        }
        Decay(p);
    };
    ASSERT_TRUE(a.RunTo(1.0, 0.5));
    EXPECT_EQ(refused, PLIMODEPACK_NESTED);
    EXPECT_NEAR(a.p.y[0], std::exp(-1.0), 1e-7);
}

// A run whose call waits for the lock leaves as soon as it is ended, also while another
// thread holds the lock for as long as it computes: nothing of its step is taken.
TEST(OdepackIntegrator, AWaitForTheLockEndsWithTheRunThatWaits)
{
    Driver holder(0, Decay, {1.0}, 1e-8, 1e-12, 222);
    Driver waiter(1, Decay, {1.0}, 1e-8, 1e-12, 222);
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, letGo = false;
    int evaluations = 0;
    holder.p.rhs = [&](Problem& p) {
        std::unique_lock<std::mutex> lock(mutex);
        // The first evaluation of a step is the adapter's own, before its call.
        if (++evaluations == 2) {
            inside = true;
            changed.notify_all();
            changed.wait(lock, [&] { return letGo; });  // computing, as far as the lock knows
        }
        Decay(p);
    };
    std::thread holding([&] { holder.StepTowards(0.5); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return inside; }));
    }
    CancelToken token;
    std::atomic<bool> left{false};
    std::thread waiting([&] {
        CancelScope scope(&token);
        try {
            waiter.StepTowards(0.5);
        } catch (const ThreadCancelled&) {
            left = true;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    token.Request();
    for (int k = 0; k < 3000 && !left; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(left.load());  // while the holder still computes
    {
        std::lock_guard<std::mutex> lock(mutex);
        letGo = true;
    }
    changed.notify_all();
    holding.join();
    waiting.join();
    EXPECT_EQ(waiter.p.t, 0.0);
    EXPECT_EQ(waiter.p.y[0], 1.0);
    EXPECT_GT(holder.p.t, 0.0);
}

// Without states there is nothing for DLSODES to integrate: the time advances alone.
TEST(OdepackIntegrator, NoStatesAdvancesOnlyTheTime)
{
    Driver run(0, [](Problem&) {}, {}, 1e-8, 1e-12, 222);
    ASSERT_TRUE(run.RunTo(1.0, 0.25));
    EXPECT_EQ(run.p.t, 1.0);
    EXPECT_EQ(run.integ.messageBuffer, "");
}

// Through the solver: algorithm 14 integrates, one DLSODES call per step, and the solver
// takes DLSODES's next step as its own.
TEST(OdepackIntegrator, SolverRunsAlgorithm14)
{
    OdeSolver solver;
    Problem p;
    g_problems[2] = &p;
    p.rhs = Decay;
    p.y = {0.0};
    p.f = {0.0};
    p.ic = {1.0};
    ASSERT_TRUE(solver.Initialize(static_cast<IntegrationAlgorithm>(14), &p.t, 1, p.y.data(), p.f.data(),
                                  p.ic.data(), 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                  &Derivative));
    ASSERT_NE(solver.integrator, nullptr);
    EXPECT_EQ(solver.integrator->algorithmId, 14);
    solver.SetDerivFuncArg1(2);
    solver.commInterval = 0.5;
    solver.maxStepSize = 1e9;
    solver.SetInitializationInProgress(false);
    solver.integrator->SetMaxRelativeError(0, 1e-9);
    solver.integrator->SetMaxAbsoluteError(0, 1e-14);
    for (int k = 1; k <= 10; ++k) {
        ASSERT_TRUE(solver.Step());
        EXPECT_NEAR(p.t, 0.5 * k, 1e-14);
    }
    EXPECT_NEAR(p.y[0], std::exp(-5.0), 1e-9);
    EXPECT_GT(solver.stepSize, 0.01);
    EXPECT_EQ(solver.integrator->messageBuffer, "");
}
