// The library integrators (14 DLSODES, 15 CVODE) on the models' drinking-water schedule,
// whose bouts are pulses with pauses between them: every bout is absorbed, at the default
// tolerance and at tight ones, as Gear absorbs it, and the model's stop text arrives once.
// Both libraries used to choose their own steps past the end of the solver's step, longer
// than a pause, and stepped over whole bouts (`am` at t = 191 was 1.035 instead of 1.298
// on velmora; still 20 % off at 1e-10); the model's stop text arrived up to 47 times.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "HostLibrary.h"
#include "MatrixExponential.h"

namespace {

constexpr uint32_t kStates = 13;  // symbols 2..14 in both models

struct Outcome {
  std::vector<std::vector<double>> ticks;  // time and states at every output point
  std::vector<std::string> status;
  double am = 0.0;
  double t = 0.0;
};

Outcome* g_run = nullptr;

struct Library {
  explicit Library(const char* path) : lib(path) {
    PLIM(lib, PlimInitialize)();
    index = PLIM(lib, PlimCreate)();
    PLIM(lib, PlimAddStatusCallback)(index, 0, &OnStatus);
    PLIM(lib, PlimAddTickCallbackFunction)(index, 0, &OnTick);
  }
  ~Library() { PLIM(lib, PlimFinalize)(); }

  uint32_t Symbol(const char* name) const { return PLIM(lib, PlimGetSymbolIndex)(name); }

  // The drinking-water schedule: five drinking days a week, ten dosing days, eight days in
  // all; with `everyInput` also an intravenous dose, daily boluses, continuous oral dosing
  // and (velmora) inhalation.
  Outcome Drink(int32_t ialg, double tolerance, bool everyInput = false) {
    if (everyInput)
      for (const char* input : {"ivdose", "dose", "ddose", "inhdose"})
        if (Symbol(input) != 0) PLIM(lib, PlimSetDouble)(index, Symbol(input), 1.0);
    PLIM(lib, PlimSetDouble)(index, Symbol("dwdose"), 1.0);
    PLIM(lib, PlimSetDouble)(index, Symbol("days1"), 5.0);
    PLIM(lib, PlimSetDouble)(index, Symbol("dosingdays"), 10.0);
    PLIM(lib, PlimSetDouble)(index, Symbol("stoptime"), 192.0);
    PLIM(lib, PlimSetLong)(index, Symbol("ialg"), ialg);
    for (uint32_t s = 2; s < 2 + kStates; ++s) {
      PLIM(lib, PlimSetRelativeError)(index, s, tolerance);
      PLIM(lib, PlimSetAbsoluteError)(index, s, tolerance);
    }
    Outcome run;
    g_run = &run;
    PLIM(lib, PlimStartBlocking)(index);
    g_run = nullptr;
    run.am = PLIM(lib, PlimGetDouble)(index, Symbol("am"));
    run.t = PLIM(lib, PlimGetDouble)(index, 1);
    return run;
  }

  static void OnStatus(uint32_t, uint32_t, const char* text) {
    if (g_run) g_run->status.push_back(text ? text : "");
  }
  static void OnTick(uint32_t instance, uint32_t, PlimTickType type) {
    if (!g_run || type != PlimTickOutput) return;
    // Symbol 1 is the time; the states follow.
    std::vector<double> values;
    for (uint32_t s = 1; s < 2 + kStates; ++s) values.push_back(current->Get(instance, s));
    g_run->ticks.push_back(values);
  }
  double Get(uint32_t instance, uint32_t symbol) const { return PLIM(lib, PlimGetDouble)(instance, symbol); }
  // A model parameter (after a run, its computed volumes and flows too); 0 where the
  // model has no such variable.
  double Parameter(const char* name) const {
    const uint32_t s = Symbol(name);
    return s == 0 ? 0.0 : PLIM(lib, PlimGetDouble)(index, s);
  }

