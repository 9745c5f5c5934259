// What an instance's initialisation hands to its solver and integrator, and the
// tolerance setters that reach into the integrator afterwards.
#include <limits>

#include "TestModelFixture.h"
#include "engine/OdeSolver.h"
#include "runtime/ModelInterface.h"
#include "runtime/PlimSimRuntime.h"

namespace tmd = testmodel;

namespace {

class InstanceInitialization : public TestModel {
 protected:
  OdeSolver* Solver() { return rt->Instance(instance)->solver; }
  Integrator* Initialised() {
    rt->PlimSimInitializeSystemInstance(instance);
    return Solver()->integrator;
  }
  PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
};

TEST_F(InstanceInitialization, HandsTheSolverItsArraysSettingsAndTolerances) {
  PlimSetLong(instance, tmd::ialg, 3);  // Euler
  Integrator* integrator = Initialised();
  ASSERT_NE(integrator, nullptr);
  OdeSolver* solver = Solver();
  EXPECT_EQ(solver->nOde, 4u);  // x has three elements, y one
  EXPECT_EQ(solver->nDae, 1u);
  EXPECT_EQ(solver->nDelay, 1u);
  EXPECT_EQ(solver->delayEventKey[0], tmd::kDelayEventKey);
  EXPECT_DOUBLE_EQ(solver->stepSize, 0.01);  // cint 0.1 over 10 steps
  EXPECT_EQ(PlimGetLong(instance, PlimGetSymbolIndex("zzinstidx")), 1);
  // x was registered with 1e-6 and 0 (which became the default): all three elements.
  for (uint32_t e = 0; e < 3; ++e) {
    EXPECT_EQ(integrator->maxRelativeErrors[e], 1e-6);
    EXPECT_EQ(integrator->maxAbsoluteErrors[e], 0.0001);
  }
  EXPECT_EQ(integrator->maxRelativeErrors[3], 0.0001);  // y's element comes next
  // The settings reach the control variables: a host write is seen at once.
  PlimSetDouble(instance, tmd::cint, 0.5);
  EXPECT_EQ(integrator->settings.GetCommInterval(), 0.5);
  EXPECT_TRUE(messages().empty());
}

TEST_F(InstanceInitialization, ARegisteredToleranceThatIsNotAPositiveNumberBecomesTheDefault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double registered, expected;
  } cases[] = {{1e-6, 1e-6}, {0.0, 1e-4}, {-1.0, 1e-4}, {nan, 1e-4}, {-nan, 1e-4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registered);
    // y registered again as the model registers it, with these limits.
    PlimSimSetVariableDescriptor(tmd::y, "y", PlimDataTypeDouble, PlimSymbolState, 0, 0, 0, 0, 0, 0,
                                 c.registered, c.registered);
    EXPECT_EQ(PlimGetRelativeError(instance, tmd::y), c.expected);
    EXPECT_EQ(PlimGetAbsoluteError(instance, tmd::y), c.expected);
  }
}

TEST_F(InstanceInitialization, ToleranceSettersWalkTheStateElements) {
  PlimSetLong(instance, tmd::ialg, 3);
  // Before the first initialisation only the symbol table changes.
  PlimSetAbsoluteError(instance, tmd::y, 0.5);
  EXPECT_EQ(PlimGetAbsoluteError(0, tmd::y), 0.5);
  Integrator* integrator = Initialised();
  EXPECT_EQ(integrator->maxAbsoluteErrors[3], 0.5);

  PlimSetAbsoluteError(instance, tmd::x, 0.25);
  for (uint32_t e = 0; e < 3; ++e) EXPECT_EQ(integrator->maxAbsoluteErrors[e], 0.25);
  EXPECT_EQ(integrator->maxAbsoluteErrors[3], 0.5);
  PlimSetRelativeError(instance, tmd::z, 0.0);  // stored as given, algebraic element 4
  EXPECT_EQ(integrator->maxRelativeErrors[4], 0.0);
  EXPECT_EQ(PlimGetRelativeError(0, tmd::z), 0.0);

  // A delay state or another variable: the symbol table only.
  PlimSetRelativeError(instance, tmd::w, 0.125);
  PlimSetRelativeError(instance, tmd::k, 0.125);
  EXPECT_EQ(PlimGetRelativeError(0, tmd::w), 0.125);
  for (uint32_t e = 0; e < 5; ++e) EXPECT_NE(integrator->maxRelativeErrors[e], 0.125);

  // No such instance: nothing changes, not even the symbol table.
  PlimSetRelativeError(5, tmd::y, 0.75);
  EXPECT_NE(PlimGetRelativeError(0, tmd::y), 0.75);
}

TEST_F(InstanceInitialization, SynchronisationTimesAndScheduledEvents) {
  double times[] = {0.25, 0.5};
  double* pointer = times;
  PlimSetDataBlock(instance, 1, 0, 0, 2, &pointer);
  EXPECT_EQ(Solver()->syncPoints, (std::vector<double>{0.25, 0.5}));
  PlimSetDataBlock(instance, 1, 0, 0, 2, nullptr);
  double* none = nullptr;
  PlimSetDataBlock(instance, 1, 0, 0, 2, &none);
  PlimSetDataBlock(instance, 1, 0, 0, 0, &pointer);
  PlimSetDataBlock(instance, 1, 0, 0, -5, &pointer);
  EXPECT_EQ(Solver()->syncPoints.size(), 2u);
  PlimSetDataBlock(instance, 0, 0, 0, 99, nullptr);
  EXPECT_TRUE(Solver()->syncPoints.empty());

  Initialised();
  bool flag = false;
  EXPECT_FALSE(PlimSimScheduleEvent(instance, 1, 7, 4, 0.5, &flag));  // no such schedule type
  EXPECT_EQ(Solver()->timeEvents.GetNumberPendingEvents() + Solver()->zcReference.GetNumberPendingEvents(), 0u);
  EXPECT_FALSE(PlimSimScheduleEvent(instance, 1, 7, 0, 0.5, &flag));  // a time event
  EXPECT_EQ(Solver()->timeEvents.GetNumberPendingEvents(), 1u);
  EXPECT_FALSE(PlimSimScheduleEvent(9, 1, 7, 0, 0.5, &flag));
}

TEST_F(InstanceInitialization, ResetClearsTheRunMarkersAndQueuedEvents) {
  Initialised();
  bool flag = false;
  PlimSimScheduleEvent(instance, 1, 7, 0, 0.5, &flag);
  PlimSetBool(instance, PlimGetSymbolIndex("zzstopflag"), true);
  rt->PlimSimReset(instance);
  EXPECT_FALSE(PlimGetBool(instance, PlimGetSymbolIndex("zzstopflag")));
  EXPECT_TRUE(PlimGetBool(instance, PlimGetSymbolIndex("zzstepstop")));
  EXPECT_EQ(Solver()->timeEvents.GetNumberPendingEvents(), 0u);
  EXPECT_EQ(PlimSimGetUserDataBlock(instance), nullptr);  // the model asked for none
}

}  // namespace
