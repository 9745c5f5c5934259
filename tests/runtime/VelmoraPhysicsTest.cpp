// Whole runs of velmora checked against what its equations imply: conservation of the
// dosed amount for every algorithm, closed forms for the oral, inhalation, infusion and
// drinking-water inputs, and the exact solution of the linear system after an
// intravenous dose. Expected values are derived here from the model's description and
// its load parameters, never from the program's own output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "VelmoraHarness.h"

namespace {

// Load values of the parameters the checks need.
constexpr double kBw = 0.22, kKas = 0.83, kKad = 0.0258, kKlung = 0.028;

using Ticks = std::vector<VelmoraHost::Tick>;

// The first recorded tick at time t (within the solver's time tolerance).
const VelmoraHost::Tick& TickAt(const VelmoraHost& h, const Ticks& ticks, double t) {
  for (const VelmoraHost::Tick& k : ticks)
    if (std::fabs(h.At(k, "t") - t) <= 1e-12 * std::max(1.0, t)) return k;
  ADD_FAILURE() << "no tick at t = " << t;
  return ticks.back();
}

// ---- Conservation ----

struct Algorithm {
  const char* name;
  int32_t ialg;
  int32_t nstp;
};

void PrintTo(const Algorithm& c, std::ostream* os) { *os << c.name; }

class VelmoraConservation : public ::testing::TestWithParam<Algorithm> {};

// Without inhalation and drinking water every input is counted by the model itself:
// the intravenous dose, the boluses (`cumgdose`) and the infusion (`cumddose`, a state
// integrated alongside). The flows between compartments cancel, so every integrator,
// being a linear combination of derivative evaluations, keeps the balance to rounding.
TEST_P(VelmoraConservation, EverythingDosedIsInTheCompartmentsOrEliminated) {
  const Algorithm& a = GetParam();
  VelmoraHost h;
  h.Set("ivdose", 1.0);
  h.Set("dose", 2.0);
  h.Set("ddose", 1.5);
  h.Set("kt", 0.3);  // also route some through the duodenum
  h.Set("dosingdays", 2.0);
  h.Set("stoptime", 48.0);
  h.SetAlgorithm(a.ialg, a.nstp);
  h.RunBlocking();
  ASSERT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 5}));
  const Ticks ticks = h.OutputTicks();
  ASSERT_EQ(ticks.size(), 481u);
  EXPECT_EQ(h.At(ticks.back(), "t"), 48.0);

  double worst = 0.0;
  for (const VelmoraHost::Tick& k : ticks) {
    const double dosed = 1.0 * kBw + h.At(k, "cumgdose") + h.At(k, "cumddose");
    worst = std::max(worst, std::fabs(AmountInSystem(h, k) - dosed));
  }
  // Rounding only: sums of about ten terms below 1 over at most 48,000 steps. A flow
  // with a wrong sign or partner would leave errors of the size of the doses.
  EXPECT_LT(worst, 1e-12);
  // The total itself: iv, two boluses of 2·bw, two days of infusion 1.5·bw each, to
  // within the infusion's discontinuity error (rate · step per switch).
  const double total = kBw + 4.0 * kBw + 2.0 * 1.5 * kBw;
  EXPECT_NEAR(1.0 * kBw + h.At(ticks.back(), "cumgdose") + h.At(ticks.back(), "cumddose"), total, 1e-3);
  EXPECT_GT(h.At(ticks.back(), "am"), 0.5 * total);  // most of it eliminated by then
}

INSTANTIATE_TEST_SUITE_P(
    EveryAlgorithm, VelmoraConservation,
    ::testing::Values(Algorithm{"AdamsMoulton", PlimAlgAdamsMoulton, 10},
                      Algorithm{"GearStiff", PlimAlgGearStiff, 10},
                      Algorithm{"Euler", PlimAlgEuler, 100},
                      Algorithm{"RungeKutta2", PlimAlgRungeKutta2, 100},
                      Algorithm{"RungeKutta4", PlimAlgRungeKutta4, 20},
                      Algorithm{"AdamsBashforth2", PlimAlgAdamsBashforth2, 100}),
    [](const ::testing::TestParamInfo<Algorithm>& info) { return std::string(info.param.name); });

// ---- Intravenous dose: exact solution of the linear system ----

