// Velmora on algorithm 14 (DLSODES) from a host: the same solution as Gear's, the method
// flag setting with its message, and ODEPACK's diagnostics delivered as status texts
// instead of being printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CapturedOutput.h"
#include "VelmoraHarness.h"

namespace {

// Symbols 2..14 are velmora's states.
constexpr uint32_t kFirstState = 2;
constexpr uint32_t kLastState = 14;

void SetTolerances(VelmoraHost& h, double relative, double absolute) {
  for (uint32_t s = kFirstState; s <= kLastState; ++s) {
    PLIM(h.lib(), PlimSetRelativeError)(h.instance(), s, relative);
    PLIM(h.lib(), PlimSetAbsoluteError)(h.instance(), s, absolute);
  }
}

std::vector<double> States(const VelmoraHost& h) {
  std::vector<double> values;
  for (uint32_t s = kFirstState; s <= kLastState; ++s)
    values.push_back(PLIM(h.lib(), PlimGetDouble)(h.instance(), s));
  return values;
}

void DoseEverything(VelmoraHost& h) {
  h.Set("ivdose", 1.0);
  h.Set("dose", 1.0);
  h.Set("ddose", 1.0);
  h.Set("dwdose", 1.0);
  h.Set("inhdose", 1.0);
}

// Only the model's stop text, once: DLSODES evaluates the model within the step only
// (ITASK 4, TCRIT = TOUT), so the terminate operator meets the stop time at the solver's
// evaluation at the step's end and nowhere before.
bool OnlyStopTexts(const std::vector<std::string>& status) {
  return status == std::vector<std::string>{" "};
}

// Both methods hold their global error near their tolerance, so their results agree to a
// small multiple of it; the run ends on the stop time like every other.
TEST(VelmoraDlsodes, AgreesWithGear) {
  const double rtol = 1e-9;
  const double atol = 1e-13;
  std::vector<double> gear;
  {
    VelmoraHost h;
    DoseEverything(h);
    SetTolerances(h, rtol, atol);
    h.SetAlgorithm(PlimAlgGearStiff, 10);
    h.RunBlocking();
    ASSERT_EQ(h.Get("t"), 24.0);
    gear = States(h);
  }
  VelmoraHost h;
  DoseEverything(h);
  SetTolerances(h, rtol, atol);
  h.SetAlgorithm(14, 10);
  EXPECT_EQ(Printed([&] { h.RunBlocking(); }), "");
  EXPECT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 5}));
  EXPECT_TRUE(OnlyStopTexts(h.Status()));
  EXPECT_EQ(h.GetLong("ialg"), 14);
  EXPECT_EQ(h.Get("t"), 24.0);
  EXPECT_EQ(h.OutputTicks().size(), 241u);
  const std::vector<double> dlsodes = States(h);
  double largest = 0.0;
  for (double v : gear) largest = std::max(largest, std::fabs(v));
  ASSERT_GT(largest, 0.0);
  for (size_t i = 0; i < gear.size(); ++i)
    EXPECT_NEAR(dlsodes[i], gear[i], 1000.0 * (rtol * std::fabs(gear[i]) + atol)) << "state " << i + kFirstState;
}

// omfitg 221 needs a Jacobian routine: the run says so once and integrates with 222.
TEST(VelmoraDlsodes, MethodFlagThatNeedsAJacobianFallsBackTo222) {
  std::vector<double> with222;
  {
    VelmoraHost h;
    DoseEverything(h);
    h.SetAlgorithm(14, 10);
    h.RunBlocking();
    with222 = States(h);
  }
  VelmoraHost h;
  DoseEverything(h);
  h.SetAlgorithm(14, 10);
  h.SetLong("omfitg", 221);
  h.RunBlocking();
  const std::vector<std::string> status = h.Status();
  ASSERT_GE(status.size(), 2u);
  EXPECT_EQ(status[0], "Error: Invalid value of OMFITG supplied to ODEPACK.  Using default value of 222.\n");
  EXPECT_TRUE(OnlyStopTexts({status.begin() + 1, status.end()}));
  EXPECT_EQ(States(h), with222);
  EXPECT_EQ(h.Get("t"), 24.0);
}

// A tolerance DLSODES refuses ends the run at its start: ODEPACK's line and the
// adapter's reach the status callback, nothing is printed, and the run ends as failed
// (state 10 before 5). Once the host mends the tolerance, a continue integrates to the
// stop time and finishes.
TEST(VelmoraDlsodes, RefusedToleranceEndsTheRunWithTheDiagnosticsAndContinueRecovers) {
  VelmoraHost h;
  DoseEverything(h);
  h.SetAlgorithm(14, 10);
  PLIM(h.lib(), PlimSetAbsoluteError)(h.instance(), h.Symbol("av"), -1.0);
  EXPECT_EQ(Printed([&] { h.RunBlocking(); }), "");
  EXPECT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 10, 5}));
  const std::vector<std::string> status = h.Status();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].rfind("DLSODES- ", 0), 0u) << status[0];
  const std::string last = "ERROR: Illegal input to DLSODES detected.\n";
  ASSERT_GE(status[0].size(), last.size());
  EXPECT_EQ(status[0].substr(status[0].size() - last.size()), last);
  EXPECT_EQ(h.Get("t"), 0.0);

  PLIM(h.lib(), PlimSetAbsoluteError)(h.instance(), h.Symbol("av"), 1e-4);
  EXPECT_EQ(Printed([&] { h.ContinueBlocking(); }), "");
  EXPECT_EQ(h.States(), (std::vector<uint32_t>{11, 1, 5}));
  EXPECT_TRUE(OnlyStopTexts(h.Status()));
  EXPECT_EQ(h.Get("t"), 24.0);
  EXPECT_GT(h.Get("am"), 0.0);
}

}  // namespace
