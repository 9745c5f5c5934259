// Instance slots and the delivery rules of host callbacks.
#include <malloc.h>

#include <string>
#include <vector>

#include "TestModelFixture.h"
#include "runtime/PlimSimRuntime.h"

namespace tmd = testmodel;

namespace {

using Instances = TestModel;

TEST_F(Instances, SlotsAreTakenLowestFirstAndReused) {
  EXPECT_EQ(PlimCreate(), 2u);
  PlimDestroy(1);
  EXPECT_EQ(PlimCreate(), 1u);
  for (uint32_t expected = 3; expected <= 99; ++expected) ASSERT_EQ(PlimCreate(), expected);
  EXPECT_EQ(PlimCreate(), 0u);
  PlimDestroy(57);
  EXPECT_EQ(PlimCreate(), 57u);
}

TEST_F(Instances, DestroyCallsSectionOneOnceAndSilencesTheInstance) {
  PlimDestroy(instance);
  EXPECT_EQ(tmd::derivativeCalls[1], 1u);
  for (uint32_t index : {0u, 100u, instance}) PlimDestroy(index);  // nothing more happens
  EXPECT_EQ(tmd::derivativeCalls[1], 1u);
  PlimSimRuntime::GetInstance()->PlimSimWriteMessage(instance, "after");
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(PlimSimGetUserDataBlock(instance), nullptr);
}

TEST_F(Instances, FinaliseDestroysEveryInstance) {
  ASSERT_EQ(PlimCreate(), 2u);
  PlimFinalize();
  EXPECT_EQ(tmd::derivativeCalls[1], 2u);
  EXPECT_EQ(PlimGetNumberSymbols(), tmd::kSymbolCount);  // the symbol table stays
  PlimInitialize();
  EXPECT_EQ(PlimCreate(), 1u);
}

// A new registration forgets the instances: the model is not told, the slots start
// again from 1, and what they held is freed (a host registering again and again must
// not grow; the allocator's count is what a plain build can see).
TEST_F(Instances, InitialiseForgetsEveryInstanceWithoutGrowing) {
  ASSERT_EQ(PlimCreate(), 2u);
  PlimInitialize();
  EXPECT_EQ(tmd::derivativeCalls[1], 0u);
  EXPECT_EQ(PlimCreate(), 1u);
  const size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(PlimCreate(), 2u);
    PlimInitialize();
    ASSERT_EQ(PlimCreate(), 1u);
  }
  const size_t after = mallinfo2().uordblks;
  EXPECT_LT(after, before + 256 * 1024);
  EXPECT_EQ(tmd::derivativeCalls[1], 0u);
}

// Records every delivery as text, in order.
std::vector<std::string> calls;
void Tick(uint32_t inst, uint32_t user, PlimTickType type) {
  calls.push_back("tick " + std::to_string(inst) + " " + std::to_string(user) + " " +
                  std::to_string(type));
}
void Watch(uint32_t, uint32_t user, uint32_t symbol) {
  calls.push_back("watch " + std::to_string(user) + " " + std::to_string(symbol));
}
void State(uint32_t, uint32_t user, PlimExecutionState from, PlimExecutionState to) {
  calls.push_back("state " + std::to_string(user) + " " + std::to_string(from) + ">" + std::to_string(to));
}
void Discrete(uint32_t, uint32_t user, uint32_t key) {
  calls.push_back("event " + std::to_string(user) + " " + std::to_string(key));
}
void RemoveSelf(uint32_t inst, uint32_t user, PlimTickType) {
  calls.push_back("self " + std::to_string(user));
  PlimRemoveTickCallbackFunction(inst, user, nullptr);
}

// Removes and adds itself again, as a host that re-registers on every call does; gives up
// after many calls so that a delivery that never ends still lets the test end.
void Reregister(uint32_t inst, uint32_t user, PlimTickType) {
  calls.push_back("again " + std::to_string(user));
  if (calls.size() > 1000) return;
  PlimRemoveTickCallbackFunction(inst, user, nullptr);
  PlimAddTickCallbackFunction(inst, user, Reregister);
}

class Callbacks : public TestModel {
 protected:
  void SetUp() override {
    TestModel::SetUp();
    calls.clear();
  }
  PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
};

TEST_F(Callbacks, DeliveredInRegistrationOrderAndRemovedByUserValue) {
  PlimAddTickCallbackFunction(instance, 10, Tick);
  PlimAddTickCallbackFunction(instance, 20, Tick);
  PlimAddTickCallbackFunction(instance, 10, Tick);  // a second registration, not merged
  rt->PlimSimInvokeTick(instance, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"tick 1 10 0", "tick 1 20 0", "tick 1 10 0"}));

  calls.clear();
  PlimRemoveTickCallbackFunction(instance, 10, RemoveSelf);  // the function is not compared
  rt->PlimSimInvokeTick(instance, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"tick 1 20 1", "tick 1 10 1"}));

  calls.clear();
  PlimRemoveTickCallbackFunction(instance, 99, Tick);  // no match: nothing changes
  PlimRemoveTickCallbackFunction(2, 20, Tick);         // no such instance
  PlimAddTickCallbackFunction(instance, 30, nullptr);  // nothing to call: not registered
  rt->PlimSimInvokeTick(instance, 0);
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(Callbacks, ACallbackMayRemoveItselfDuringDelivery) {
  PlimAddTickCallbackFunction(instance, 1, Tick);
  PlimAddTickCallbackFunction(instance, 2, RemoveSelf);
  PlimAddTickCallbackFunction(instance, 3, Tick);
  rt->PlimSimInvokeTick(instance, 0);
  rt->PlimSimInvokeTick(instance, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"tick 1 1 0", "self 2", "tick 1 3 0", "tick 1 1 0",
                                             "tick 1 3 0"}));
}

