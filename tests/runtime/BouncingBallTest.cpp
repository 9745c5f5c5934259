// The bouncing-ball model (tests/eventmodel) under every algorithm, with the model's stop
// just past an impact: the step that reaches the stop time crosses the floor on its way.
// A run must cut that step back to the impact and bounce there before it takes the stop,
// and end at an accepted step at or past the stop time on the exact solution.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "HostLibrary.h"
#include "Watchdog.h"

namespace {

const double kG = 9.81;   // the model's g
const double kE = 0.8;    // its restitution e
const double kH0 = 10.0;  // dropped from rest at this height

// Height, velocity and bounces so far of the exact solution at t.
struct Ball {
  double h;
  double v;
  int bounces;
};

Ball Exact(double t) {
  double impact = std::sqrt(2.0 * kH0 / kG);
  if (t < impact) return {kH0 - 0.5 * kG * t * t, -kG * t, 0};
  double up = kE * kG * impact;  // speed just after the bounce
  for (int n = 1;; ++n) {
    const double flight = 2.0 * up / kG;
    if (t < impact + flight) {
      const double d = t - impact;
      return {up * d - 0.5 * kG * d * d, up - kG * d, n};
    }
    impact += flight;
    up *= kE;
  }
}

struct Seen {
  int endState = -1;
  int stopTexts = 0;
  bool accumulate = false;  // a message said that state events accumulate
  bool failed = false;      // the run passed through the error state
};
Seen* seen = nullptr;

void OnState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState to) {
  seen->endState = to;
  if (to == PlimExecError) seen->failed = true;
}
void OnStatus(uint32_t, uint32_t, const char* text) {
  if (std::string(text) == "stop") ++seen->stopTexts;
  if (std::string(text).find("State events accumulate at t = ") != std::string::npos) seen->accumulate = true;
}

class BouncingBall : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = &rec;
    PLIM(lib, PlimInitialize)();
    instance = PLIM(lib, PlimCreate)();
    ASSERT_EQ(instance, 1u);
    PLIM(lib, PlimAddExecutionStateChangeCallbackFunction)(instance, 0, OnState);
    PLIM(lib, PlimAddStatusCallback)(instance, 0, OnStatus);
  }
  void TearDown() override { seen = nullptr; }

  uint32_t Index(const char* name) { return PLIM(lib, PlimGetSymbolIndex)(name); }
  double Get(const char* name) { return PLIM(lib, PlimGetDouble)(instance, Index(name)); }
  void Set(const char* name, double v) { PLIM(lib, PlimSetDouble)(instance, Index(name), v); }

  Seen rec;
  HostLibrary lib{PLIM_EVENTMODEL_PATH};
  uint32_t instance = 0;
};

TEST_F(BouncingBall, AStopJustPastAnImpactIsTakenAfterTheBounce) {
  const double firstImpact = std::sqrt(2.0 * kH0 / kG);    // 1.4278
  const double secondImpact = firstImpact * (1.0 + 2.0 * kE);  // 3.7124
  // Just past an impact, inside the step that crosses it (fixed steps of 0.01, and the
  // issue's 1.45 inside the interval from 1.4 to 1.5), and just past the second impact.
  const double stopTimes[] = {firstImpact + 1e-3, 1.45, secondImpact + 0.01};
  for (double stoptime : stopTimes) {
    for (bool endsIntervalOnEvent : {true, false}) {
      for (int32_t algorithm : {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15}) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm) + ", stoptime " + std::to_string(stoptime) +
                     (endsIntervalOnEvent ? ", intervals end on events" : ""));
        rec = Seen();
        Set("h0", kH0);
        Set("v0", 0.0);
        Set("stoptime", stoptime);
        PLIM(lib, PlimSetLong)(instance, Index("ialg"), algorithm);
        PLIM(lib, PlimSetBool)(instance, Index("cieitg"), endsIntervalOnEvent);
        for (const char* state : {"h", "v"}) {
          PLIM(lib, PlimSetRelativeError)(instance, Index(state), 1e-9);
          PLIM(lib, PlimSetAbsoluteError)(instance, Index(state), 1e-9);
        }
        PLIM(lib, PlimStartBlocking)(instance);

        EXPECT_EQ(rec.endState, PlimExecFinished);
        EXPECT_EQ(rec.stopTexts, 1);
        const double t = Get("t");
        const double h = Get("h");
        // At the first step end at or past the stop time: no step is longer than the
        // interval of 0.1.
        EXPECT_GE(t, stoptime);
        EXPECT_LE(t, stoptime + 0.1);
        // Never left below the floor: every impact before the end is serviced, located to
        // the minimum step of 1e-9 at a speed below 15.
        EXPECT_GE(h, -1e-7);
        // Euler's own solution is a first-order one, which meets the floor later than
        // the exact one; the others hold the exact solution.
        if (algorithm == 3) continue;
        const Ball exact = Exact(t);
        EXPECT_EQ(Get("bounces"), exact.bounces);
        // Second-order Runge-Kutta and Runge-Kutta 4 integrate the parabola exactly and
        // the variable-step methods to 1e-9 per step; Adams-Bashforth 2 restarts after
        // each bounce with a first-order step of 0.01, an error of g 0.01^2 / 2 each.
        const double tolerance = algorithm == 13 ? 5e-3 : 1e-6;
        EXPECT_NEAR(h, exact.h, tolerance);
        EXPECT_NEAR(Get("v"), exact.v, tolerance);
      }
    }
  }
}

