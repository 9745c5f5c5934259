// The operators that keep memory between derivative evaluations, driven the way a run
// drives them: the integrator's reset-pass and step-start flags and its time.
#include <cmath>
#include <string>
#include <vector>

#include "TestModelFixture.h"
#include "engine/OdeSolver.h"
#include "runtime/PlimSimRuntime.h"
#include "runtime/operators/ModelOperators.h"

namespace {

class StatefulOperators : public TestModel {
 protected:
  void SetUp() override {
    TestModel::SetUp();
    PlimSetLong(instance, testmodel::ialg, 3);
    PlimSimRuntime::GetInstance()->PlimSimInitializeSystemInstance(instance);
    integrator = PlimSimRuntime::GetInstance()->Instance(instance)->solver->integrator;
    ASSERT_NE(integrator, nullptr);
  }
  // One evaluation at time t: the reset pass's second evaluation, a step start, an
  // evaluation inside a step, or one at the point of a service.
  enum Kind { ResetStart, StepStart, InsideStep, AroundService };
  void At(double t, Kind kind) {
    *integrator->indVar = t;
    integrator->initializationInProgress = kind == ResetStart;
    integrator->firstDerivEvalOfStep = kind == ResetStart || kind == StepStart;
    integrator->evaluationKind = kind == InsideStep      ? EvaluationKind::InsideStep
                                 : kind == AroundService ? EvaluationKind::AroundService
                                                         : EvaluationKind::Section;
  }
  Integrator* integrator = nullptr;
};

TEST_F(StatefulOperators, ExponentialSwitchFollowsOneMinusExpFromTheStart) {
  uint8_t previousOn = 0;
  double out = -1.0, switchTime = 0.0, fraction = 0.0;
  At(2.0, ResetStart);
  zzexp(instance, 1.0, 0.0, 1, &previousOn, &out, &switchTime, &fraction);
  EXPECT_EQ(switchTime, 2.0);  // 1 - 1e-30 rounds to 1: ln 1 = 0
  for (double t : {2.5, 3.0, 4.0}) {
    At(t, InsideStep);  // acts at every evaluation
    zzexp(instance, 1.0, 0.0, 1, &previousOn, &out, &switchTime, &fraction);
    EXPECT_NEAR(out, 1.0 - std::exp(-(t - 2.0)), 1e-15);
  }
  // Switched off: continuous at the switch, then decays from the fraction it had.
  const double before = out;
  zzexp(instance, 1.0, 0.0, 0, &previousOn, &out, &switchTime, &fraction);
  EXPECT_NEAR(out, before, 1e-15);
  At(5.0, InsideStep);
  zzexp(instance, 1.0, 0.0, 0, &previousOn, &out, &switchTime, &fraction);
  EXPECT_NEAR(out, before * std::exp(-1.0), 1e-15);
}

// The fraction the switch starts from is held inside [1e-30, 0.999999]: the switch time
// stays finite, and the output starts from the held fraction.
TEST_F(StatefulOperators, ExponentialSwitchStartsFromTheHeldInitialFraction) {
  const struct {
    uint8_t on;
    double initial;
    double start;  // the fraction it starts from
  } cases[] = {{0, 1.0, 0.999999}, {0, 5.0, 0.999999}, {1, 1.0, 0.999999}, {1, 0.999999, 0.999999},
               {1, 0.5, 0.5},      {0, 0.0, 1e-30},    {0, -2.0, 1e-30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.on) + " " + std::to_string(c.initial));
    uint8_t previousOn = 0;
    double out = -1.0, switchTime = 0.0, fraction = 0.0;
    At(2.0, ResetStart);
    zzexp(instance, 1.5, c.initial, c.on, &previousOn, &out, &switchTime, &fraction);
    for (double t : {2.0, 2.5, 4.0}) {
      At(t, InsideStep);
      zzexp(instance, 1.5, c.initial, c.on, &previousOn, &out, &switchTime, &fraction);
      // Towards 1 while on, towards 0 while off, with time constant 1.5.
      const double decay = std::exp(-(t - 2.0) / 1.5);
      const double expected = c.on ? 1.0 - (1.0 - c.start) * decay : c.start * decay;
      EXPECT_NEAR(out, expected, 1e-12 * expected);
    }
  }
}