// A delivery calls each registration it began with at most once; one added during it
// (here the same callbacks again, at the list's end) waits for the next delivery.
TEST_F(Callbacks, CallbacksThatRegisterThemselvesAgainWaitForTheNextDelivery) {
  PlimAddTickCallbackFunction(instance, 1, Reregister);
  PlimAddTickCallbackFunction(instance, 2, Reregister);
  std::vector<std::string> expected;
  for (int tick = 0; tick < 11; ++tick) {
    rt->PlimSimInvokeTick(instance, 0);
    expected.insert(expected.end(), {"again 1", "again 2"});
  }
  EXPECT_EQ(calls, expected);
}

TEST_F(Callbacks, WatchesFireWhileTheValueDiffersFromTheRegisteredOne) {
  PlimAddSymbolWatchCallback(instance, 1, tmd::k, Watch);
  PlimAddSymbolWatchCallback(instance, 2, tmd::n, Watch);
  PlimAddSymbolWatchCallback(instance, 3, tmd::m, Watch);  // arrays compare addresses: never fires
  PlimAddSymbolWatchCallback(instance, 4, 0, Watch);      // not registered
  PlimAddSymbolWatchCallback(instance, 5, PlimGetNumberSymbols() + 1, Watch);
  PlimAddSymbolWatchCallback(9, 6, tmd::k, Watch);         // no such instance
  rt->PlimSimInvokeSymbolWatch(instance);
  EXPECT_TRUE(calls.empty());

  PlimSetDouble(instance, tmd::k, 2.0);
  PlimSetDouble2(instance, tmd::m, 9.0, 1, 1);
  rt->PlimSimInvokeSymbolWatch(instance);
  rt->PlimSimInvokeSymbolWatch(instance);
  EXPECT_EQ(calls, (std::vector<std::string>{"watch 1 14", "watch 1 14"}));

  calls.clear();
  PlimSetDouble(instance, tmd::k, 0.5);  // back to the registered value
  rt->PlimSimInvokeSymbolWatch(instance);
  EXPECT_TRUE(calls.empty());

  PlimSetDouble(instance, tmd::k, 3.0);
  PlimRemoveSymbolWatchCallback(instance, 1, tmd::n, Watch);  // user 1 watches k, not n
  rt->PlimSimInvokeSymbolWatch(instance);
  EXPECT_EQ(calls.size(), 1u);
  PlimRemoveSymbolWatchCallback(instance, 1, tmd::k, Watch);
  rt->PlimSimInvokeSymbolWatch(instance);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Callbacks, DiscreteEventsReachOnlyTheirKeyAndStatesCarryOldAndNew) {
  PlimAddDiscreteEventCallbackFunction(instance, 1, 7, Discrete);
  PlimAddDiscreteEventCallbackFunction(instance, 2, 8, Discrete);
  PlimAddDiscreteEventCallbackFunction(instance, 3, 7, Discrete);
  PlimSimDiscreteEventOccurred(instance, 7);
  PlimRemoveDiscreteEventCallbackFunction(instance, 1, 8, Discrete);  // key must match too
  PlimSimDiscreteEventOccurred(instance, 7);
  EXPECT_EQ(calls, (std::vector<std::string>{"event 1 7", "event 3 7", "event 1 7", "event 3 7"}));

  calls.clear();
  PlimAddExecutionStateChangeCallbackFunction(instance, 5, State);
  rt->PlimSimSetExecutionState(instance, 5);
  rt->PlimSimSetExecutionState(instance, 5);
  EXPECT_EQ(calls, (std::vector<std::string>{"state 5 0>5", "state 5 5>5"}));
}

TEST_F(Callbacks, StatusAndErrorListsAreSeparate) {
  static std::vector<std::string> errors;
  errors.clear();
  PlimAddErrorCallback(instance, 4, [](uint32_t, uint32_t, uint32_t code, const char* text) {
    errors.push_back(std::to_string(code) + text);
  });
  rt->PlimSimWriteMessage(instance, "status");
  rt->PlimSimReportError(instance, 3, "error");
  EXPECT_EQ(messages(), std::vector<std::string>{"status"});
  EXPECT_EQ(errors, std::vector<std::string>{"3error"});
  PlimRemoveStatusCallback(instance, 0, nullptr);
  PlimRemoveErrorCallback(instance, 4, nullptr);
  rt->PlimSimWriteMessage(instance, "gone");
  rt->PlimSimReportError(instance, 3, "gone");
  EXPECT_EQ(messages().size(), 1u);
  EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