// After a bounce the ball sits on the floor, just below it by the search's resolution,
// and a method that integrates the parabola exactly takes the next flight in one step.
// Every impact before the end must still be serviced: a ball with e = 1 bounces from
// the same height for ever, and one with e < 1 comes to rest after infinitely many
// bounces in finite time, where the run must fail saying so, never fall through.
TEST_F(BouncingBall, EveryImpactIsServicedOrTheRunSaysTheyAccumulate) {
  struct Case {
    double h0, e, cint, stoptime;
    double tolerance;  // of the variable-step methods
  };
  const Case cases[] = {
      {1.0, 1.0, 1.0, 10.0, 1e-4},    // flights of 0.9, intervals of 1, the default tolerance
      {0.01, 1.0, 0.1, 10.0, 1e-10},  // 111 flights of 0.09 (at 1e-4 the ball's 0.01 is lost)
      {1.0, 0.8, 0.1, 6.0, 1e-4},     // at rest at 4.0637
  };
  for (const Case& c : cases) {
    for (int32_t algorithm : {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15}) {
      SCOPED_TRACE("algorithm " + std::to_string(algorithm) + ", h0 " + std::to_string(c.h0) + ", e " +
                   std::to_string(c.e));
      const bool fixedStep = algorithm >= 3 && algorithm <= 5;
      rec = Seen();
      Set("h0", c.h0);
      Set("v0", 0.0);
      Set("e", c.e);
      Set("kind", 3.0);
      Set("stoptime", c.stoptime);
      Set("cint", c.cint);
      PLIM(lib, PlimSetLong)(instance, Index("ialg"), algorithm);
      PLIM(lib, PlimSetLong)(instance, Index("nstp"), fixedStep || algorithm == 13 ? 1000 : 10);
      for (const char* state : {"h", "v"}) {
        PLIM(lib, PlimSetRelativeError)(instance, Index(state), c.tolerance);
        PLIM(lib, PlimSetAbsoluteError)(instance, Index(state), c.tolerance);
      }
      PLIM(lib, PlimStartBlocking)(instance);

      // Never below the floor by more than the search's resolution at the ball's speed.
      EXPECT_GE(Get("h"), -1e-6);
      const double g = kG;
      if (c.e < 1.0) {
        // The first-order fixed steps of Euler and of Adams-Bashforth's restarts add
        // energy at every flight, and their ball never comes to rest.
        if (algorithm == 3 || algorithm == 13) continue;
        // The run cannot pass the point of rest: it fails there, saying why.
        const double first = std::sqrt(2.0 * c.h0 / g);
        const double rest = first + 2.0 * c.e * g * first / g / (1.0 - c.e);
        EXPECT_TRUE(rec.failed);
        EXPECT_TRUE(rec.accumulate);
        EXPECT_LT(Get("t"), rest + 1e-3);
        continue;
      }
      EXPECT_FALSE(rec.failed);
      EXPECT_FALSE(rec.accumulate);
      // Euler's first-order flights are longer than the exact ones.
      if (algorithm == 3) continue;
      const double period = 2.0 * std::sqrt(2.0 * c.h0 / g);
      const double t = Get("t");
      const int exactBounces = static_cast<int>(std::floor((t - period / 2.0) / period)) + 1;
      EXPECT_EQ(Get("bounces"), exactBounces);
      EXPECT_LE(Get("h"), c.h0 * (1.0 + 1e-3));
    }
  }
}