constexpr int kN = 9;  // av, al, ar, af, as, ab, am, aucplas, aucr
using Vector = std::array<double, kN>;
using Matrix = std::array<Vector, kN>;
const char* const kIvStates[kN] = {"av", "al", "ar", "af", "as", "ab", "am", "aucplas", "aucr"};

Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix c{};
  for (int i = 0; i < kN; ++i)
    for (int k = 0; k < kN; ++k)
      for (int j = 0; j < kN; ++j) c[i][j] += a[i][k] * b[k][j];
  return c;
}

// exp(A) by scaling and squaring of a Taylor series.
Matrix Exponential(Matrix a) {
  double norm = 0.0;
  for (int j = 0; j < kN; ++j) {
    double column = 0.0;
    for (int i = 0; i < kN; ++i) column += std::fabs(a[i][j]);
    norm = std::max(norm, column);
  }
  int squarings = 0;
  while (norm > 0.125) {
    norm /= 2.0;
    ++squarings;
  }
  const double scale = std::ldexp(1.0, -squarings);
  for (Vector& row : a)
    for (double& x : row) x *= scale;
  Matrix sum{}, term{};
  for (int i = 0; i < kN; ++i) sum[i][i] = term[i][i] = 1.0;
  for (int n = 1; n <= 20; ++n) {
    term = Multiply(term, a);
    for (Vector& row : term)
      for (double& x : row) x /= n;
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) sum[i][j] += term[i][j];
  }
  for (int s = 0; s < squarings; ++s) sum = Multiply(sum, sum);
  return sum;
}

// The blood exchanges with five tissues by flow-limited uptake; the liver eliminates.
Matrix IvSystem() {
  const double bw = kBw;
  const double vv = 0.06 * bw, vl = 0.04 * bw, vr = 0.04 * bw, vf = 0.07 * bw, vb = 0.012 * bw;
  const double vs = 0.91 * bw - (vf + vl + vr + vb + vv);
  const double qc = std::pow(bw, 0.74) * 15.0;
  const double ql = 0.25 * qc, qf = 0.09 * qc, qs = 0.2 * qc, qb = 0.03 * qc;
  const double qr = qc - ql - qf - qs - qb;
  const double kf = std::pow(bw, -0.33) * 2.6;
  // Tissue i: volume, flow, partition; index into the state vector.
  struct Tissue {
    double v, q, p;
    int k;
  };
  const Tissue tissues[] = {{vl, ql, 1.2, 1}, {vr, qr, 1.4, 2}, {vf, qf, 5.57, 3}, {vs, qs, 0.15, 4}, {vb, qb, 1.4, 5}};
  Matrix a{};
  a[0][0] = -qc / vv;
  for (const Tissue& t : tissues) {
    a[0][t.k] += t.q / (t.v * t.p);     // venous return
    a[t.k][0] += t.q / vv;              // arterial supply
    a[t.k][t.k] -= t.q / (t.v * t.p);   // venous outflow
  }
  a[1][1] -= kf / 1.2;  // elimination from the liver ...
  a[6][1] += kf / 1.2;  // ... into am
  a[7][0] = 1.0 / vv;   // aucplas integrates the blood concentration
  a[8][2] = 1.0 / vr;   // aucr the concentration in r
  return a;
}

// Largest deviation from the exact solution over every tick of a run with an
// intravenous dose of 1 per body weight.
double IvRunError(int32_t ialg, int32_t nstp) {
  VelmoraHost h;
  h.Set("ivdose", 1.0);
  h.SetAlgorithm(ialg, nstp);
  h.RunBlocking();
  const Ticks ticks = h.OutputTicks();
  EXPECT_EQ(ticks.size(), 241u);
  Matrix step = IvSystem();
  for (Vector& row : step)
    for (double& x : row) x *= 0.1;
  const Matrix propagate = Exponential(step);
  Vector x{};
  x[0] = kBw;
  double worst = 0.0;
  for (size_t k = 0; k < ticks.size(); ++k) {
    for (int i = 0; i < kN; ++i) worst = std::max(worst, std::fabs(h.At(ticks[k], kIvStates[i]) - x[i]));
    Vector next{};
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) next[i] += propagate[i][j] * x[j];
    x = next;
  }
  EXPECT_NEAR(h.At(ticks.back(), "t"), 24.0, 1e-12);
  return worst;
}