TEST_F(StatefulOperators, DerivativeOfAnInputUpdatesOnlyAtStepStarts) {
  double out = 0.0, previousX = 0.0, previousT = 0.0, slope = 0.0;
  At(0.0, ResetStart);
  zzxdot(instance, 1.0, 7.0, &out, &previousX, &previousT, &slope);
  EXPECT_EQ(out, 7.0);  // the initial slope
  At(0.5, InsideStep);
  zzxdot(instance, 100.0, 7.0, &out, &previousX, &previousT, &slope);
  EXPECT_EQ(out, 7.0);
  At(1.0, StepStart);
  zzxdot(instance, 4.0, 7.0, &out, &previousX, &previousT, &slope);
  EXPECT_EQ(out, 3.0);  // (4 - 1) / (1 - 0)
  zzxdot(instance, 9.0, 7.0, &out, &previousX, &previousT, &slope);  // same time: slope kept
  EXPECT_EQ(out, 3.0);
}

TEST_F(StatefulOperators, LimitedIntegrationStopsAtALimitAndLeavesItWhenTheDerivativeTurns) {
  double out = 0.0, offset = 0.0;
  At(0.0, ResetStart);
  zzdlim(instance, &out, &offset, 0.0, 2.0, 0.5, 0.0, 1.0);
  EXPECT_EQ(out, 2.0);  // inside the band
  At(1.0, StepStart);
  zzdlim(instance, &out, &offset, 0.0, 2.0, 1.0, 0.0, 1.0);  // at the upper limit, pushing up
  EXPECT_EQ(out, 0.0);
  EXPECT_EQ(offset, 2.0);
  At(1.5, InsideStep);
  zzdlim(instance, &out, &offset, 0.0, 2.5, 1.0, 0.0, 1.0);
  EXPECT_EQ(out, 0.5);  // x - offset between step starts
  At(2.0, StepStart);
  zzdlim(instance, &out, &offset, 0.0, 1.0, 1.0, 0.0, 1.0);  // turned back inside
  EXPECT_EQ(out, -1.0);

  double y = 3.0;
  EXPECT_EQ(zzlimf(&y, 1.0, 0.0, 2.0), 0.0);  // beyond and pushing out: held at the limit
  EXPECT_EQ(y, 2.0);
  EXPECT_EQ(zzlimf(&y, -1.0, 0.0, 2.0), -1.0);
}

TEST_F(StatefulOperators, BacklashFollowsOnlyBeyondItsHalfWidth) {
  double out = 0.0, y = 0.0;
  At(0.0, ResetStart);
  zzbkls(&out, &y, 0.0, 0.5, 0.0);
  EXPECT_EQ(out, 0.0);
  At(1.0, StepStart);
  zzbkls(&out, &y, 0.0, 0.5, 0.4);  // inside the play
  EXPECT_EQ(out, 0.0);
  zzbkls(&out, &y, 0.0, 0.5, 1.5);
  EXPECT_EQ(out, 1.0);
  At(1.5, InsideStep);
  zzbkls(&out, &y, 0.0, 0.5, 5.0);  // between step starts the output holds
  EXPECT_EQ(out, 1.0);
  At(2.0, StepStart);
  zzbkls(&out, &y, 0.0, 0.5, 0.0);
  EXPECT_EQ(out, 0.5);
}

TEST_F(StatefulOperators, NoiseAdvancesOnlyAtLaterStepStarts) {
  double x = 0.0, out = 0.0, lastTime = 0.0;
  At(1.0, ResetStart);
  zzou(instance, 1.0, 10.0, 0.0, &x, &out, &lastTime);  // sigma 0: the state only decays
  EXPECT_EQ(lastTime, 1.0);
  EXPECT_EQ(out, 10.0);
  x = 2.0;
  At(1.5, InsideStep);
  zzou(instance, 1.0, 10.0, 0.0, &x, &out, &lastTime);
  EXPECT_EQ(x, 2.0);
  At(2.0, StepStart);
  zzou(instance, 1.0, 10.0, 0.0, &x, &out, &lastTime);
  EXPECT_NEAR(x, 2.0 * std::exp(-1.0), 1e-15);
  EXPECT_NEAR(out, 10.0 + x, 1e-15);
}

// A negative delay is reported, and the cursor set to the newest point, before the
// buffer's size is looked at.
TEST_F(StatefulOperators, ANegativeDelayIsReportedWhateverTheBufferSize) {
  double times[4] = {}, values[4] = {};
  for (int32_t n : {4, 1, 0, -3}) {
    SCOPED_TRACE(n);
    messages().clear();
    int32_t newest = n == 4 ? 2 : 0, cursor = 3;
    uint8_t overwrite = 0;
    double out = -7.0;
    At(1.0, StepStart);
    zzdlym(instance, 3.0, 0.0, -0.5, n, 0.0, &out, times, values, &newest, &cursor, &overwrite);
    EXPECT_EQ(messages(), std::vector<std::string>{"Negative delay value of -0.500000.\n"});
    EXPECT_EQ(cursor, newest);
    EXPECT_EQ(out, -7.0);
  }
}