  static inline const Library* current = nullptr;
  HostLibrary lib;
  uint32_t index = 0;
};

// The largest difference from the reference over every output point, for each state
// relative to the largest value the state takes in the reference run.
double WorstRelativeDeviation(const Outcome& run, const Outcome& reference) {
  EXPECT_EQ(run.ticks.size(), reference.ticks.size());
  std::vector<double> scale(kStates + 1, 0.0);
  for (const auto& tick : reference.ticks)
    for (uint32_t i = 1; i <= kStates; ++i) scale[i] = std::max(scale[i], std::fabs(tick[i]));
  double worst = 0.0;
  for (size_t k = 0; k < std::min(run.ticks.size(), reference.ticks.size()); ++k) {
    EXPECT_EQ(run.ticks[k][0], reference.ticks[k][0]) << k;
    for (uint32_t i = 1; i <= kStates; ++i)
      if (scale[i] > 0.0)
        worst = std::max(worst, std::fabs(run.ticks[k][i] - reference.ticks[k][i]) / scale[i]);
  }
  return worst;
}

struct Case {
  const char* name;
  const char* path;
};

class DosingPulses : public ::testing::TestWithParam<Case> {};

TEST_P(DosingPulses, LibraryIntegratorsAbsorbEveryDrinkingBoutAsGearDoes) {
  Library library(GetParam().path);
  Library::current = &library;
  const Outcome reference = library.Drink(PlimAlgGearStiff, 1e-10);
  ASSERT_EQ(reference.t, 192.0);
  ASSERT_EQ(reference.ticks.size(), 1921u);
  ASSERT_GT(reference.am, 0.5);

  // The bound for each tolerance on the deviation from Gear at 1e-10, relative to each
  // state's largest value. Measured against the exact solution of the linear model: at
  // 1e-10 within 2e-7 (Gear 6e-8), at 1e-8 within 9e-6 (Gear 3e-6); at the default 1e-4
  // DLSODES within 1.2 % and CVODE, whose root-mean-square error test takes one relative
  // tolerance for all states, within 5 % in the gut during bouts, and `am` within 0.5 %
  // and 2.1 % (Gear 0.13 %).
  const struct {
    double tolerance;
    double bound;
    double amBound;
  } tolerances[] = {{1e-4, 0.1, 0.05}, {1e-8, 5e-5, 1e-5}, {1e-10, 1e-6, 1e-7}};
  for (int32_t ialg : {PlimAlgDlsodes, PlimAlgCvode}) {
    for (const auto& c : tolerances) {
      SCOPED_TRACE("ialg " + std::to_string(ialg) + ", tolerance " + std::to_string(c.tolerance));
      const Outcome run = library.Drink(ialg, c.tolerance);
      EXPECT_EQ(run.t, 192.0);
      EXPECT_LT(WorstRelativeDeviation(run, reference), c.bound);
      EXPECT_NEAR(run.am, reference.am, c.amBound * reference.am);
      // The model's stop text, once: no library evaluates the model past the end of a step.
      EXPECT_EQ(run.status, std::vector<std::string>{" "});
    }
  }
  // CVODE at 1e-12 too: where a bout ends inside one of its steps, its error test may
  // fail eight times in a row on the way down to order 1 and a reloaded history (its
  // own limit of seven ended the velmora run at t = 24.75).
  {
    SCOPED_TRACE("ialg 15, tolerance 1e-12");
    const Outcome run = library.Drink(PlimAlgCvode, 1e-12);
    EXPECT_EQ(run.t, 192.0);
    EXPECT_LT(WorstRelativeDeviation(run, reference), 1e-6);
    EXPECT_EQ(run.status, std::vector<std::string>{" "});
  }
  Library::current = nullptr;
}

// ---- The exact solution ----

// Both models are linear with inputs that are constant between switches, and every
// switch lies on a multiple of kPiece hours: x' = A x + B u, with u = (drinking rate,
// continuous oral rate, inhalation rate, boluses given so far), solved exactly piece by
// piece with the exponential of the augmented matrix [[A, B], [0, 0]] kPiece.
constexpr double kPiece = 0.05;
constexpr int kInputs = 4;
using exact::Matrix;

// The states at every output point (0.1 h) of the run that Library::Drink makes, from
// the model's equations with its parameter values, in the order of its symbols 2..14.
std::vector<std::vector<double>> ExactTicks(const Library& library, bool everyInput, size_t ticks) {
  auto p = [&](const char* name) { return library.Parameter(name); };
  auto at = [&](const char* name) {
    const uint32_t s = library.Symbol(name);
    EXPECT_TRUE(s >= 2 && s < 2 + kStates) << name;
    return static_cast<int>(s) - 2;
  };
  const bool lung = library.Symbol("alung") != 0;
  const int n = kStates;
  Matrix m(n + kInputs, std::vector<double>(n + kInputs, 0.0));
  const int av = at("av"), al = at("al"), duod = at("duod"), cumddose = at("cumddose");
  const int stomach = at(lung ? "z99980" : "z99983");
  const double vv = p("vv"), qc = p("qc");
  m[av][av] = -qc / vv;
  m[at("aucplas")][av] = 1.0 / vv;
  struct Tissue {
    const char* amount;
    double v, q, partition;
  };
  const Tissue tissues[] = {{"al", p("vl"), p("ql"), p("pl")}, {"ar", p("vr"), p("qr"), p("pr")},
                            {"af", p("vf"), p("qf"), p("pf")}, {"as", p("vs"), p("qs"), p("ps")},
                            {"ab", p("vb"), p("qb"), p("pb")}};
  for (const Tissue& t : tissues) {
    const int k = at(t.amount);
    m[av][k] += t.q / (t.v * t.partition);
    m[k][av] += t.q / vv;
    m[k][k] -= t.q / (t.v * t.partition);
  }
  m[at("aucr")][at("ar")] = 1.0 / p("vr");
  if (!lung) m[at("aucl")][al] = 1.0 / p("vl");
  const double kf = p("kf"), kas = p("kas"), kt = p("kt"), kad = p("kad");
  m[al][al] -= kf / p("pl");  // elimination, into am
  m[at("am")][al] += kf / p("pl");
  // The stomach holds the state plus everything dosed by mouth: cumddose and the boluses.
  for (int from : {stomach, cumddose}) {
    m[stomach][from] -= kas + kt;
    m[duod][from] += kt;
    m[al][from] += kas;
  }
  m[duod][duod] -= kad;
  m[al][duod] += kad;
  if (lung) {
    const int alung = at("alung");
    m[alung][alung] -= p("klung");
    m[av][alung] += p("klung");
    m[alung][n + 2] = 1.0;
  }
  m[stomach][n + 0] = 1.0;
  m[cumddose][n + 1] = 1.0;
  m[stomach][n + 3] = -(kas + kt);
  m[duod][n + 3] = kt;
  m[al][n + 3] = kas;
  const Matrix step = exact::Exponential(m, kPiece);

  // The inputs on the piece around t, as the model's schedule has them.
  const double night = lung ? 12.0 : p("darkhrs"), days = p("dosingdays"), bw = p("bw");
  const double dose = p("dose"), ddose = p("ddose"), inhdose = p("inhdose");
  auto within = [](double t, double period, double width) { return std::fmod(t, period) < width; };
  auto inputs = [&](double t) {
    const bool dosing = t < days * 24.0, dark = within(t, 24.0, night);
    const double drinking = dosing && within(t, 168.0, p("dayon"))
                                ? (dark ? p("dwrnight") * within(t, p("per1"), p("dur1"))
                                        : p("dwrday") * within(t, p("per2"), p("dur2")))
                                : 0.0;
    const double oral = dosing && dark ? ddose / night * bw : 0.0;
    const double inhaled = lung && t < 8.0 ? inhdose * bw / 8.0 : 0.0;
    const double boluses = std::min(days, std::floor(t / 24.0) + 1.0) * dose * bw;
    return std::array<double, kInputs>{drinking, oral, inhaled, boluses};
  };

  std::vector<double> x(n, 0.0);
  x[av] = everyInput ? p("ivdose") * bw : 0.0;
  std::vector<std::vector<double>> out;
  const int perTick = static_cast<int>(std::lround(0.1 / kPiece));
  for (size_t k = 0; k < ticks; ++k) {
    out.push_back(x);
    for (int j = 0; j < perTick; ++j) {
      const auto u = inputs((static_cast<double>(k * perTick + j) + 0.5) * kPiece);
      std::vector<double> next(n, 0.0);
      for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) next[r] += step[r][c] * x[c];
        for (int c = 0; c < kInputs; ++c) next[r] += step[r][n + c] * u[c];
      }
      x = next;
    }
  }
  return out;
}

