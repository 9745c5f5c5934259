// One communication interval of the test model, driven as the model's loop drives it:
// the events due at the start, the output points and the delivery of collected messages.
#include <cmath>
#include <string>
#include <vector>

#include "TestModelFixture.h"
#include "engine/OdeSolver.h"
#include "runtime/PlimSimRuntime.h"
#include "runtime/operators/ModelOperators.h"

namespace tmd = testmodel;

namespace {

constexpr uint32_t kStartEvent = 700;  // the section a time event's service evaluates

struct Ticks {
  std::vector<double> times;
  std::vector<uint32_t> startEventServices;  // services of kStartEvent before each tick
};
Ticks* ticks = nullptr;

void OnTick(uint32_t instance, uint32_t, PlimTickType) {
  ticks->times.push_back(PlimGetDouble(instance, tmd::t));
  ticks->startEventServices.push_back(tmd::derivativeCalls[kStartEvent]);
}

class CommunicationInterval : public TestModel {
 protected:
  void SetUp() override {
    TestModel::SetUp();
    ticks = &seen;
    PlimAddTickCallbackFunction(instance, 0, OnTick);
  }
  void TearDown() override {
    ticks = nullptr;
    TestModel::TearDown();
  }
  // The initial section, as the model's simulation entry runs it.
  void InitialSection() {
    zznits(instance, "");
    zzrset(instance);
  }
  uint32_t Symbol(const char* name) { return PlimGetSymbolIndex(name); }

  Ticks seen;
};

TEST_F(CommunicationInterval, TimeEventsDueAtTheStartAreServicedBeforeItsOutputPoint) {
  InitialSection();
  bool flag = false;
  PlimSimScheduleEvent(instance, 1, kStartEvent, 0, 0.0, &flag);
  PlimSimIntegrate(instance);
  ASSERT_FALSE(seen.times.empty());
  EXPECT_EQ(seen.times[0], 0.0);
  EXPECT_EQ(seen.startEventServices[0], 1u);  // the host sees the values after it
  EXPECT_EQ(tmd::derivativeCalls[kStartEvent], 1u);
}

// The point after the events due at the start cannot be completed (its algebraic state has
// no solution there): the run fails at once. Nothing of that interval runs, and the
// algebraic state keeps the value last solved rather than an iterate of the failed solve.
TEST_F(CommunicationInterval, AStartPointThatCannotBeCompletedFailsTheRunThere) {
  InitialSection();
  const double solved = PlimGetDouble(instance, tmd::z);
  ASSERT_NEAR(solved, 2.0 * PlimGetDouble(instance, tmd::y), 1e-9);
  PlimSimScheduleEvent(instance, 1, kStartEvent, 0, 0.0, nullptr);
  // Beyond what the algebraic iteration can take on: it gives up.
  PlimSetDouble(instance, tmd::y, 1e20);
  const uint32_t sectionTwo = tmd::derivativeCalls[2];
  PlimSimIntegrate(instance);
  EXPECT_EQ(tmd::derivativeCalls[kStartEvent], 1u);
  EXPECT_TRUE(PlimGetBool(instance, Symbol("zzstopflag")));
  EXPECT_TRUE(PlimSimRuntime::GetInstance()->RunFailed(instance));
  bool said = false;
  for (const std::string& m : messages()) said = said || m.find("Algebraic states not solved") != std::string::npos;
  EXPECT_TRUE(said);
  EXPECT_TRUE(seen.times.empty());
  EXPECT_EQ(tmd::derivativeCalls[2], sectionTwo);  // not the model's per-interval section
  EXPECT_EQ(PlimGetDouble(instance, tmd::t), 0.0);
  EXPECT_EQ(PlimGetDouble(instance, tmd::z), solved);
}

// The same at the initial point itself: the run fails in its initial section, and no
// interval outputs or steps from the unsolved point.
TEST_F(CommunicationInterval, AnInitialPointThatCannotBeSolvedFailsTheRunThere) {
  PlimSetDouble(instance, tmd::yi, 1e20);
  const double initial = PlimGetDouble(instance, tmd::zi);
  InitialSection();
  EXPECT_TRUE(PlimGetBool(instance, Symbol("zzstopflag")));
  EXPECT_TRUE(PlimSimRuntime::GetInstance()->RunFailed(instance));
  bool said = false;
  for (const std::string& m : messages()) said = said || m.find("Algebraic states not solved at the start") != std::string::npos;
  EXPECT_TRUE(said);
  EXPECT_EQ(PlimGetDouble(instance, tmd::z), initial);
  PlimSimIntegrate(instance);
  EXPECT_TRUE(seen.times.empty());
  EXPECT_EQ(PlimGetDouble(instance, tmd::t), 0.0);
}

TEST_F(CommunicationInterval, NoOutputPointWhileTheStopFlagIsSet) {
  InitialSection();
  PlimSetBool(instance, Symbol("zzstopflag"), true);
  PlimSimIntegrate(instance);
  EXPECT_TRUE(seen.times.empty());
  EXPECT_EQ(PlimGetDouble(instance, tmd::t), 0.0);
  // The first interval that runs is still the first output point.
  PlimSetBool(instance, Symbol("zzstopflag"), false);
  PlimSimIntegrate(instance);
  EXPECT_EQ(seen.times, std::vector<double>{0.0});
}

TEST_F(CommunicationInterval, OutputPointsAreTheFirstIntervalAndEveryNcioutThCompletedOne) {
  const struct {
    int32_t nciout;
    std::vector<int> intervals;  // of the first seven, those that start with an output point
  } cases[] = {
      {1, {0, 1, 2, 3, 4, 5, 6}}, {2, {0, 2, 4, 6}}, {3, {0, 3, 6}},
      {0, {0, 1, 2, 3, 4, 5, 6}}, {-4, {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("nciout " + std::to_string(c.nciout));
    tmd::RestoreLoadValues();
    PlimSetLong(instance, Symbol("nciout"), c.nciout);
    InitialSection();
    seen = Ticks();
    for (int k = 0; k < 7; ++k) PlimSimIntegrate(instance);
    ASSERT_EQ(seen.times.size(), c.intervals.size());
    for (size_t i = 0; i < c.intervals.size(); ++i) EXPECT_NEAR(seen.times[i], 0.1 * c.intervals[i], 1e-12);
  }
  // An interval that a stop ends at once does not count; the run then goes on as a
  // continue does.
  tmd::RestoreLoadValues();
  PlimSetLong(instance, Symbol("nciout"), 2);
  InitialSection();
  seen = Ticks();
  PlimSimIntegrate(instance);
  PlimSetBool(instance, Symbol("zzstopflag"), true);
  PlimSimIntegrate(instance);
  PlimSetBool(instance, Symbol("zzstopflag"), false);
  PlimSetLong(instance, Symbol("zzicon"), 1);
  for (int k = 0; k < 2; ++k) PlimSimIntegrate(instance);
  ASSERT_EQ(seen.times.size(), 2u);
  EXPECT_NEAR(seen.times[1], 0.2, 1e-12);
}

TEST_F(CommunicationInterval, TheSolversLinesComeBeforeTheIntegratorsLines) {
  InitialSection();
  OdeSolver* solver = PlimSimRuntime::GetInstance()->Instance(instance)->solver;
  // What each of them collected during an interval.
  solver->messageBuffer = "from the solver\n";
  solver->integrator->messageBuffer = "from the integrator\n";
  PlimSimIntegrate(instance);
  EXPECT_EQ(messages(), (std::vector<std::string>{"from the solver\n", "from the integrator\n"}));
}

}  // namespace
