// Transport delays fed by events (tests/delaymodel) under every algorithm, against the
// exact solution. The input u of y1' = -y1 + u(t - 0.5) is switched on by a time event at
// 1 and off by a rising state event on y1 - 0.3; a sawtooth y2 reset by a state event is
// delayed by 0.35 and integrated into y3. The delayed outputs must jump where their inputs
// jumped, one delay later, not ramp across the step before the service; and the steps
// across the delayed jumps must keep the integration to its tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "HostLibrary.h"

namespace {

const double kOn = 1.0;      // the time event
const double kLevel = 0.3;   // the state event on y1
const double kLag1 = 0.5;
const double kLag2 = 0.35;
const double kSaw0 = 0.2;    // y2(0): resets at 0.8, 1.8, 2.8, 3.8
const double kStop = 4.0;
// Where the state event on y1 comes: 1 - exp(-(t - 1.5)) = 0.3.
const double kOff = kOn + kLag1 + std::log(1.0 / (1.0 - kLevel));

double ExactY1(double t) {
  const double rise = kOn + kLag1;
  if (t < rise) return 0.0;
  const double fall = kOff + kLag1;
  if (t < fall) return 1.0 - std::exp(-(t - rise));
  return (1.0 - std::exp(-(fall - rise))) * std::exp(-(t - fall));
}
double ExactD1(double t) { return t > kOn + kLag1 && t < kOff + kLag1 ? 1.0 : 0.0; }
double Frac(double x) { return x - std::floor(x); }
// The delayed sawtooth: its initial value until the delay has passed.
double ExactD2(double t) { return t <= kLag2 ? kSaw0 : Frac(kSaw0 + t - kLag2); }
// The integral of Frac from 0 to x.
double FracIntegral(double x) { return std::floor(x) / 2.0 + Frac(x) * Frac(x) / 2.0; }
double ExactY3(double t) {
  if (t <= kLag2) return kSaw0 * t;
  return kSaw0 * kLag2 + FracIntegral(kSaw0 + t - kLag2) - FracIntegral(kSaw0);
}
// Output points this close to a delayed jump may show either side of it.
bool NearDelayedJump(double t) {
  for (double jump : {kOn + kLag1, kOff + kLag1, 1.15, 2.15, 3.15})
    if (std::fabs(t - jump) < 1e-3) return true;
  return false;
}

struct Row {
  double t, y1, y3, d1, d2, y2, lashed;
};
struct Seen {
  std::vector<Row> rows;
  std::vector<std::string> texts;
  int endState = -1;
  bool failed = false;
};
Seen* seen = nullptr;
const HostLibrary* library = nullptr;

void OnTick(uint32_t instance, uint32_t, PlimTickType) {
  auto get = PLIM(*library, PlimGetDouble);
  auto index = PLIM(*library, PlimGetSymbolIndex);
  seen->rows.push_back({get(instance, index("t")), get(instance, index("y1")), get(instance, index("y3")),
                        get(instance, index("d1")), get(instance, index("d2")), get(instance, index("y2")),
                        get(instance, index("lashed"))});
}
void OnStatus(uint32_t, uint32_t, const char* text) { seen->texts.push_back(text); }
void OnState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState to) {
  seen->endState = to;
  if (to == PlimExecError) seen->failed = true;
}

class DelayAcrossEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = &rec;
    library = &lib;
    PLIM(lib, PlimInitialize)();
    instance = PLIM(lib, PlimCreate)();
    PLIM(lib, PlimAddTickCallbackFunction)(instance, 0, OnTick);
    PLIM(lib, PlimAddStatusCallback)(instance, 0, OnStatus);
    PLIM(lib, PlimAddExecutionStateChangeCallbackFunction)(instance, 0, OnState);
    PLIM(lib, PlimSetBool)(instance, Index("weditg"), false);
    PLIM(lib, PlimSetBool)(instance, Index("wesitg"), false);
  }
  void TearDown() override { seen = nullptr; }
  uint32_t Index(const char* name) { return PLIM(lib, PlimGetSymbolIndex)(name); }
  double Get(const char* name) { return PLIM(lib, PlimGetDouble)(instance, Index(name)); }

  Seen rec;
  HostLibrary lib{PLIM_DELAYMODEL_PATH};
  uint32_t instance = 0;
};