// The largest difference from the exact solution over every output point, for each state
// relative to its largest exact value.
double WorstDeviationFromExact(const Outcome& run, const std::vector<std::vector<double>>& exact) {
  std::vector<double> scale(kStates, 0.0);
  for (const auto& x : exact)
    for (uint32_t i = 0; i < kStates; ++i) scale[i] = std::max(scale[i], std::fabs(x[i]));
  double worst = 0.0;
  for (size_t k = 0; k < std::min(run.ticks.size(), exact.size()); ++k) {
    EXPECT_NEAR(run.ticks[k][0], 0.1 * static_cast<double>(k), 1e-9);
    for (uint32_t i = 0; i < kStates; ++i)
      if (scale[i] > 0.0) worst = std::max(worst, std::fabs(run.ticks[k][i + 1] - exact[k][i]) / scale[i]);
  }
  return worst;
}

// A run of Library::Drink in a library of its own: its largest deviation from the exact
// solution, or a failure when it does not reach the end.
double DeviationOfRun(const char* path, int32_t ialg, double tolerance, bool everyInput) {
  Library library(path);
  Library::current = &library;
  const Outcome run = library.Drink(ialg, tolerance, everyInput);
  Library::current = nullptr;
  EXPECT_NEAR(run.t, 192.0, 1e-9);
  EXPECT_EQ(run.ticks.size(), 1921u);
  if (run.ticks.size() != 1921u) return HUGE_VAL;
  return WorstDeviationFromExact(run, ExactTicks(library, everyInput, run.ticks.size()));
}