// A service switches the delay's input from 0 to 1 at t = 1: the history keeps both values
// there, so the output jumps at 1.5, and the solver is told to end a step there.
TEST_F(StatefulOperators, ADelayKeepsBothValuesAtAServiceAndItsJumpComesOutOneDelayLater) {
  OdeSolver* solver = PlimSimRuntime::GetInstance()->Instance(instance)->solver;
  double times[8] = {}, values[8] = {};
  int32_t newest = 0, cursor = 0;
  uint8_t overwrite = 0;
  double out = -1.0;
  const auto delay = [&](double t, Kind kind, double x, double lag = 0.5) {
    At(t, kind);
    zzdlym(instance, x, 0.0, lag, 8, 0.0, &out, times, values, &newest, &cursor, &overwrite);
    return out;
  };
  delay(0.0, ResetStart, 0.0);
  delay(0.5, StepStart, 0.0);
  EXPECT_TRUE(solver->keepsInputHistories);
  delay(1.0, AroundService, 0.0);  // before the service
  EXPECT_TRUE(solver->inputJumps.empty());
  delay(1.0, AroundService, 1.0);  // completed after it
  EXPECT_EQ(solver->inputJumps, std::vector<double>{1.5});
  EXPECT_EQ(delay(1.0, StepStart, 1.0), 0.0);
  // After the reset pass's two points: (0.5, 0), (1, 0), (1, 1).
  ASSERT_EQ(newest, 4);
  EXPECT_EQ(std::vector<double>(times + 2, times + 5), (std::vector<double>{0.5, 1.0, 1.0}));
  EXPECT_EQ(std::vector<double>(values + 2, values + 5), (std::vector<double>{0.0, 0.0, 1.0}));
  EXPECT_EQ(delay(1.25, InsideStep, 1.0), 0.0);
  EXPECT_EQ(delay(1.5 - 1e-12, InsideStep, 1.0), 0.0);
  EXPECT_EQ(delay(1.5 + 1e-12, InsideStep, 1.0), 1.0);
  // A step that ends on the jump, and the step that starts there, within the rounding
  // errors of landing on it: the value after the jump.
  for (double t : {std::nextafter(1.5, 0.0), 1.5, std::nextafter(1.5, 2.0)}) EXPECT_EQ(delay(t, StepStart, 1.0), 1.0);
  // Without a delay the output is the input itself, also right after a service.
  delay(2.0, AroundService, 1.0, 0.0);
  EXPECT_EQ(delay(2.0, AroundService, 5.0, 0.0), 5.0);
  EXPECT_EQ(delay(2.0, StepStart, 5.0, 0.0), 5.0);
  // An infinite delay reaches back beyond any history, at an exact time too.
  messages().clear();
  EXPECT_EQ(delay(2.0, StepStart, 5.0, INFINITY), 5.0);
  EXPECT_EQ(messages(), std::vector<std::string>{"Insufficient area for delay function.\n"});
}

TEST_F(StatefulOperators, RestartGivesTheSolverItsStepAndRestartsTheIntegrator) {
  OdeSolver* solver = PlimSimRuntime::GetInstance()->Instance(instance)->solver;
  integrator->restartRequested = false;
  zzrstart(instance, 0, 0.003);
  EXPECT_EQ(solver->stepSize, 0.003);
  EXPECT_TRUE(integrator->restartRequested);
  zzrstart(42, 0, 0.5);  // no such instance
  EXPECT_EQ(solver->stepSize, 0.003);
}

TEST_F(StatefulOperators, WithoutAnInstanceNothingChanges) {
  double out = -1.0, offset = 0.0, y = 0.0;
  zzdlim(42, &out, &offset, 0.0, 2.0, 0.5, 0.0, 1.0);
  uint8_t previousOn = 0;
  double switchTime = 0.0, fraction = 0.0;
  zzexp(0, 1.0, 0.0, 1, &previousOn, &out, &switchTime, &fraction);
  PlimDestroy(instance);
  zzbkls(&out, &y, 0.0, 0.5, 3.0);  // always instance 1, which is gone
  EXPECT_EQ(out, -1.0);
  EXPECT_EQ(y, 0.0);
}

}  // namespace
