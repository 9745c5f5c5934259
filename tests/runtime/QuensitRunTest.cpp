// Runs of the quensit library, checked against what its equations imply: mass balance,
// exact solutions of the intravenous and oral doses, and the dosing schedules of its
// night window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "HostLibrary.h"
#include "MatrixExponential.h"

namespace {

std::vector<std::string>& Messages() {
  static std::vector<std::string> texts;
  return texts;
}
std::vector<PlimExecutionState>& States() {
  static std::vector<PlimExecutionState> states;
  return states;
}
void RecordStatus(uint32_t, uint32_t, const char* text) { Messages().push_back(text); }
void RecordState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState now) { States().push_back(now); }

// The load value of bw, which the tests keep.
constexpr double kBw = 0.22;

class QuensitRun : public ::testing::Test {
 protected:
  void SetUp() override {
    PLIM(lib, PlimInitialize)();
    index = PLIM(lib, PlimCreate)();
    ASSERT_EQ(index, 1u);
    Messages().clear();
    States().clear();
    PLIM(lib, PlimAddStatusCallback)(index, 0, &RecordStatus);
    PLIM(lib, PlimAddExecutionStateChangeCallbackFunction)(index, 0, &RecordState);
  }
  void TearDown() override { PLIM(lib, PlimFinalize)(); }

  uint32_t Symbol(const char* name) {
    const uint32_t s = PLIM(lib, PlimGetSymbolIndex)(name);
    EXPECT_NE(s, 0u) << "no variable " << name;
    return s;
  }
  double Get(const char* name) { return PLIM(lib, PlimGetDouble)(index, Symbol(name)); }
  void Set(const char* name, double value) { PLIM(lib, PlimSetDouble)(index, Symbol(name), value); }
  void SetLong(const char* name, int32_t value) { PLIM(lib, PlimSetLong)(index, Symbol(name), value); }
  void RunBlocking() { PLIM(lib, PlimStartBlocking)(index); }
  void PreStep() { PLIM(lib, PlimPreStep)(index); }
  // Evaluates the derivative section with the values the variables hold now, so that
  // every computed variable describes the current states.
  void Evaluate(uint32_t section = 500) { PLIM(lib, PlimCalcDeriv)(index, section); }
  int CountMessages(const std::string& text) {
    int n = 0;
    for (const std::string& m : Messages()) n += m == text;
    return n;
  }

  HostLibrary lib{PLIM_QUENSIT_PATH};
  uint32_t index = 0;
};

const char* const kStates[] = {"av", "aucplas", "cumddose", "z99983", "duod", "al", "am",
                               "aucl", "ar", "aucr", "af", "as", "ab"};

TEST_F(QuensitRun, LoadValuesRunOneDayWithEveryAmountZero) {
  RunBlocking();
  ASSERT_GE(States().size(), 3u);
  EXPECT_EQ(States().front(), PlimExecRunStarted);
  EXPECT_EQ(States()[1], PlimExecInitialSection);
  EXPECT_EQ(States().back(), PlimExecFinished);
  EXPECT_EQ(CountMessages(" "), 1);
  EXPECT_NEAR(Get("t"), 24.0, 1e-9);
  for (const char* s : kStates) EXPECT_EQ(Get(s), 0.0) << s;
  // days and months hold the start of the last interval run
  EXPECT_NEAR(Get("days"), 23.9 / 24.0, 1e-12);
  EXPECT_NEAR(Get("months"), 23.9 / 24.0 / 30.0, 1e-12);
  EXPECT_EQ(Get("qclear"), 0.0);
  EXPECT_EQ(Get("dayon"), 168.0);
}