// Tight tolerances: every variable-step algorithm with an error control finishes both
// schedules, on the exact solution. DLSODES failed at 1e-12 and 1e-13 ("repeated error test
// failures" at t = 83.25, 5.25, 33.75): its steps ended a rounding error beside a drinking
// bout's edge (83.250000000000014, 5.2499999999999991), and the model saw the edge inside
// the step, an ulp from its end or its start, where no step of its own can reach it.
// Runge-Kutta-Fehlberg 4(5) stopped at t = 72 on velmora's boluses at 1e-13 ("Cannot
// satisfy error criterion"): its last stage, at the end of a step that ends on a bolus,
// saw the bolus, and no step down to its smallest (1e-10) passed.
TEST_P(DosingPulses, TightTolerancesEndOnTheExactSolution) {
  for (bool everyInput : {false, true}) {
    for (int32_t ialg : {PlimAlgAdamsMoulton, PlimAlgGearStiff, PlimAlgRungeKuttaFehlberg5, PlimAlgRosenbrock,
                         PlimAlgDlsodes, PlimAlgCvode}) {
      for (double tolerance : {1e-11, 1e-12, 1e-13}) {
        SCOPED_TRACE(std::string(everyInput ? "every input" : "drinking water") + ", ialg " + std::to_string(ialg) +
                     ", tolerance " + std::to_string(tolerance));
        const double worst = DeviationOfRun(GetParam().path, ialg, tolerance, everyInput);
        // Within 1e-8 of each state's largest value, but on the drinking schedule more gets
        // through at 1e-11 and 1e-12: Adams-Moulton's error grows over the run to some 2000
        // times the tolerance and Fehlberg's, where its steps cross bouts' edges, to some
        // 3000 times it, at every tolerance alike (2.3e-8 and 4.0e-8 on velmora at 1e-11);
        // CVODE accepts a step of its own across a bout's end inside one of the solver's
        // steps (7.2e-8 on velmora at 1e-12, from the end at t = 3.75).
        EXPECT_LT(worst, ialg == PlimAlgDlsodes ? 1e-8 : 1e-7);
      }
    }
  }
}

// DLSODES keeps its accuracy at the usual tolerances on both schedules.
TEST_P(DosingPulses, DlsodesFollowsTheExactSolutionAtEveryTolerance) {
  for (bool everyInput : {false, true}) {
    for (double tolerance : {1e-4, 1e-6, 1e-8, 1e-10}) {
      SCOPED_TRACE(std::string(everyInput ? "every input" : "drinking water") + ", tolerance " +
                   std::to_string(tolerance));
      const double worst = DeviationOfRun(GetParam().path, PlimAlgDlsodes, tolerance, everyInput);
      // The error test holds each step's error to the tolerance; over 192 h and some 700
      // bout edges the global error stays within a thousand times it (measured: 9e-3 at
      // 1e-4, 7e-8 at 1e-10, as before steps were kept off the edges).
      EXPECT_LT(worst, 1e3 * tolerance);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothModels, DosingPulses,
                         ::testing::Values(Case{"velmora", PLIM_VELMORA_PATH}, Case{"quensit", PLIM_QUENSIT_PATH}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