// Bounces that the time's resolution tells apart are serviced whatever the time and the
// interval: flights of 9e-4 with an interval of 1e5, and flights of 0.9 from t = 1e8 with an
// interval of 1. Neither the interval nor the distance from t = 0 has anything to do with
// whether two impacts can be told apart.
TEST_F(BouncingBall, SeparateBouncesAreServicedWhateverTheTimeAndInterval) {
  struct Case {
    double h0, cint, maxt, t0, span, rtol, atol;
  };
  const Case cases[] = {
      {1e-6, 1e5, 1e-4, 0.0, 1.0, 1e-10, 1e-12},  // 1107 flights of 9.03e-4
      {1.0, 1.0, 1e9, 1e8, 10.0, 1e-8, 1e-8},     // 11 flights of 0.903 from 1e8
  };
  for (const Case& c : cases) {
    for (int32_t algorithm : {1, 2, 4, 5, 8, 9, 12, 14, 15}) {
      SCOPED_TRACE("algorithm " + std::to_string(algorithm) + ", h0 " + std::to_string(c.h0));
      rec = Seen();
      Set("h0", c.h0);
      Set("v0", 0.0);
      Set("e", 1.0);
      Set("kind", 3.0);
      Set("cint", c.cint);
      Set("maxt", c.maxt);
      Set("zzticg", c.t0);
      Set("stoptime", c.t0 + c.span);
      PLIM(lib, PlimSetLong)(instance, Index("ialg"), algorithm);
      PLIM(lib, PlimSetLong)(instance, Index("nstp"), 10);
      for (const char* state : {"h", "v"}) {
        PLIM(lib, PlimSetRelativeError)(instance, Index(state), c.rtol);
        PLIM(lib, PlimSetAbsoluteError)(instance, Index(state), c.atol);
      }
      PLIM(lib, PlimStartBlocking)(instance);
      Set("zzticg", 0.0);
      Set("maxt", 1e9);

      EXPECT_FALSE(rec.failed);
      EXPECT_FALSE(rec.accumulate);
      EXPECT_GE(Get("h"), -1e-9);
      const double period = 2.0 * std::sqrt(2.0 * c.h0 / kG);
      const double s = Get("t") - c.t0;
      const double exact = std::floor((s - period / 2.0) / period) + 1.0;
      // The multi-value methods' restarts after each bounce lose a little of the ball's
      // energy (shorter flights): two bounces more in 1107.
      EXPECT_NEAR(Get("bounces"), exact, algorithm == 1 || algorithm == 2 || algorithm == 15 ? 2.0 : 0.0);
    }
  }
}