TEST_F(QuensitRun, InitialSectionDerivesItsValuesFromTheCurrentParameters) {
  const double bw = 0.3, ivdose = 2.0, qclearc = 1.5, darkhrs = 10.0, dwdose = 4.0;
  Set("bw", bw);
  Set("ivdose", ivdose);
  Set("qclearc", qclearc);
  Set("darkhrs", darkhrs);
  Set("dwdose", dwdose);
  Set("days1", 5.0);
  PreStep();
  EXPECT_EQ(States().back(), PlimExecFinished);

  EXPECT_DOUBLE_EQ(Get("dayon"), 120.0);
  EXPECT_DOUBLE_EQ(Get("dwrnight"), 1.0 * dwdose * bw * 0.8 * 1.5 / (darkhrs * 0.75));
  EXPECT_DOUBLE_EQ(Get("dwrday"), 1.0 * dwdose * bw * 0.2 * 3.0 / ((24.0 - darkhrs) * 0.5));
  EXPECT_DOUBLE_EQ(Get("kf"), std::pow(bw, -0.33) * 2.2);
  EXPECT_DOUBLE_EQ(Get("qclear"), std::pow(bw, 0.7) * qclearc);
  EXPECT_DOUBLE_EQ(Get("iv"), ivdose * bw);
  const double vf = 0.07 * bw, vl = 0.04 * bw, vr = 0.04 * bw, vb = 0.012 * bw, vv = 0.06 * bw;
  EXPECT_DOUBLE_EQ(Get("vf"), vf);
  EXPECT_DOUBLE_EQ(Get("vl"), vl);
  EXPECT_DOUBLE_EQ(Get("vr"), vr);
  EXPECT_DOUBLE_EQ(Get("vb"), vb);
  EXPECT_DOUBLE_EQ(Get("vv"), vv);
  EXPECT_DOUBLE_EQ(Get("vs"), bw * 0.91 - vf - vl - vr - vb - vv);
  const double qc = std::pow(bw, 0.74) * 15.0;
  EXPECT_DOUBLE_EQ(Get("qc"), qc);
  EXPECT_DOUBLE_EQ(Get("ql"), 0.25 * qc);
  EXPECT_DOUBLE_EQ(Get("qf"), 0.09 * qc);
  EXPECT_DOUBLE_EQ(Get("qs"), 0.2 * qc);
  EXPECT_DOUBLE_EQ(Get("qb"), 0.03 * qc);
  EXPECT_DOUBLE_EQ(Get("qr"), (1.0 - 0.57) * qc);
  // The flows add up to the cardiac output, so blood leaves no amount behind.
  EXPECT_NEAR(Get("ql") + Get("qf") + Get("qs") + Get("qb") + Get("qr"), qc, 1e-14 * qc);

  // av starts at the intravenous dose, every other state at 0.
  EXPECT_EQ(Get("t"), 0.0);
  EXPECT_DOUBLE_EQ(Get("av"), ivdose * bw);
  for (const char* s : kStates) {
    if (std::string(s) == "av") continue;
    EXPECT_EQ(Get(s), 0.0) << s;
  }
  EXPECT_DOUBLE_EQ(Get("ca"), ivdose * bw / vv);
  EXPECT_DOUBLE_EQ(Get("z99987"), Get("ca"));      // aucplas grows at ca
  EXPECT_DOUBLE_EQ(Get("z99989"), -qc * Get("ca"));  // all of it leaves the blood at first
}

// Bout windows [begin, end) of the drinking water within the first day.
struct Bout {
  double begin, end;
};
bool Inside(const std::vector<Bout>& bouts, double t) {
  for (const Bout& b : bouts)
    if (t >= b.begin && t < b.end) return true;
  return false;
}