// RK4 converges to the exact solution with order 4: halving the step divides the
// error by about 16.
TEST(VelmoraIntravenousDose, Rk4ConvergesToTheExactSolutionWithOrderFour) {
  const double coarse = IvRunError(PlimAlgRungeKutta4, 50);
  const double fine = IvRunError(PlimAlgRungeKutta4, 100);
  EXPECT_LT(fine, 1e-6);
  const double order = std::log2(coarse / fine);
  EXPECT_GT(order, 3.6);
  EXPECT_LT(order, 4.4);
}

// Gear controls its local error to the default tolerance of 1e-4 per state.
TEST(VelmoraIntravenousDose, GearStaysWithinItsErrorTolerance) {
  EXPECT_LT(IvRunError(PlimAlgGearStiff, 10), 1e-3);
}

// ---- Oral bolus and the gut ----

// Each dosing day starts with a bolus D = dose · bw in the stomach, emptied at the rate
// kas + kt; the part kt goes to the duodenum, which the body absorbs at kad.
TEST(VelmoraOralDose, StomachAndDuodenumFollowTheirClosedForms) {
  constexpr double kt = 0.3, d = kBw;
  constexpr double k = kKas + kt;
  struct Case {
    const char* name;
    int32_t ialg, nstp;
    double tolerance;  // per bolus: Gear's error tolerance, or rate · step of the switch
  };
  const Case cases[] = {{"Gear", PlimAlgGearStiff, 10, 1e-3}, {"RK4", PlimAlgRungeKutta4, 25, d * k * 0.004}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelmoraHost h;
    h.Set("dose", 1.0);
    h.Set("kt", kt);
    h.Set("dosingdays", 3.0);
    h.Set("stoptime", 96.0);
    h.SetAlgorithm(c.ialg, c.nstp);
    h.RunBlocking();
    const Ticks ticks = h.OutputTicks();
    ASSERT_EQ(ticks.size(), 961u);
    for (const VelmoraHost::Tick& tick : ticks) {
      const double t = h.At(tick, "t");
      const int given = std::min(3, static_cast<int>(t / 24.0) + 1);
      double stom = 0.0, duod = 0.0;
      for (int j = 0; j < given; ++j) {
        const double s = t - 24.0 * j;
        stom += d * std::exp(-k * s);
        duod += kt * d / (kKad - k) * (std::exp(-k * s) - std::exp(-kKad * s));
      }
      ASSERT_EQ(h.At(tick, "cumgdose"), given * 1.0 * kBw) << "t = " << t;
      ASSERT_NEAR(h.At(tick, "stom"), stom, given * c.tolerance) << "t = " << t;
      ASSERT_NEAR(h.At(tick, "duod"), duod, given * c.tolerance) << "t = " << t;
    }
  }
}

// ---- Inhalation ----

// For 8 hours the lung takes up R = inhdose · bw / 8 and passes klung · alung on.
TEST(VelmoraInhalation, LungFollowsItsClosedFormAndTheBodyGetsTheInhaledAmount) {
  constexpr double r = 1.0 * kBw / 8.0;
  VelmoraHost h;
  h.Set("inhdose", 1.0);
  h.SetAlgorithm(PlimAlgRungeKutta4, 25);
  h.RunBlocking();
  const Ticks ticks = h.OutputTicks();
  ASSERT_EQ(ticks.size(), 241u);
  const double alung8 = r / kKlung * (1.0 - std::exp(-kKlung * 8.0));
  for (const VelmoraHost::Tick& tick : ticks) {
    const double t = h.At(tick, "t");
    const double alung = t <= 8.0 ? r / kKlung * (1.0 - std::exp(-kKlung * t)) : alung8 * std::exp(-kKlung * (t - 8.0));
    // RK4's own error on the lung's slow decay is far below the switch at t = 8, which
    // can cost at most one step of intake.
    ASSERT_NEAR(h.At(tick, "alung"), alung, r * 0.004) << "t = " << t;
    ASSERT_EQ(h.At(tick, "rinh"), t < 8.0 ? r : 0.0) << "t = " << t;
    ASSERT_NEAR(AmountInSystem(h, tick), r * std::min(t, 8.0), r * 0.004) << "t = " << t;
  }
}

// ---- Daily infusion ----

