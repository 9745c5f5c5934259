// Runs of velmora that the solver or the integrator cannot take on: each must say why and
// end as a failed run (execution state 10, then 5), not as a finished one, and a run
// after the host has mended the cause finishes again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "VelmoraHarness.h"

namespace {

bool Contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& s : texts)
    if (s.find(part) != std::string::npos) return true;
  return false;
}

void SetTolerance(VelmoraHost& h, double tolerance) {
  for (uint32_t s = 2; s <= 14; ++s) {
    PLIM(h.lib(), PlimSetRelativeError)(h.instance(), s, tolerance);
    PLIM(h.lib(), PlimSetAbsoluteError)(h.instance(), s, tolerance);
  }
}

struct FailureCase {
  const char* name;
  std::function<void(VelmoraHost&)> set;   // the cause
  std::function<void(VelmoraHost&)> mend;  // undoes it, for a new run
  const char* message;                     // part of the text that says why
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class VelmoraFailedRun : public ::testing::TestWithParam<FailureCase> {};

TEST_P(VelmoraFailedRun, EndsInTheErrorStateWithItsReasonAndAMendedRunFinishes) {
  const FailureCase& c = GetParam();
  VelmoraHost h;
  h.Set("ivdose", 1.0);
  c.set(h);
  h.RunBlocking();
  EXPECT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 10, 5}));
  EXPECT_TRUE(Contains(h.Status(), c.message)) << ::testing::PrintToString(h.Status());
  // The final tick still shows where the run stopped.
  const std::vector<VelmoraHost::Tick> ticks = h.OutputTicks();
  ASSERT_GE(ticks.size(), 2u);
  EXPECT_EQ(h.At(ticks.back(), "t"), h.Get("t"));
  EXPECT_LT(h.Get("t"), 24.0);

  // Mended, the next run finishes: the failure is not carried over.
  c.mend(h);
  h.RunBlocking();
  EXPECT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 5}));
  EXPECT_EQ(h.Get("t"), 24.0);
  EXPECT_FALSE(Contains(h.Status(), c.message));
}

// A continue after a failure is a run of its own: mended, it finishes.
TEST(VelmoraFailedRun, AContinueAfterTheCauseIsMendedFinishes) {
  VelmoraHost h;
  h.Set("ivdose", 1.0);
  h.SetLong("nstp", -1);
  h.RunBlocking();
  EXPECT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 10, 5}));
  EXPECT_EQ(h.Get("t"), 0.0);
  h.SetLong("nstp", 10);
  h.ContinueBlocking();
  EXPECT_EQ(h.States(), (std::vector<uint32_t>{11, 1, 5}));
  EXPECT_EQ(h.Get("t"), 24.0);
}

INSTANTIATE_TEST_SUITE_P(
    SolverAndIntegrator, VelmoraFailedRun,
    ::testing::Values(
        FailureCase{"IntervalZero", [](VelmoraHost& h) { h.Set("cint", 0.0); },
                    [](VelmoraHost& h) { h.Set("cint", 0.1); }, "Communication interval negative or zero."},
        FailureCase{"MaximumStepZero", [](VelmoraHost& h) { h.Set("maxt", 0.0); },
                    [](VelmoraHost& h) { h.Set("maxt", 1000.0); }, "Step size 0.000000e+00 is not positive"},
        FailureCase{"HugeBodyWeight", [](VelmoraHost& h) { h.Set("bw", 1e300); },
                    [](VelmoraHost& h) { h.Set("bw", 0.22); },
                    "No step accepted at the minimum step size in 10 tries: run stopped."},
        FailureCase{"RosenbrockAttempts",
                    [](VelmoraHost& h) {
                      h.SetAlgorithm(PlimAlgRosenbrock, 10);
                      SetTolerance(h, 0.0);
                    },
                    [](VelmoraHost& h) { SetTolerance(h, 1e-4); },
                    "Error: exceeded maximum number of iterations in Rosenbrock integrator."},
        FailureCase{"FehlbergMinimumStep",
                    [](VelmoraHost& h) {
                      h.SetAlgorithm(PlimAlgRungeKuttaFehlberg5, 10);
                      SetTolerance(h, 0.0);
                    },
                    [](VelmoraHost& h) { SetTolerance(h, 1e-4); }, "Cannot satisfy error criterion"},
        FailureCase{"DlsodesStepLimit",
                    [](VelmoraHost& h) {
                      h.SetAlgorithm(PlimAlgDlsodes, 10);
                      h.Set("cint", 1e4);
                      SetTolerance(h, 1e-12);
                    },
                    [](VelmoraHost& h) {
                      h.Set("cint", 0.1);
                      SetTolerance(h, 1e-4);
                    },
                    "ERROR: Exceeded max allowed number of integration steps in DLSODES."},
        FailureCase{"NegativeStepsPerIntervalRk4",
                    [](VelmoraHost& h) { h.SetAlgorithm(PlimAlgRungeKutta4, -1); },
                    [](VelmoraHost& h) { h.SetLong("nstp", 100); },
                    "Steps per communication interval negative: -1."},
        FailureCase{"NegativeStepsPerIntervalGear", [](VelmoraHost& h) { h.SetAlgorithm(PlimAlgGearStiff, -1); },
                    [](VelmoraHost& h) { h.SetLong("nstp", 10); },
                    "Steps per communication interval negative: -1."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A negative count of steps per interval was taken as about 4e9 steps, and the run went
// on for hours; it must fail at its start. Threaded, so that a run that
// does not end can still be stopped and reported.
TEST(VelmoraStepsPerInterval, NegativeCountFailsTheRunAtItsStart) {
  VelmoraHost h;
  h.Set("ivdose", 1.0);
  h.SetAlgorithm(PlimAlgRungeKutta4, -5);
  h.Clear();
  PLIM(h.lib(), PlimStart)(h.instance());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < limit) {
    const std::vector<uint32_t> states = h.States();
    ended = !states.empty() && states.back() == PlimExecFinished;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ended) {
    PLIM(h.lib(), PlimStop)(h.instance());
    PLIM(h.lib(), PlimFinalize)();
    FAIL() << "the run had not ended after 20 s";
  }
  EXPECT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 10, 5}));
  EXPECT_TRUE(Contains(h.Status(), "Steps per communication interval negative: -5."));
  EXPECT_EQ(h.Get("t"), 0.0);
}

}  // namespace