TEST_F(QuensitRun, DosingSchedulesFollowTheNightWindow) {
  struct Case {
    double darkhrs;
    std::vector<Bout> night, day;
  };
  const Case cases[] = {
      // The last night bout is cut off by the end of the window.
      {8.0,
       {{0, 0.75}, {1.5, 2.25}, {3, 3.75}, {4.5, 5.25}, {6, 6.75}, {7.5, 8}},
       {{9, 9.5}, {12, 12.5}, {15, 15.5}, {18, 18.5}, {21, 21.5}}},
      // With a twelve-hour night the schedule is velmora's.
      {12.0,
       {{0, 0.75}, {1.5, 2.25}, {3, 3.75}, {4.5, 5.25}, {6, 6.75}, {7.5, 8.25}, {9, 9.75}, {10.5, 11.25}},
       {{12, 12.5}, {15, 15.5}, {18, 18.5}, {21, 21.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.darkhrs);
    Set("darkhrs", c.darkhrs);
    Set("dwdose", 1.0);
    Set("ddose", 1.0);
    Set("dosingdays", 1.0);
    Set("stoptime", 1000.0);
    PreStep();
    const double dwrnight = kBw * 0.8 * 1.5 / (c.darkhrs * 0.75);
    const double dwrday = kBw * 0.2 * 3.0 / ((24.0 - c.darkhrs) * 0.5);
    // Every eighth of an hour, bout edges included, over the first dosing day and beyond.
    for (int k = 0; k <= 240; ++k) {
      const double t = k * 0.125;
      SCOPED_TRACE(t);
      Set("t", t);
      Evaluate();
      const bool firstDay = t < 24.0;
      const double drinking = !firstDay ? 0.0 : Inside(c.night, t) ? dwrnight : Inside(c.day, t) ? dwrday : 0.0;
      EXPECT_DOUBLE_EQ(Get("dwing"), drinking);
      EXPECT_DOUBLE_EQ(Get("ddoserate"), firstDay && t < c.darkhrs ? kBw / c.darkhrs : 0.0);
    }
  }
}

TEST_F(QuensitRun, DrinkingPausesOnTheDaysOffOfEveryWeek) {
  Set("dwdose", 1.0);
  Set("days1", 5.0);
  Set("dosingdays", 20.0);
  Set("stoptime", 1000.0);
  PreStep();
  const double dwrnight = kBw * 0.8 * 1.5 / (8.0 * 0.75);
  // 0.25 h into a day lies inside the first night bout.
  const struct {
    double t, rate;
  } cases[] = {{0.25, dwrnight},  {96.25, dwrnight}, {120.25, 0.0},   {144.25, 0.0},
               {168.25, dwrnight}, {288.25, 0.0},    {336.25, dwrnight}};
  for (const auto& c : cases) {
    Set("t", c.t);
    Evaluate();
    EXPECT_DOUBLE_EQ(Get("dwing"), c.rate) << c.t;
  }
}

TEST_F(QuensitRun, OralBolusesReachTheStomachAtTheStartOfEachDosingDay) {
  Set("dose", 1.0);
  Set("dosingdays", 3.0);
  Set("stoptime", 1000.0);
  PreStep();
  const struct {
    double t, given;
  } cases[] = {{0, 0.22}, {23.9, 0.22}, {24, 0.44}, {47.9, 0.44}, {48, 0.66}, {100, 0.66}};
  for (const auto& c : cases) {
    Set("t", c.t);
    Evaluate();
    EXPECT_DOUBLE_EQ(Get("cumgdose"), c.given) << c.t;
    EXPECT_DOUBLE_EQ(Get("stom"), c.given) << c.t;  // nothing absorbed: the states are 0
    EXPECT_DOUBLE_EQ(Get("rabs"), 0.0075 * c.given) << c.t;
  }
}

TEST_F(QuensitRun, DerivativeEntryComputesOnlyForSection500) {
  Set("ivdose", 1.0);
  Set("dwdose", 1.0);
  PreStep();
  const char* const computed[] = {"ca", "rav", "dwing", "z99998", "stom", "ral", "ambw34", "z99988"};
  std::vector<double> before;
  for (const char* name : computed) before.push_back(Get(name));
  Set("t", 10.0);
  Set("av", 0.5);
  Evaluate(750);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(Get(computed[i]), before[i]) << computed[i];
  Evaluate(500);
  EXPECT_NE(Get("ca"), before[0]);
}

TEST_F(QuensitRun, StopTimeAtTheStartEndsTheRunInTheInitialSection) {
  Set("stoptime", 0.0);
  RunBlocking();
  // Both evaluations of the reset end the run; zzrset clears the stop flag in between.
  EXPECT_EQ(CountMessages(" "), 2);
  EXPECT_EQ(Get("t"), 0.0);
  EXPECT_EQ(States().back(), PlimExecFinished);
}

// A night window of 0 or 24 h makes a divisor 0; the model checks nothing and leaves it to
// the floating-point guard of the derivative evaluation, which ends the run as an error.
TEST_F(QuensitRun, NightWindowWithoutDayOrNightEndsTheRunWithAnError) {
  for (double darkhrs : {0.0, 24.0}) {
    SCOPED_TRACE(darkhrs);
    Set("darkhrs", darkhrs);
    Set("dwdose", 1.0);
    States().clear();
    RunBlocking();
    const std::vector<PlimExecutionState> expected = {PlimExecRunStarted, PlimExecInitialSection, PlimExecError,
                                                      PlimExecFinished};
    EXPECT_EQ(States(), expected);
    EXPECT_EQ(Get("t"), 0.0);
  }
}

// Amount balance: what is in the body, eliminated, in the stomach or in the duodenum is
// what was given. The equations move amount between these places without creating or
// losing any, so every algorithm must keep the balance to rounding, far below its error
// tolerance. CVODE (15) keeps it only to its tolerance: CvodeRunTest.
TEST_F(QuensitRun, EveryAlgorithmKeepsTheAmountBalance) {
  struct Algorithm {
    int32_t code;
    bool required;  // the others may be missing from a build: their run integrates nothing
  };
  const Algorithm algorithms[] = {{1, true},  {2, true},  {3, true},   {4, true},
                                  {5, true},  {8, true},  {9, true},   {12, true},
                                  {13, true}, {14, true}};
  for (const auto& [algorithm, required] : algorithms) {
    SCOPED_TRACE(algorithm);
    SetLong("ialg", algorithm);
    SetLong("nstp", 100);  // fixed steps of 0.001 h: stable for the fastest blood exchange
    Set("ivdose", 1.0);
    Set("dose", 1.0);
    Set("ddose", 1.0);
    Set("dosingdays", 1.0);
    Set("kt", 0.2);  // with faster absorption every compartment holds amount
    Set("kas", 0.3);
    RunBlocking();
    if (!required && Get("t") == 0.0) {
      std::printf("algorithm %d is not available in this build\n", static_cast<int>(algorithm));
      continue;
    }
    EXPECT_NEAR(Get("t"), 24.0, 1e-9);
    Evaluate();
    const double given = Get("iv") + Get("cumgdose") + Get("cumddose");
    const double held = Get("av") + Get("al") + Get("ar") + Get("af") + Get("as") + Get("ab") + Get("am") +
                        Get("stom") + Get("duod");
    // DLSODES solves its corrector only to its own convergence test, with a Jacobian of
    // its own, so it keeps the balance to a small fraction of the error tolerance (0.0001)
    // rather than to rounding.
    EXPECT_NEAR(held, given, algorithm == 14 ? 0.1 * 1e-4 : 1e-9 * given);
    // The day's infusion arrived, up to one interval of its rate where the window closes.
    EXPECT_NEAR(Get("cumddose"), kBw, 0.1 * kBw / 8.0);
    EXPECT_GT(Get("duod"), 0.0);
    EXPECT_GT(Get("am"), 0.0);
  }
}

// ---- Exact solution of the intravenous dose ----

using exact::Matrix;
using exact::Exponential;

// After an intravenous dose alone the model is linear in its amounts: y' = A y with the
// amounts av, al, ar, af, as, ab, am and the areas aucplas, aucl, aucr.
TEST_F(QuensitRun, IntravenousDoseFollowsTheExactSolution) {
  const double bw = kBw, day = 24.0;
  const double vf = 0.07 * bw, vl = 0.04 * bw, vr = 0.04 * bw, vb = 0.012 * bw, vv = 0.06 * bw;
  const double vs = bw * 0.91 - vf - vl - vr - vb - vv;
  const double qc = std::pow(bw, 0.74) * 15.0;
  const double ql = 0.25 * qc, qf = 0.09 * qc, qs = 0.2 * qc, qb = 0.03 * qc, qr = (1 - 0.57) * qc;
  const double pl = 1.2, pf = 7.55, pr = 1.4, ps = 1.0, pb = 1.4;
  const double kf = std::pow(bw, -0.33) * 2.2;
  enum { AV, AL, AR, AF, AS, AB, AM, AUCPLAS, AUCL, AUCR, N };
  Matrix a(N, std::vector<double>(N, 0.0));
  // tissue k exchanges with the blood: flow q, volume v, partition p
  auto tissue = [&](int k, double q, double v, double p) {
    a[k][AV] += q / vv;
    a[k][k] -= q / (v * p);
    a[AV][AV] -= q / vv;
    a[AV][k] += q / (v * p);
  };
  tissue(AL, ql, vl, pl);
  tissue(AR, qr, vr, pr);
  tissue(AF, qf, vf, pf);
  tissue(AS, qs, vs, ps);
  tissue(AB, qb, vb, pb);
  a[AL][AL] -= kf * vl / (vl * pl);  // elimination from the liver
  a[AM][AL] += kf * vl / (vl * pl);
  a[AUCPLAS][AV] = 1.0 / vv;
  a[AUCL][AL] = 1.0 / vl;
  a[AUCR][AR] = 1.0 / vr;
  const Matrix e = Exponential(a, day);
  const double iv = 1.0 * bw;
  const char* const names[N] = {"av", "al", "ar", "af", "as", "ab", "am", "aucplas", "aucl", "aucr"};

  struct Case {
    int32_t algorithm, steps;
    double tolerance;  // relative to each exact value
  } cases[] = {
      // Fourth order at h = 1e-3 h: the slow modes that are left after a day carry an
      // error of order (h·λ)^4 ≪ 1e-8; the fast blood exchange has died out.
      {5, 100, 1e-7},
      // The model's own algorithm at its error tolerance 1e-4, with a margin of ten.
      {2, 10, 1e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algorithm);
    SetLong("ialg", c.algorithm);
    SetLong("nstp", c.steps);
    Set("ivdose", 1.0);
    RunBlocking();
    ASSERT_NEAR(Get("t"), day, 1e-9);
    for (int i = 0; i < N; ++i) {
      const double exact = e[i][AV] * iv;
      EXPECT_NEAR(Get(names[i]), exact, c.tolerance * std::fabs(exact)) << names[i];
    }
    // Nothing taken by mouth.
    EXPECT_EQ(Get("z99983"), 0.0);
    EXPECT_EQ(Get("duod"), 0.0);
    Evaluate();
    EXPECT_DOUBLE_EQ(Get("ambw34"), Get("am") / std::pow(bw, 0.75));
    EXPECT_DOUBLE_EQ(Get("amvl"), Get("am") / vl);
  }
}

// Oral boluses leave the stomach at kas + kt and the duodenum at kad: two first-order
// steps with a closed-form solution for each bolus.
TEST_F(QuensitRun, OralBolusesFollowTheExactSolution) {
  const double kas = 0.0075, kt = 0.2, kad = 0.1, d = 1.0 * kBw, h = 0.001;
  SetLong("ialg", 5);
  SetLong("nstp", 100);
  Set("dose", 1.0);
  Set("dosingdays", 3.0);
  Set("kt", kt);
  Set("stoptime", 72.0);
  RunBlocking();
  ASSERT_NEAR(Get("t"), 72.0, 1e-9);
  Evaluate();
  const double k1 = kas + kt;
  double stom = 0.0, duod = 0.0;
  for (double given : {0.0, 24.0, 48.0}) {
    const double tau = 72.0 - given;
    stom += d * std::exp(-k1 * tau);
    duod += kt * d / (kad - k1) * (std::exp(-k1 * tau) - std::exp(-kad * tau));
  }
  // Between boluses Runge-Kutta 4 at k1·h = 2e-4 is exact to rounding. A bolus arrives at
  // an interval end, which the time reaches only up to rounding, so the step beside it may
  // see the bolus for up to its whole length: one step of the bolus's rate for each of the
  // two later boluses.
  const double tolerance = 2 * h * k1 * d;
  EXPECT_NEAR(Get("stom"), stom, tolerance);
  EXPECT_NEAR(Get("duod"), duod, tolerance);
  EXPECT_NEAR(Get("cumgdose"), 3 * d, 1e-15);
}

// Over a day the infusion delivers ddose·bw in the night window, and the drinking water
// what its bouts at dwrnight and dwrday add up to. Every rate edge lies on a multiple of
// 0.25 h, an interval end, where Euler's step starts; the time there carries the rounding
// of the steps added up to it, so an edge may be seen one step late. That bounds the
// error by one step of the rate per edge.
TEST_F(QuensitRun, InfusionAndDrinkingWaterTotalsFollowTheNightWindow) {
  const double h = 0.001;
  struct Bouts {
    double per, dur, from, to;  // bouts [per·k, per·k + dur) inside [from, to)
    double Hours() const {
      double hours = 0.0;
      for (double start = 0.0; start < to; start += per)
        hours += std::max(0.0, std::min(start + dur, to) - std::max(start, from));
      return hours;
    }
    int Edges() const { return 2 * static_cast<int>((to - from) / per + 2); }
  };
  for (double darkhrs : {6.0, 8.0, 12.0}) {
    SCOPED_TRACE(darkhrs);
    SetLong("ialg", 3);
    Set("cint", 0.25);
    SetLong("nstp", 250);
    Set("darkhrs", darkhrs);
    Set("ddose", 1.0);
    Set("dwdose", 2.0);
    Set("dosingdays", 2.0);
    Set("kas", 0.0);  // keep everything in the stomach
    Set("stoptime", 72.0);  // the third day gives nothing
    RunBlocking();
    ASSERT_NEAR(Get("t"), 72.0, 1e-9);
    const double days = 2.0;

    const double infusion = kBw / darkhrs;
    EXPECT_NEAR(Get("cumddose"), days * kBw, days * 2 * h * infusion);

    const double dwrnight = 2.0 * kBw * 0.8 * 1.5 / (darkhrs * 0.75);
    const double dwrday = 2.0 * kBw * 0.2 * 3.0 / ((24.0 - darkhrs) * 0.5);
    const Bouts night{1.5, 0.75, 0.0, darkhrs}, daytime{3.0, 0.5, darkhrs, 24.0};
    const double drunk = dwrnight * night.Hours() + dwrday * daytime.Hours();
    const double edgeError = h * (dwrnight * night.Edges() + dwrday * daytime.Edges());
    EXPECT_NEAR(Get("z99983"), days * drunk, days * edgeError);
    // When the bouts fit the window, a day's water is bav·dwdose·bw, fnight of it at night.
    if (darkhrs != 8.0) {
      EXPECT_NEAR(dwrnight * night.Hours(), 0.8 * 2.0 * kBw, 1e-12);
      EXPECT_NEAR(drunk, 2.0 * kBw, 1e-12);
    } else {
      // A night of 8 h cuts its sixth bout to 0.5 h: 4.25 h at dwrnight, and 2.5 h at dwrday.
      EXPECT_DOUBLE_EQ(night.Hours(), 4.25);
      EXPECT_DOUBLE_EQ(daytime.Hours(), 2.5);
    }
    // Nothing left the stomach, so nothing reached the body.
    EXPECT_EQ(Get("av"), 0.0);
    EXPECT_EQ(Get("am"), 0.0);
  }
}

TEST_F(QuensitRun, ContinuedRunKeepsTheInitialSectionValues) {
  Set("ivdose", 1.0);
  Set("stoptime", 2.0);
  RunBlocking();
  ASSERT_NEAR(Get("t"), 2.0, 1e-9);
  const double vv = Get("vv"), iv = Get("iv");
  const double aucplas = Get("aucplas");
  // A continued run ignores a new body weight in the initial section's values.
  Set("bw", 0.5);
  Set("stoptime", 4.0);
  States().clear();
  PLIM(lib, PlimContinueBlocking)(index);
  EXPECT_NEAR(Get("t"), 4.0, 1e-9);
  EXPECT_EQ(Get("vv"), vv);
  EXPECT_EQ(Get("iv"), iv);
  EXPECT_GT(Get("aucplas"), aucplas);
  EXPECT_EQ(std::find(States().begin(), States().end(), PlimExecInitialSection), States().end());
}

// Daily oral doses under every error-controlled algorithm: an attempt or a stage past the
// stop time must not end the run short of it (Fehlberg 4(5) ended at 23.9954).
TEST_F(QuensitRun, OralDoseRunsToTheStopTimeUnderEveryErrorControlledAlgorithm) {
  for (int32_t ialg : {1, 2, 8, 9, 12, 14, 15}) {
    SCOPED_TRACE("ialg " + std::to_string(ialg));
    Messages().clear();
    States().clear();
    Set("dose", 1.0);
    SetLong("ialg", ialg);
    RunBlocking();
    EXPECT_EQ(States(), (std::vector<PlimExecutionState>{PlimExecRunStarted, PlimExecInitialSection,
                                                         PlimExecFinished}));
    EXPECT_EQ(Get("t"), 24.0);
    EXPECT_EQ(CountMessages(" "), 1);
    // The day's bolus of dose · bw, all of it in the gut, in the body or eliminated (to
    // rounding; the library integrators to their tolerance, see above and CvodeRunTest).
    Evaluate();
    const double held = Get("av") + Get("al") + Get("ar") + Get("af") + Get("as") + Get("ab") + Get("am") +
                        Get("stom") + Get("duod");
    EXPECT_NEAR(held, Get("cumgdose"), ialg == 15 ? 2e-3 : ialg == 14 ? 1e-5 : 1e-9);
    EXPECT_EQ(Get("cumgdose"), kBw);
  }
}

}  // namespace