// A run that failed because its bounces accumulate (e = 0.8, at rest at 4.0637) and is then
// continued to a later stop time, or stepped by one interval, stands on the crossing it
// failed on: it fails again at once, saying why, where it stood, and never goes on below
// the floor as a finished run.
TEST_F(BouncingBall, ARunContinuedAfterItsEventsAccumulateFailsAgainAtOnce) {
  for (int32_t algorithm : {1, 2, 4, 5, 8, 9, 12, 14, 15}) {
    SCOPED_TRACE("algorithm " + std::to_string(algorithm));
    rec = Seen();
    Set("h0", 1.0);
    Set("v0", 0.0);
    Set("e", kE);
    Set("kind", 3.0);
    Set("cint", 0.1);
    Set("stoptime", 10.0);
    PLIM(lib, PlimSetLong)(instance, Index("ialg"), algorithm);
    PLIM(lib, PlimSetLong)(instance, Index("nstp"), algorithm == 4 || algorithm == 5 ? 1000 : 10);
    PLIM(lib, PlimStartBlocking)(instance);
    ASSERT_TRUE(rec.failed);
    ASSERT_TRUE(rec.accumulate);
    const double t = Get("t");
    const double h = Get("h");
    EXPECT_GE(h, -1e-6);

    Set("stoptime", 20.0);
    for (const char* how : {"continue", "step", "continue again"}) {
      SCOPED_TRACE(how);
      rec = Seen();
      if (std::string(how) == "step")
        PLIM(lib, PlimStep)(instance);
      else
        PLIM(lib, PlimContinueBlocking)(instance);
      EXPECT_TRUE(rec.failed);
      EXPECT_TRUE(rec.accumulate);
      EXPECT_EQ(Get("t"), t);
      EXPECT_EQ(Get("h"), h);
    }
  }
}

// Far from t = 0 the library adapters are asked for the search's short steps, shorter
// than a library can take at that time: they bounce as every other algorithm does. From
// 1e8 the ball is dropped from 10, so that its flights of 2.9 are told apart from
// accumulating events at that time.
TEST_F(BouncingBall, FarFromZeroEveryVariableStepAlgorithmBounces) {
  struct Case {
    double t0, h0, span, cint, tolerance;
  };
  const Case cases[] = {
      {1e6, 1.0, 10.0, 0.1, 1e-4}, {1e6, 1.0, 10.0, 1.0, 1e-8}, {1e8, 10.0, 28.0, 0.1, 1e-4},
      {1e8, 10.0, 28.0, 1.0, 1e-8},
  };
  for (const Case& c : cases) {
    for (int32_t algorithm : {1, 2, 8, 9, 12, 14, 15}) {
      char trace[128];
      std::snprintf(trace, sizeof trace, "algorithm %d, from %g, tolerance %g, cint %g", static_cast<int>(algorithm),
                    c.t0, c.tolerance, c.cint);
      SCOPED_TRACE(trace);
      rec = Seen();
      Set("h0", c.h0);
      Set("v0", 0.0);
      Set("e", 1.0);
      Set("kind", 3.0);
      Set("zzticg", c.t0);
      Set("stoptime", c.t0 + c.span);
      Set("cint", c.cint);
      PLIM(lib, PlimSetLong)(instance, Index("ialg"), algorithm);
      PLIM(lib, PlimSetLong)(instance, Index("nstp"), 10);
      for (const char* state : {"h", "v"}) {
        PLIM(lib, PlimSetRelativeError)(instance, Index(state), c.tolerance);
        PLIM(lib, PlimSetAbsoluteError)(instance, Index(state), c.tolerance);
      }
      PLIM(lib, PlimStartBlocking)(instance);

      EXPECT_FALSE(rec.failed);
      EXPECT_EQ(rec.endState, PlimExecFinished);
      const double s = Get("t") - c.t0;
      const double period = 2.0 * std::sqrt(2.0 * c.h0 / kG);
      const int bounces = static_cast<int>(std::floor((s - period / 2.0) / period)) + 1;
      EXPECT_EQ(Get("bounces"), bounces);
      // The exact ball at s, each bounce located to the search's resolution (1e-15 of the
      // time) at the impact speed, and a few hundred steps' errors at the tolerance.
      const double d = s - period / 2.0 - (bounces - 1) * period;
      const double speed = std::sqrt(2.0 * kG * c.h0);
      const double exact = speed * std::fabs(d) - 0.5 * kG * d * d;
      const double bound = 1e3 * c.tolerance * (1.0 + c.h0) + 4.0 * bounces * 1e-15 * c.t0 * speed;
      EXPECT_NEAR(Get("h"), d < 0.0 ? c.h0 - 0.5 * kG * (period / 2.0 + d) * (period / 2.0 + d) : exact, bound);
    }
  }
}

