// Velmora under the error-controlled one-step methods: every step is a linear
// combination of derivative evaluations, so the dosed amount is kept to rounding, and at
// a tight tolerance each follows the same trajectory as the Gear method.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "VelmoraHarness.h"

namespace {

constexpr uint32_t kFirstState = 2;  // symbol 1 is the time; 13 states follow
constexpr uint32_t kLastState = 14;

struct Method {
  const char* name;
  int32_t ialg;
};

void PrintTo(const Method& m, std::ostream* os) { *os << m.name; }

// Every input route at once: intravenous, oral boluses, infusion, inhalation.
std::vector<VelmoraHost::Tick> RunAtTolerance(VelmoraHost& h, int32_t ialg, double tol) {
  h.Set("ivdose", 1.0);
  h.Set("dose", 1.0);
  h.Set("ddose", 1.0);
  h.Set("inhdose", 1.0);
  h.Set("kt", 0.3);
  for (uint32_t s = kFirstState; s <= kLastState; ++s) {
    PLIM(h.lib(), PlimSetRelativeError)(h.instance(), s, tol);
    PLIM(h.lib(), PlimSetAbsoluteError)(h.instance(), s, tol);
  }
  h.SetAlgorithm(ialg, 10);
  h.RunBlocking();
  EXPECT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 5}));
  return h.OutputTicks();
}

// The model stops at its first evaluation at or past the stop time. A rejected attempt
// of the last step may make that evaluation, and the run then ends on the shorter step
// that passed: only the last interval is cut.
void ExpectEndInTheLastInterval(double t, double stoptime) {
  EXPECT_GT(t, stoptime - 0.1);
  EXPECT_LE(t, stoptime);
}

class VelmoraAgreement : public ::testing::TestWithParam<Method> {};

TEST_P(VelmoraAgreement, WithGearAtATightTolerance) {
  const double tol = 1e-8;
  VelmoraHost gearHost;
  const std::vector<VelmoraHost::Tick> gear = RunAtTolerance(gearHost, PlimAlgGearStiff, tol);
  VelmoraHost h;
  const std::vector<VelmoraHost::Tick> ticks = RunAtTolerance(h, GetParam().ialg, tol);
  ASSERT_EQ(ticks.size(), 241u);
  ASSERT_EQ(gear.size(), 241u);
  ExpectEndInTheLastInterval(h.Get("t"), 24.0);
  for (const std::string& s : h.Status()) EXPECT_EQ(s.find("error"), std::string::npos) << s;

  double worst = 0.0;
  for (size_t k = 0; k < 240; ++k) {
    ASSERT_EQ(ticks[k].values[0], gear[k].values[0]);
    for (uint32_t s = kFirstState; s <= kLastState; ++s) {
      const double a = ticks[k].values[s - 1];
      const double b = gear[k].values[s - 1];
      worst = std::max(worst, std::fabs(a - b) / (1.0 + std::fabs(b)));
    }
  }
  // Both hold their local errors to the tolerance; their global errors, and so their
  // difference, stay within a modest multiple of it.
  EXPECT_LT(worst, 100.0 * tol);
}

INSTANTIATE_TEST_SUITE_P(Methods, VelmoraAgreement,
                         ::testing::Values(Method{"Fehlberg45", PlimAlgRungeKuttaFehlberg5},
                                           Method{"Rosenbrock", PlimAlgRosenbrock}),
                         [](const ::testing::TestParamInfo<Method>& info) { return std::string(info.param.name); });

class VelmoraBalance : public ::testing::TestWithParam<Method> {};

// The intravenous dose, the boluses (`cumgdose`) and the infusion (`cumddose`) are
// counted by the model; the flows between compartments cancel.
TEST_P(VelmoraBalance, KeepsTheDosedAmountAtTheDefaultTolerance) {
  VelmoraHost h;
  h.Set("ivdose", 1.0);
  h.Set("dose", 2.0);
  h.Set("ddose", 1.5);
  h.Set("kt", 0.3);
  h.Set("dosingdays", 2.0);
  h.Set("stoptime", 48.0);
  h.SetAlgorithm(GetParam().ialg, 10);
  h.RunBlocking();
  ASSERT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 5}));
  // The algorithm ran itself, not the substitute with its warnings.
  EXPECT_EQ(h.GetLong("ialg"), GetParam().ialg);
  for (const std::string& s : h.Status()) EXPECT_EQ(s.find("WARNING"), std::string::npos) << s;
  const std::vector<VelmoraHost::Tick> ticks = h.OutputTicks();
  ASSERT_EQ(ticks.size(), 481u);
  ExpectEndInTheLastInterval(h.At(ticks.back(), "t"), 48.0);
  constexpr double kBw = 0.22;
  double worst = 0.0;
  for (const VelmoraHost::Tick& k : ticks) {
    const double dosed = kBw + h.At(k, "cumgdose") + h.At(k, "cumddose");
    worst = std::max(worst, std::fabs(AmountInSystem(h, k) - dosed));
  }
  EXPECT_LT(worst, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Methods, VelmoraBalance,
                         ::testing::Values(Method{"Fehlberg12", PlimAlgRungeKuttaFehlberg2},
                                           Method{"Fehlberg45", PlimAlgRungeKuttaFehlberg5},
                                           Method{"Rosenbrock", PlimAlgRosenbrock}),
                         [](const ::testing::TestParamInfo<Method>& info) { return std::string(info.param.name); });

}  // namespace
