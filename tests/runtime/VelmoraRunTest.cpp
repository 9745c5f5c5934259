// Runs of the velmora library from a host: how a run starts, proceeds interval by
// interval and ends, on the host's thread and on the worker, and how parameter changes
// between runs and continued runs act on the results.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "VelmoraHarness.h"

namespace {

constexpr double kBw = 0.22;

struct RunCase {
  const char* name;
  int32_t ialg;
  int32_t nstp;
  bool threaded;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class VelmoraRunToStopTime : public ::testing::TestWithParam<RunCase> {};

// An intravenous dose makes the run non-trivial; the run must still stop exactly at 24
// after 240 intervals of 0.1, deliver the stop text once and, for Gear, its statistics.
TEST_P(VelmoraRunToStopTime, RunsEveryIntervalAndEndsExactlyAtTheStopTime) {
  const RunCase& c = GetParam();
  VelmoraHost h;
  h.Set("ivdose", 1.0);
  h.SetAlgorithm(c.ialg, c.nstp);
  if (c.threaded) {
    ASSERT_TRUE(h.RunThreaded());
  } else {
    h.RunBlocking();
  }

  EXPECT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 5}));
  const std::vector<VelmoraHost::Tick> ticks = h.OutputTicks();
  ASSERT_EQ(ticks.size(), 241u);  // 240 interval starts and the final tick
  EXPECT_EQ(h.TickCount(), 241u);
  for (size_t k = 0; k < 240; ++k)
    EXPECT_NEAR(h.At(ticks[k], "t"), k / 10.0, 1e-12) << "tick " << k;
  EXPECT_EQ(h.At(ticks.back(), "t"), 24.0);
  EXPECT_EQ(h.Get("t"), 24.0);

  const std::vector<std::string> status = h.Status();
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status[0], " ");
  size_t stops = 0;
  for (const std::string& s : status) stops += s == " ";
  EXPECT_EQ(stops, 1u);
  if (c.ialg == PlimAlgGearStiff) {
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[1].rfind("Count of times state controlled step size\n", 0), 0u) << status[1];
  }

  // What was given intravenously is still all there at the end.
  EXPECT_NEAR(AmountInSystem(h, ticks.back()), kBw, 1e-12);
  EXPECT_GT(h.At(ticks.back(), "am"), 0.9 * kBw);  // mostly eliminated after a day

  const std::vector<std::thread::id> threads = h.StateThreads();
  const std::vector<std::thread::id> tickThreads = h.TickThreads();
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads[0], std::this_thread::get_id());  // state 1 inside the host's call
  const std::thread::id runner = c.threaded ? threads[1] : std::this_thread::get_id();
  if (c.threaded) {
    EXPECT_NE(runner, std::this_thread::get_id());
  }
  EXPECT_EQ(threads[2], runner);
  for (const std::thread::id& id : tickThreads) EXPECT_EQ(id, runner);
}

INSTANTIATE_TEST_SUITE_P(
    GearAndRk4, VelmoraRunToStopTime,
    ::testing::Values(RunCase{"GearBlocking", PlimAlgGearStiff, 10, false},
                      RunCase{"GearThreaded", PlimAlgGearStiff, 10, true},
                      RunCase{"Rk4Blocking", PlimAlgRungeKutta4, 20, false},
                      RunCase{"Rk4Threaded", PlimAlgRungeKutta4, 20, true},
                      RunCase{"Rk4HundredStepsBlocking", PlimAlgRungeKutta4, 100, false}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST(VelmoraRun, LoadValuesKeepEveryStateAtZeroAndStopOnceAtTwentyFour) {
  VelmoraHost h;
  h.RunBlocking();
  EXPECT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 5}));
  const std::vector<VelmoraHost::Tick> ticks = h.OutputTicks();
  ASSERT_EQ(ticks.size(), 241u);
  for (const VelmoraHost::Tick& k : ticks)
    for (uint32_t s = 2; s <= 14; ++s) ASSERT_EQ(k.values[s - 1], 0.0) << "state " << s;
  EXPECT_EQ(h.At(ticks.back(), "t"), 24.0);
  const std::vector<std::string> status = h.Status();
  ASSERT_GE(status.size(), 1u);
  EXPECT_EQ(status[0], " ");
}