// Each schedule type services the crossings of its directions only. With e = -1 a
// service leaves the motion as it is and only counts: the ball falls from 10 through the
// floor at 1.43, or rises from -1 at 5 through it at 0.24 and stops at 0.5, before it
// turns and falls back.
TEST_F(BouncingBall, EachScheduleTypeServicesItsDirectionsOfCrossing) {
  const struct {
    double kind;
    double falling, rising;  // services
  } cases[] = {{1, 1, 1}, {2, 0, 1}, {3, 1, 0}};
  for (const auto& c : cases) {
    for (bool rising : {false, true}) {
      SCOPED_TRACE("kind " + std::to_string(c.kind) + (rising ? ", rising" : ", falling"));
      Set("kind", c.kind);
      Set("e", -1.0);
      Set("h0", rising ? -1.0 : kH0);
      Set("v0", rising ? 5.0 : 0.0);
      Set("stoptime", rising ? 0.5 : 2.0);
      PLIM(lib, PlimSetLong)(instance, Index("ialg"), 5);
      PLIM(lib, PlimStartBlocking)(instance);
      EXPECT_EQ(Get("bounces"), rising ? c.rising : c.falling);
    }
  }
}

// A threaded run ended by another thread's continue, step or run to a time while the
// search locates an impact (the model holds the run at its first evaluation below the
// floor, so the run leaves at the search's next pass, past the root, nothing serviced)
// goes back to the last step it accepted before the impact: the call that ended it finds
// the impact again and bounces there. Dropped from 0.01 with e = 1 the ball bounces every
// 0.0903 s back to 0.01; a run that fell through would be far below the floor.
TEST_F(BouncingBall, ARunEndedDuringTheSearchForAnImpactFindsItAgainWhenItGoesOn) {
  const double h0 = 0.01;
  const double period = 2.0 * std::sqrt(2.0 * h0 / kG);
  for (int32_t algorithm : {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15}) {
    for (int how = 0; how < 3; ++how) {
      SCOPED_TRACE("algorithm " + std::to_string(algorithm) + ", ended by " +
                   (how == 0 ? "PlimContinueBlocking" : how == 1 ? "PlimRunToTime" : "PlimStep"));
      rec = Seen();
      Set("h0", h0);
      Set("v0", 0.0);
      Set("e", 1.0);
      Set("stoptime", 0.5);
      PLIM(lib, PlimSetLong)(instance, Index("ialg"), algorithm);
      for (const char* state : {"h", "v"}) {
        PLIM(lib, PlimSetRelativeError)(instance, Index(state), 1e-9);
        PLIM(lib, PlimSetAbsoluteError)(instance, Index(state), 1e-9);
      }
      Set("heldbelow", 0.0);
      Set("holdbelow", 1.0);
      PLIM(lib, PlimStart)(instance);
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (Get("heldbelow") == 0.0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(Get("heldbelow"), 1.0);
      Set("holdbelow", 0.0);
      {
        Watchdog watchdog("end the held run", std::chrono::seconds(60));
        if (how == 0)
          PLIM(lib, PlimContinueBlocking)(instance);
        else if (how == 1)
          PLIM(lib, PlimRunToTime)(instance, 0.4);
        else
          PLIM(lib, PlimStep)(instance);
      }
      EXPECT_FALSE(rec.failed);
      const double t = Get("t");
      EXPECT_GE(Get("h"), -1e-7);
      EXPECT_GE(Get("bounces"), 1.0);
      // At the first impact or past it (a step ends on the impact when intervals end on
      // events).
      EXPECT_GT(t, 0.5 * period - 1e-6);
      // The exact solution: a parabola from the last impact. Euler's solution, and
      // Adams-Bashforth 2's, which restarts with a first-order step after each bounce,
      // meet the floor on their own schedules.
      if (algorithm == 3 || algorithm == 13) continue;
      const int bounces = static_cast<int>(std::floor(t / period + 0.5 + 1e-6));
      EXPECT_EQ(Get("bounces"), bounces);
      const double d = t - (bounces - 0.5) * period;
      const double up = kG * period / 2.0;
      EXPECT_NEAR(Get("h"), up * d - 0.5 * kG * d * d, 1e-4);
    }
  }
}

}  // namespace