TEST(VelmoraInfusion, RunsTheFirstTwelveHoursOfEachDosingDay) {
  constexpr double rate = 1.0 / 12.0 * kBw;
  VelmoraHost h;
  h.Set("ddose", 1.0);
  h.Set("dosingdays", 2.0);
  h.Set("stoptime", 72.0);
  h.SetAlgorithm(PlimAlgRungeKutta4, 20);
  h.RunBlocking();
  const Ticks ticks = h.OutputTicks();
  ASSERT_EQ(ticks.size(), 721u);
  for (const VelmoraHost::Tick& tick : ticks) {
    const double t = h.At(tick, "t");
    const bool on = std::fmod(t, 24.0) < 12.0 && t < 48.0;
    ASSERT_EQ(h.At(tick, "ddoserate"), on ? rate : 0.0) << "t = " << t;
  }
  // Each switch can misplace at most one step of infusion.
  const double tolerance = 4 * rate * 0.005;
  EXPECT_NEAR(h.At(TickAt(h, ticks, 12.0), "cumddose"), 1.0 * kBw, tolerance);
  EXPECT_NEAR(h.At(TickAt(h, ticks, 24.0), "cumddose"), 1.0 * kBw, tolerance);
  EXPECT_NEAR(h.At(TickAt(h, ticks, 48.0), "cumddose"), 2.0 * kBw, tolerance);
  EXPECT_NEAR(h.At(ticks.back(), "cumddose"), 2.0 * kBw, tolerance);
}

// ---- Drinking water ----

// With absorption off (kas = 0) the stomach keeps everything drunk, so `stom` is the
// integral of the drinking rate. A day's bouts deliver bav · dwdose · bw, the share
// fnight of it in the first 12 hours.
TEST(VelmoraDrinkingWater, BoutsDeliverTheDailyAmountSplitByNightFraction) {
  constexpr double daily = 1.0 * 1.0 * kBw;
  VelmoraHost h;
  h.Set("dwdose", 1.0);
  h.Set("kas", 0.0);
  h.Set("dosingdays", 2.0);
  h.Set("stoptime", 72.0);
  h.SetAlgorithm(PlimAlgRungeKutta4, 100);
  h.RunBlocking();
  const Ticks ticks = h.OutputTicks();
  ASSERT_EQ(ticks.size(), 721u);

  const double night = h.Get("dwrnight"), day = h.Get("dwrday");
  EXPECT_DOUBLE_EQ(night, daily * 0.8 * 1.5 / (0.75 * 12.0));
  EXPECT_DOUBLE_EQ(day, daily * 0.2 * 3.0 / (0.5 * 12.0));
  // Night bouts of 0.75 h every 1.5 h, day bouts of 0.5 h every 3 h from hour 12.
  const struct {
    double t, rate;
  } samples[] = {{0.0, night}, {0.7, night}, {0.8, 0.0}, {1.6, night}, {10.6, night}, {11.3, 0.0},
                 {11.9, 0.0},  {12.1, day},  {12.4, day}, {12.6, 0.0}, {14.9, 0.0},  {15.2, day},
                 {21.4, day},  {23.9, 0.0},  {24.2, night}, {36.1, day}, {48.2, 0.0}, {60.0, 0.0}};
  for (const auto& s : samples) EXPECT_EQ(h.At(TickAt(h, ticks, s.t), "dwing"), s.rate) << "t = " << s.t;

  // 16 night and 8 day switches a day, each misplacing at most one step of intake.
  const double perDay = (16 * night + 8 * day) * 0.001;
  EXPECT_NEAR(h.At(TickAt(h, ticks, 12.0), "stom"), 0.8 * daily, perDay);
  EXPECT_NEAR(h.At(TickAt(h, ticks, 24.0), "stom"), daily, perDay);
  EXPECT_NEAR(h.At(TickAt(h, ticks, 48.0), "stom"), 2.0 * daily, 2 * perDay);
  EXPECT_NEAR(h.At(ticks.back(), "stom"), 2.0 * daily, 2 * perDay);
  // Nothing absorbed: the body stays empty.
  EXPECT_EQ(h.At(ticks.back(), "av"), 0.0);
}