// The blood compartment's fastest rate is about 450 per hour, so RK4 with h = 0.01 is
// outside its stability interval (|h·λ| ≤ 2.78): once a dose is given the solution
// grows until the arithmetic overflows, and the run must end in the error state
// instead of finishing with meaningless numbers.
TEST(VelmoraRun, Rk4WithTenStepsPerIntervalEndsInTheErrorStateOnceDosed) {
  VelmoraHost h;
  h.Set("ivdose", 1.0);
  h.SetAlgorithm(PlimAlgRungeKutta4, 10);
  h.RunBlocking();
  EXPECT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 10, 5}));
  const std::vector<VelmoraHost::Tick> ticks = h.OutputTicks();
  ASSERT_FALSE(ticks.empty());
  EXPECT_LT(h.At(ticks.back(), "t"), 24.0);  // no final tick at the stop time
  EXPECT_LT(ticks.size(), 241u);
  for (const std::string& s : h.Status()) EXPECT_NE(s, " ");  // never reached the stop time
  // Unstable, not merely inaccurate: the blood amount left every physical bound.
  EXPECT_GT(std::fabs(h.At(ticks.back(), "av")), 1e100);
}

// A day of drinking water takes in bav x dwdose x bw (0.22 here): its bouts switch on and
// off at multiples of 0.25 hours, so with cint 0.1 and an even nstp every edge lies on a
// step's end, and RK4 integrates the piecewise-constant input exactly whatever the step.
// Steps summed up to those ends missed them by a rounding error, and RK4 took in 0.22010
// at 20 steps per interval.
TEST(VelmoraRun, Rk4TakesInExactlyTheDrinkingWaterGivenWhenBoutEdgesAreOnStepEnds) {
  for (int32_t nstp : {20, 100, 1000}) {
    VelmoraHost h;
    h.Set("dwdose", 1.0);
    h.SetAlgorithm(PlimAlgRungeKutta4, nstp);
    h.RunBlocking();
    const std::vector<VelmoraHost::Tick> ticks = h.OutputTicks();
    ASSERT_FALSE(ticks.empty());
    const VelmoraHost::Tick& last = ticks.back();
    ASSERT_EQ(h.At(last, "t"), 24.0);
    double intake = 0.0;
    for (const char* name : {"alung", "av", "stom", "duod", "al", "am", "ar", "af", "as", "ab"})
      intake += h.At(last, name);
    const double given = h.Get("bav") * h.Get("dwdose") * h.Get("bw");
    EXPECT_NEAR(intake, given, 1e-12) << nstp << " steps per interval";
  }
}

// A body weight that is not a finite number reaches the states through the initial
// section without a status flag (a quiet NaN raises none, an infinite factor neither).
// Every algorithm must end such a run after its first step, as a floating-point fault,
// instead of integrating NaN for ever.
TEST(VelmoraRun, NonFiniteBodyWeightEndsTheRunInTheErrorStateUnderEveryAlgorithm) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  for (double bw : {nan, inf, -inf}) {
    for (int32_t ialg : {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15}) {
      SCOPED_TRACE("bw " + std::to_string(bw) + ", ialg " + std::to_string(ialg));
      VelmoraHost h;
      h.Set("bw", bw);
      h.Set("ivdose", 1.0);
      h.SetAlgorithm(ialg, 10);
      h.RunBlocking();
      EXPECT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 10, 5}));
      EXPECT_LT(h.Get("t"), 0.1);
    }
  }
}

// A NaN written by the host into a state that no derivative reads (the amount
// metabolised) leaves every derivative finite: the continued run must still end, within
// its first step.
TEST(VelmoraRun, NotANumberInAStateEndsTheContinuedRunUnderGearAndRk4) {
  for (int32_t ialg : {PlimAlgGearStiff, PlimAlgRungeKutta4}) {
    SCOPED_TRACE(ialg);
    VelmoraHost h;
    h.Set("ivdose", 1.0);
    h.Set("stoptime", 1.0);
    h.SetAlgorithm(ialg, 100);
    h.RunBlocking();
    ASSERT_EQ(h.Get("t"), 1.0);
    h.Set("am", std::nan(""));
    h.Set("stoptime", 2.0);
    h.ContinueBlocking();
    EXPECT_EQ(h.States(), (std::vector<uint32_t>{11, 1, 10, 5}));
    EXPECT_LT(h.Get("t"), 1.1);
  }
}

