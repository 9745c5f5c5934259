// Velmora under the error-controlled one-step methods: every step is a linear
// combination of derivative evaluations, so the dosed amount is kept to rounding, and at
// a tight tolerance each follows the same trajectory as the Gear method.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <tuple>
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

// The model stops at its first evaluation at or past the stop time that belongs to an
// accepted step: the solver's evaluation after the step. A rejected attempt of the last
// step, or a stage of it, reaching the stop time does not end the run, so it ends with the
// last interval, at the stop time.
void ExpectEndAtTheStopTime(double t, double stoptime) { EXPECT_EQ(t, stoptime); }

class VelmoraAgreement : public ::testing::TestWithParam<Method> {};

TEST_P(VelmoraAgreement, WithGearAtATightTolerance) {
  const double tol = 1e-8;
  VelmoraHost gearHost;
  const std::vector<VelmoraHost::Tick> gear = RunAtTolerance(gearHost, PlimAlgGearStiff, tol);
  VelmoraHost h;
  const std::vector<VelmoraHost::Tick> ticks = RunAtTolerance(h, GetParam().ialg, tol);
  ASSERT_EQ(ticks.size(), 241u);
  ASSERT_EQ(gear.size(), 241u);
  ExpectEndAtTheStopTime(h.Get("t"), 24.0);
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
  ExpectEndAtTheStopTime(h.At(ticks.back(), "t"), 48.0);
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

// Runs a modeller makes, each under every error-controlled algorithm: an attempt or a
// stage past the stop time must not end the run short of it (they ended at 23.997 and
// 23.994 under the Fehlberg pairs, with no output at 24).
struct StopCase {
  const char* name;
  double ivdose, inhdose, bw, cint;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class VelmoraStopTime : public ::testing::TestWithParam<std::tuple<StopCase, Method>> {};

TEST_P(VelmoraStopTime, LastOutputIsAtTheStopTime) {
  const StopCase& c = std::get<0>(GetParam());
  VelmoraHost h;
  h.Set("ivdose", c.ivdose);
  h.Set("inhdose", c.inhdose);
  h.Set("bw", c.bw);
  h.Set("cint", c.cint);
  h.SetAlgorithm(std::get<1>(GetParam()).ialg, 10);
  h.RunBlocking();
  EXPECT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 5}));
  const std::vector<VelmoraHost::Tick> ticks = h.OutputTicks();
  ASSERT_EQ(ticks.size(), static_cast<size_t>(24.0 / c.cint + 0.5) + 1);
  EXPECT_EQ(h.At(ticks.back(), "t"), 24.0);
  EXPECT_NEAR(h.At(ticks[ticks.size() - 2], "t"), 24.0 - c.cint, 1e-12);
  size_t stops = 0;
  for (const std::string& s : h.Status()) stops += s == " ";
  EXPECT_EQ(stops, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, VelmoraStopTime,
    ::testing::Combine(::testing::Values(StopCase{"IvAndInhalation", 1.0, 2.0, 0.25, 0.1},
                                         StopCase{"OneIntervalOf24", 1.0, 0.0, 0.22, 24.0}),
                       ::testing::Values(Method{"AdamsMoulton", PlimAlgAdamsMoulton},
                                         Method{"GearStiff", PlimAlgGearStiff},
                                         Method{"Fehlberg12", PlimAlgRungeKuttaFehlberg2},
                                         Method{"Fehlberg45", PlimAlgRungeKuttaFehlberg5},
                                         Method{"Rosenbrock", PlimAlgRosenbrock}, Method{"Dlsodes", PlimAlgDlsodes},
                                         Method{"Cvode", PlimAlgCvode})),
    [](const ::testing::TestParamInfo<std::tuple<StopCase, Method>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
