// The library integrators (14 DLSODES, 15 CVODE) on the models' drinking-water schedule,
// whose bouts are pulses with pauses between them: every bout is absorbed, at the default
// tolerance and at tight ones, as Gear absorbs it, and the model's stop text arrives once.
// Both libraries used to choose their own steps past the end of the solver's step, longer
// than a pause, and stepped over whole bouts (`am` at t = 191 was 1.035 instead of 1.298
// on velmora; still 20 % off at 1e-10); the model's stop text arrived up to 47 times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "HostLibrary.h"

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

  // The drinking-water schedule of the issue: five drinking days a week, ten dosing days,
  // eight days in all.
  Outcome Drink(int32_t ialg, double tolerance) {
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

INSTANTIATE_TEST_SUITE_P(BothModels, DosingPulses,
                         ::testing::Values(Case{"velmora", PLIM_VELMORA_PATH}, Case{"quensit", PLIM_QUENSIT_PATH}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