TEST_F(DelayAcrossEvents, EveryAlgorithmHoldsTheExactSolution) {
  // Fixed-step methods with a step that makes them accurate, bounded by their order:
  // Euler at h = 1e-4 (10 h), Runge-Kutta 2 at 1e-3 (10 h^2), Runge-Kutta 4 at 0.01
  // (100 h^4); Adams-Bashforth 2 takes steps of 0.01 and restarts with an Euler step at
  // every event and jump (20 h^2). The variable-step ones are run at the default
  // tolerance (1e-4) and at 1e-8; a run held to tol per step on this contractive problem
  // stays within 100 tol. Read as a ramp across the step before a service, the delayed
  // input puts y1 and the event 0.05 off at any tolerance; a step across a delayed jump
  // makes a fixed-step method first order.
  const struct {
    int32_t algorithm;
    int32_t steps;  // per interval of 0.1; 0 keeps the model's
    double bound;   // for the default tolerance; the variable-step ones scale with it
    bool variable;
  } cases[] = {{1, 0, 1e-2, true},  {2, 0, 1e-2, true},   {3, 1000, 1e-3, false}, {4, 100, 1e-5, false},
               {5, 10, 1e-6, false}, {8, 0, 1e-2, true},   {9, 0, 1e-2, true},     {12, 0, 1e-2, true},
               {13, 0, 2e-3, false}, {14, 0, 1e-2, true},  {15, 0, 1e-2, true}};
  for (const auto& c : cases) {
    for (double tolerance : {0.0, 1e-8}) {
      if (tolerance != 0.0 && !c.variable) continue;
      SCOPED_TRACE("algorithm " + std::to_string(c.algorithm) + (tolerance != 0.0 ? ", tolerance 1e-8" : ""));
      rec = Seen();
      PLIM(lib, PlimSetLong)(instance, Index("ialg"), c.algorithm);
      if (c.steps != 0) PLIM(lib, PlimSetLong)(instance, Index("nstp"), c.steps);
      const double bound = tolerance != 0.0 ? c.bound * tolerance / 1e-4 : c.bound;
      for (const char* state : {"y1", "y2", "y3"}) {
        PLIM(lib, PlimSetRelativeError)(instance, Index(state), tolerance != 0.0 ? tolerance : 1e-4);
        PLIM(lib, PlimSetAbsoluteError)(instance, Index(state), tolerance != 0.0 ? tolerance : 1e-4);
      }
      PLIM(lib, PlimStartBlocking)(instance);

      EXPECT_EQ(rec.endState, PlimExecFinished);
      EXPECT_FALSE(rec.failed);
      EXPECT_EQ(rec.texts, (std::vector<std::string>{"off", "stop"}));
      EXPECT_NEAR(Get("offat"), kOff, bound);
      EXPECT_EQ(Get("resets"), 4.0);
      ASSERT_FALSE(rec.rows.empty());
      EXPECT_GE(rec.rows.back().t, kStop);
      EXPECT_LE(rec.rows.back().t, kStop + 0.1);
      for (const Row& r : rec.rows) {
        SCOPED_TRACE("t = " + std::to_string(r.t));
        EXPECT_NEAR(r.y1, ExactY1(r.t), bound);
        EXPECT_NEAR(r.y3, ExactY3(r.t), bound);
        if (NearDelayedJump(r.t)) continue;
        // The histories are piecewise linear, as their inputs: exact but for where the
        // search located the resets (to the minimum step, 1e-9).
        EXPECT_NEAR(r.d1, ExactD1(r.t), 1e-6);
        EXPECT_NEAR(r.d2, ExactD2(r.t), 1e-6);
      }
      PLIM(lib, PlimSetLong)(instance, Index("nstp"), 10);
    }
  }
}

// Creating an instance writes its index into the data block every instance shares, where
// the model keeps the only index it names its instance by: the run on instance 2 must go
// on with its own events, delays, backlash, reports and user data when instance 3 is made
// at 1.2.
int offReports = 0;
bool made = false;
void OnOffReported(uint32_t, uint32_t, uint32_t) { ++offReports; }
void MakeAnInstanceAtOnePointTwo(uint32_t instance, uint32_t user, PlimTickType type) {
  OnTick(instance, user, type);
  if (made || seen->rows.back().t < 1.2) return;
  made = true;
  EXPECT_EQ(PLIM(*library, PlimCreate)(), 3u);
}

TEST_F(DelayAcrossEvents, AnInstanceMadeDuringTheRunLeavesItsEventsAndDelaysAlone) {
  instance = PLIM(lib, PlimCreate)();
  ASSERT_EQ(instance, 2u);
  offReports = 0;
  made = false;
  PLIM(lib, PlimAddTickCallbackFunction)(instance, 0, MakeAnInstanceAtOnePointTwo);
  PLIM(lib, PlimAddStatusCallback)(instance, 0, OnStatus);
  PLIM(lib, PlimAddExecutionStateChangeCallbackFunction)(instance, 0, OnState);
  PLIM(lib, PlimAddDiscreteEventCallbackFunction)(instance, 0, 12, OnOffReported);
  PLIM(lib, PlimSetLong)(instance, Index("ialg"), 5);  // Runge-Kutta 4, h = 0.01
  PLIM(lib, PlimStartBlocking)(instance);

  EXPECT_TRUE(made);
  EXPECT_EQ(rec.endState, PlimExecFinished);
  EXPECT_EQ(rec.texts, (std::vector<std::string>{"off", "stop"}));
  EXPECT_NEAR(Get("offat"), kOff, 1e-6);
  EXPECT_EQ(offReports, 1);
  EXPECT_EQ(Get("resets"), 4.0);
  ASSERT_FALSE(rec.rows.empty());
  EXPECT_GE(rec.rows.back().t, kStop);
  for (const Row& r : rec.rows) {
    SCOPED_TRACE("t = " + std::to_string(r.t));
    EXPECT_NEAR(r.y1, ExactY1(r.t), 1e-6);
    if (!NearDelayedJump(r.t)) {
      EXPECT_NEAR(r.d2, ExactD2(r.t), 1e-6);
    }
    // Within its half width of y2 as it was at the last step's start, 0.01 ago; the
    // backlash acts on the instance that runs, not on instance 1.
    if (std::fabs(Frac(r.t + kSaw0 + 0.5) - 0.5) > 0.02) {
      EXPECT_NEAR(r.lashed, r.y2, 0.1 + 0.01 + 1e-9);
    }
  }
}

}  // namespace