TEST(VelmoraDrinkingWater, DrinksOnlyOnTheFirstDays1DaysOfTheWeek) {
  constexpr double daily = kBw;
  VelmoraHost h;
  h.Set("dwdose", 1.0);
  h.Set("kas", 0.0);
  h.Set("days1", 5.0);
  h.Set("dosingdays", 10.0);
  h.Set("stoptime", 192.0);
  h.SetAlgorithm(PlimAlgRungeKutta4, 100);
  h.RunBlocking();
  const Ticks ticks = h.OutputTicks();
  ASSERT_EQ(ticks.size(), 1921u);
  EXPECT_EQ(h.Get("dayon"), 120.0);
  const double perDay = (16 * daily * 0.8 * 1.5 / 9.0 + 8 * daily * 0.2 * 3.0 / 6.0) * 0.001;
  EXPECT_NEAR(h.At(TickAt(h, ticks, 120.0), "stom"), 5.0 * daily, 5 * perDay);
  EXPECT_EQ(h.At(TickAt(h, ticks, 120.0), "dwing"), 0.0);
  EXPECT_EQ(h.At(TickAt(h, ticks, 150.0), "dwing"), 0.0);
  EXPECT_NEAR(h.At(TickAt(h, ticks, 168.0), "stom"), 5.0 * daily, 5 * perDay);
  EXPECT_GT(h.At(TickAt(h, ticks, 168.0), "dwing"), 0.0);  // a new week begins
  EXPECT_NEAR(h.At(ticks.back(), "stom"), 6.0 * daily, 6 * perDay);
}

}  // namespace

namespace {

// ---- One communication interval for the whole run ----

// With cint = 1e4 the run's only interval reaches far past the stop time: the
// error-controlled methods try steps far beyond 24 and reject them, and their stages and
// predictors evaluate the model there, where it raises its stop. The run must end at the
// first step they accept at or past 24 (the interval's steps are at most maxt = 1000
// long), with that step's time and states: those of the exact solution at that time.
struct LongInterval {
  const char* name;
  int32_t ialg;
  double tolerance;  // of the run, per state, relative and absolute
  double error;      // allowed deviation from the exact solution, per state
};

void PrintTo(const LongInterval& c, std::ostream* os) { *os << c.name; }

class VelmoraOneInterval : public ::testing::TestWithParam<LongInterval> {};

TEST_P(VelmoraOneInterval, EndsAtTheFirstAcceptedStepPastTheStopTimeOnTheExactSolution) {
  const LongInterval& c = GetParam();
  VelmoraHost h;
  h.Set("ivdose", 1.0);
  h.Set("cint", 1e4);
  h.SetAlgorithm(c.ialg, 10);
  if (c.tolerance > 0.0) {
    for (uint32_t s = 2; s <= 14; ++s) {
      PLIM(h.lib(), PlimSetRelativeError)(h.instance(), s, c.tolerance);
      PLIM(h.lib(), PlimSetAbsoluteError)(h.instance(), s, c.tolerance);
    }
  }
  h.RunBlocking();
  EXPECT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 5}));
  const Ticks ticks = h.OutputTicks();
  ASSERT_EQ(ticks.size(), 2u);  // the start, and the end of the run
  const double end = h.At(ticks.back(), "t");
  EXPECT_GE(end, 24.0);
  EXPECT_LE(end, 1000.0);
  // The stop text once: the model's stop at a trial point is not taken, nor its text written.
  size_t stops = 0;
  for (const std::string& s : h.Status()) stops += s == " ";
  EXPECT_EQ(stops, 1u);

  Matrix a = IvSystem();
  for (Vector& row : a)
    for (double& x : row) x *= end;
  const Matrix propagate = Exponential(a);
  for (int i = 0; i < kN; ++i) {
    const double exact = propagate[i][0] * kBw;
    EXPECT_NEAR(h.At(ticks.back(), kIvStates[i]), exact, c.error) << kIvStates[i] << " at t = " << end;
  }
}