TEST(VelmoraRun, StopTimeAtTheStartEndsTheRunInItsInitialSection) {
  VelmoraHost h;
  h.Set("stoptime", 0.0);
  h.RunBlocking();
  EXPECT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 5}));
  // Both evaluations of the reset pass terminate (the pass clears the stop flag between
  // them); no interval runs.
  const std::vector<std::string> status = h.Status();
  ASSERT_GE(status.size(), 2u);
  EXPECT_EQ(status[0], " ");
  EXPECT_EQ(status[1], " ");
  for (size_t k = 2; k < status.size(); ++k) EXPECT_NE(status[k], " ");
  const std::vector<VelmoraHost::Tick> ticks = h.OutputTicks();
  ASSERT_EQ(ticks.size(), 1u);  // the final tick only
  EXPECT_EQ(h.At(ticks[0], "t"), 0.0);
}

TEST(VelmoraRun, InitialValuesFollowTheDoseAndBodyWeight) {
  VelmoraHost h;
  h.Set("ivdose", 1.0);
  h.RunBlocking();
  const std::vector<VelmoraHost::Tick> ticks = h.OutputTicks();
  ASSERT_FALSE(ticks.empty());
  const VelmoraHost::Tick& first = ticks.front();
  EXPECT_EQ(h.At(first, "t"), 0.0);
  EXPECT_EQ(h.At(first, "av"), kBw);
  EXPECT_DOUBLE_EQ(h.At(first, "ca"), kBw / (0.06 * kBw));
  for (const char* s : {"alung", "aucplas", "cumddose", "duod", "al", "am", "ar", "aucr", "af", "as", "ab"})
    EXPECT_EQ(h.At(first, s), 0.0) << s;

  // The initial section's values, from the parameters.
  EXPECT_DOUBLE_EQ(h.Get("vv"), 0.06 * kBw);
  EXPECT_DOUBLE_EQ(h.Get("vs"), kBw * 0.91 - (0.07 + 0.04 + 0.04 + 0.012 + 0.06) * kBw);
  EXPECT_DOUBLE_EQ(h.Get("qc"), std::pow(kBw, 0.74) * 15.0);
  EXPECT_DOUBLE_EQ(h.Get("kf"), std::pow(kBw, -0.33) * 2.6);
  EXPECT_DOUBLE_EQ(h.Get("ql") + h.Get("qf") + h.Get("qs") + h.Get("qb") + h.Get("qr"), h.Get("qc"));
  EXPECT_EQ(h.Get("dayon"), 168.0);

  // days and months are set before each interval from its start time.
  for (size_t k : {size_t{0}, size_t{57}, size_t{239}}) {
    const double t = h.At(ticks[k], "t");
    EXPECT_EQ(h.At(ticks[k], "days"), t / 24.0);
    EXPECT_EQ(h.At(ticks[k], "months"), t / 24.0 / 30.0);
  }
}

TEST(VelmoraRun, TwoRunsWithTheSameInputsGiveIdenticalResults) {
  VelmoraHost h;
  h.Set("ivdose", 1.0);
  h.Set("dose", 2.0);
  h.Set("inhdose", 0.5);
  h.Set("dwdose", 1.0);
  h.RunBlocking();
  const std::vector<VelmoraHost::Tick> first = h.OutputTicks();
  h.RunBlocking();
  const std::vector<VelmoraHost::Tick> second = h.OutputTicks();
  ASSERT_EQ(first.size(), second.size());
  for (size_t k = 0; k < first.size(); ++k) ASSERT_EQ(first[k].values, second[k].values) << "tick " << k;
}