INSTANTIATE_TEST_SUITE_P(
    VariableStepAlgorithms, VelmoraOneInterval,
    ::testing::Values(LongInterval{"AdamsMoulton", PlimAlgAdamsMoulton, 0.0, 1e-3},
                      LongInterval{"GearStiff", PlimAlgGearStiff, 0.0, 1e-3},
                      LongInterval{"Fehlberg12", PlimAlgRungeKuttaFehlberg2, 1e-6, 1e-3},
                      LongInterval{"Fehlberg45", PlimAlgRungeKuttaFehlberg5, 0.0, 1e-3},
                      LongInterval{"Rosenbrock", PlimAlgRosenbrock, 0.0, 1e-3},
                      LongInterval{"GearTight", PlimAlgGearStiff, 1e-8, 1e-6},
                      LongInterval{"Fehlberg45Tight", PlimAlgRungeKuttaFehlberg5, 1e-8, 1e-6},
                      LongInterval{"RosenbrockTight", PlimAlgRosenbrock, 1e-8, 1e-6},
                      LongInterval{"Dlsodes", PlimAlgDlsodes, 0.0, 1e-3},
                      LongInterval{"Cvode", PlimAlgCvode, 0.0, 1e-3}),
    [](const ::testing::TestParamInfo<LongInterval>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- Drinking water at a tight tolerance ----

// What the stomach holds of the drinking water (`z99980`, with no oral dose the whole of
// `stom`) at time `end`: the bouts of the load schedule on every day, emptied at kas.
double StomachFromDrinking(double end) {
  const double night = kBw * 0.8 * 1.5 / (0.75 * 12.0), day = kBw * 0.2 * 3.0 / (0.5 * 12.0);
  struct Bout {
    double from, to, rate;
  };
  std::vector<Bout> bouts;
  for (int d = 0; 24.0 * d < end; ++d) {
    for (int j = 0; j < 8; ++j) bouts.push_back({24.0 * d + 1.5 * j, 24.0 * d + 1.5 * j + 0.75, night});
    for (int j = 0; j < 4; ++j) bouts.push_back({24.0 * d + 12.0 + 3.0 * j, 24.0 * d + 12.5 + 3.0 * j, day});
  }
  double x = 0.0, t = 0.0;
  for (const Bout& b : bouts) {
    if (b.from >= end) break;
    const double to = std::min(b.to, end);
    x *= std::exp(-kKas * (b.from - t));
    const double decay = std::exp(-kKas * (to - b.from));
    x = x * decay + b.rate / kKas * (1.0 - decay);
    t = to;
  }
  return x * std::exp(-kKas * (end - t));
}

class VelmoraDrinkingWaterTight : public ::testing::TestWithParam<Algorithm> {};

// Eight days of drinking at a tolerance of 1e-8: the run ends at the stop time, and its
// last output point is the exact solution's there. A step accepted short of the stop time
// after an attempt past it had raised the stop used to end the run early, and
// Rosenbrock's last output held the states of a rejected attempt.
TEST_P(VelmoraDrinkingWaterTight, EndsAtTheStopTimeOnTheExactSolution) {
  VelmoraHost h;
  h.Set("dwdose", 1.0);
  h.Set("dosingdays", 10.0);
  h.Set("stoptime", 192.0);
  for (uint32_t s = 2; s <= 14; ++s) {
    PLIM(h.lib(), PlimSetRelativeError)(h.instance(), s, 1e-8);
    PLIM(h.lib(), PlimSetAbsoluteError)(h.instance(), s, 1e-8);
  }
  h.SetAlgorithm(GetParam().ialg, 10);
  h.RunBlocking();
  EXPECT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 5}));
  const Ticks ticks = h.OutputTicks();
  ASSERT_EQ(ticks.size(), 1921u);
  EXPECT_EQ(h.At(ticks.back(), "t"), 192.0);
  size_t stops = 0;
  for (const std::string& s : h.Status()) stops += s == " ";
  EXPECT_EQ(stops, 1u);
  EXPECT_NEAR(h.At(ticks.back(), "z99980"), StomachFromDrinking(192.0), 2e-6);
}

INSTANTIATE_TEST_SUITE_P(VariableStepAlgorithms, VelmoraDrinkingWaterTight,
                         ::testing::Values(Algorithm{"AdamsMoulton", PlimAlgAdamsMoulton, 10},
                                           Algorithm{"GearStiff", PlimAlgGearStiff, 10},
                                           Algorithm{"Fehlberg12", PlimAlgRungeKuttaFehlberg2, 10},
                                           Algorithm{"Fehlberg45", PlimAlgRungeKuttaFehlberg5, 10},
                                           Algorithm{"Rosenbrock", PlimAlgRosenbrock, 10},
                                           Algorithm{"Dlsodes", PlimAlgDlsodes, 10},
                                           Algorithm{"Cvode", PlimAlgCvode, 10}),
                         [](const ::testing::TestParamInfo<Algorithm>& info) { return std::string(info.param.name); });

}  // namespace