TEST(VelmoraRun, ParametersChangedBetweenRunsActOnTheNextRun) {
  VelmoraHost h;
  h.Set("ivdose", 1.0);
  h.RunBlocking();
  const double amGear = h.Get("am");

  // Body weight: a new run recomputes the dose, volumes and flows from it.
  h.Set("bw", 0.3);
  h.RunBlocking();
  std::vector<VelmoraHost::Tick> ticks = h.OutputTicks();
  EXPECT_EQ(h.At(ticks.front(), "av"), 0.3);
  EXPECT_DOUBLE_EQ(h.Get("vv"), 0.06 * 0.3);
  EXPECT_NEAR(AmountInSystem(h, ticks.back()), 0.3, 1e-12);
  h.Set("bw", kBw);

  // Dose: the system is linear, so everything scales with it.
  h.Set("ivdose", 3.0);
  h.RunBlocking();
  EXPECT_NEAR(h.Get("am"), 3.0 * amGear, 3.0 * 1e-3);
  h.Set("ivdose", 1.0);

  // Stop time and communication interval.
  h.Set("stoptime", 12.0);
  h.Set("cint", 0.5);
  h.RunBlocking();
  ticks = h.OutputTicks();
  ASSERT_EQ(ticks.size(), 25u);
  EXPECT_EQ(h.At(ticks[1], "t"), 0.5);
  EXPECT_EQ(h.At(ticks.back(), "t"), 12.0);
  h.Set("stoptime", 24.0);
  h.Set("cint", 0.1);

  // Algorithm: RK4 with a stable step agrees with Gear within Gear's tolerance.
  h.SetAlgorithm(PlimAlgRungeKutta4, 50);
  h.RunBlocking();
  EXPECT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 5}));
  EXPECT_NEAR(h.Get("am"), amGear, 1e-3);
  EXPECT_EQ(h.Get("t"), 24.0);
}

// A continued run skips the initial section: its values keep what the last new run
// computed, while the derivative section reads the parameters it uses directly.
TEST(VelmoraRun, ContinuedRunKeepsTheInitialSectionAndCarriesOn) {
  VelmoraHost h;
  h.Set("ivdose", 1.0);
  h.Set("stoptime", 12.0);
  h.RunBlocking();
  ASSERT_EQ(h.Get("t"), 12.0);
  const double avAt12 = h.Get("av");

  h.Set("bw", 0.5);  // would change the volumes, but only in a new run
  h.Set("stoptime", 24.0);
  h.ContinueBlocking();
  EXPECT_EQ(h.States(), (std::vector<uint32_t>{11, 1, 5}));
  const std::vector<VelmoraHost::Tick> ticks = h.OutputTicks();
  ASSERT_EQ(ticks.size(), 121u);
  EXPECT_EQ(h.At(ticks.front(), "t"), 12.0);
  EXPECT_EQ(h.At(ticks.front(), "av"), avAt12);
  EXPECT_EQ(h.At(ticks.back(), "t"), 24.0);
  EXPECT_DOUBLE_EQ(h.Get("vv"), 0.06 * kBw);
  EXPECT_DOUBLE_EQ(h.Get("ambw"), h.Get("am") / 0.5);  // read directly: the new weight
  EXPECT_NEAR(AmountInSystem(h, ticks.back()), kBw, 1e-12);
}

TEST(VelmoraRun, DerivativeSectionComputesOnlyForSection500) {
  VelmoraHost h;
  PLIM(h.lib(), PlimPreStep)(h.instance());  // initial section only, at t = 0
  EXPECT_EQ(h.Get("rinh"), 0.0);
  h.Set("inhdose", 1.0);

  std::vector<double> before(VelmoraHost::kDoubles);
  for (uint32_t i = 1; i <= VelmoraHost::kDoubles; ++i) before[i - 1] = PLIM(h.lib(), PlimGetDouble)(h.instance(), i);
  PLIM(h.lib(), PlimCalcDeriv)(h.instance(), 750);
  for (uint32_t i = 1; i <= VelmoraHost::kDoubles; ++i)
    EXPECT_EQ(PLIM(h.lib(), PlimGetDouble)(h.instance(), i), before[i - 1]) << "symbol " << i;

  PLIM(h.lib(), PlimCalcDeriv)(h.instance(), 500);
  EXPECT_EQ(h.Get("rinh"), 1.0 * kBw / 8.0);
  EXPECT_EQ(h.Get("z99988"), 1.0 * kBw / 8.0);  // alung's rate, with alung still 0
}

}  // namespace
