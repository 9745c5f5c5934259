// The transport delay operator inside a run: a ramp delayed by a fixed time, through a
// history buffer that wraps many times, and its two messages.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostLibrary.h"

namespace {

std::vector<std::string> texts;
std::vector<std::pair<double, double>> samples;  // (t, delayed) at output ticks
const HostLibrary* library = nullptr;

void OnStatus(uint32_t, uint32_t, const char* text) { texts.push_back(text); }
void OnTick(uint32_t instance, uint32_t, PlimTickType) {
  auto get = PLIM(*library, PlimGetDouble);
  auto index = PLIM(*library, PlimGetSymbolIndex);
  samples.emplace_back(get(instance, index("t")), get(instance, index("delayed")));
}

class DelayOperator : public ::testing::Test {
 protected:
  void SetUp() override {
    texts.clear();
    samples.clear();
    library = &lib;
    PLIM(lib, PlimInitialize)();
    instance = PLIM(lib, PlimCreate)();
    PLIM(lib, PlimAddStatusCallback)(instance, 0, OnStatus);
    PLIM(lib, PlimAddTickCallbackFunction)(instance, 0, OnTick);
    PLIM(lib, PlimSetLong)(instance, Index("ialg"), 5);  // RK4, h = 0.01
    PLIM(lib, PlimSetBool)(instance, Index("wesitg"), false);
    Set("stoptime", 1.0);
    Set("usedelay", 1.0);
  }
  uint32_t Index(const char* name) { return PLIM(lib, PlimGetSymbolIndex)(name); }
  void Set(const char* name, double v) { PLIM(lib, PlimSetDouble)(instance, Index(name), v); }
  double Get(const char* name) { return PLIM(lib, PlimGetDouble)(instance, Index(name)); }

  HostLibrary lib{PLIM_RUNMODEL_PATH};
  uint32_t instance = 0;
};

TEST_F(DelayOperator, ARampComesOutDelayedThroughAWrappingHistory) {
  Set("delay", 0.25);
  Set("dlyn", 40);  // 40 step starts of 0.01 hold 0.4 of history; the run is 1.0 long
  PLIM(lib, PlimStartBlocking)(instance);
  EXPECT_EQ(texts, std::vector<std::string>{"stop"});
  ASSERT_EQ(samples.size(), 11u);
  for (const auto& s : samples) {
    SCOPED_TRACE(s.first);
    // The initial value 0 until the delay has passed, then the ramp t - 0.25.
    const double expected = s.first <= 0.25 ? 0.0 : s.first - 0.25;
    EXPECT_NEAR(s.second, expected, 1e-12);
  }
}

TEST_F(DelayOperator, AZeroDelayPassesTheInputThrough) {
  Set("delay", 0.0);
  Set("dlyn", 4);
  PLIM(lib, PlimStartBlocking)(instance);
  EXPECT_EQ(texts, std::vector<std::string>{"stop"});
  for (const auto& s : samples) EXPECT_NEAR(s.second, s.first, 1e-12);
}

TEST_F(DelayOperator, TooShortAHistoryIsReportedAndLeavesTheOutputAlone) {
  Set("stoptime", 0.3);
  Set("delay", 0.25);
  Set("dlyn", 8);  // 0.08 of history
  PLIM(lib, PlimStartBlocking)(instance);
  ASSERT_GT(texts.size(), 1u);
  EXPECT_EQ(texts.front(), "Insufficient area for delay function.\n");
  // The output keeps the initial value it had before the history ran out; the ramp
  // would have given 0.05 by now.
  EXPECT_EQ(Get("delayed"), 0.0);
}

TEST_F(DelayOperator, BuffersOfFewerThanTwoPointsAreRefusedAtEveryEvaluation) {
  for (double n : {1.0, 0.0, -3.0}) {
    texts.clear();
    Set("stoptime", 0.1);
    Set("delay", 0.0);
    Set("dlyn", n);
    Set("delayed", -7.0);
    PLIM(lib, PlimStartBlocking)(instance);
    ASSERT_GT(texts.size(), 2u);
    EXPECT_EQ(texts.front(), "Insufficient area for delay function.\n");
    EXPECT_EQ(Get("delayed"), -7.0);
  }
}

TEST_F(DelayOperator, ANegativeDelayIsReportedWithItsValue) {
  Set("stoptime", 0.1);
  Set("delay", -1e300);  // formats to hundreds of characters
  Set("delayed", -7.0);
  PLIM(lib, PlimStartBlocking)(instance);
  ASSERT_GT(texts.size(), 1u);
  char expected[400];
  std::snprintf(expected, sizeof expected, "Negative delay value of %lf.\n", -1e300);
  EXPECT_GT(std::strlen(expected), 300u);
  EXPECT_EQ(texts.front(), expected);
  EXPECT_EQ(Get("delayed"), -7.0);
}

// Creating an instance writes its index into the data block every instance shares, where
// the model keeps the index it hands its operators: a run must go on with its own instance.
// Instance 2 runs with `delayed` = t - 2; at t = 3 another instance is made.
enum class Maker { TickBlocking, TickThreaded, DestroyFirstThenCreateFromTick, HostThreadDuringThreadedRun };
struct Churn {
  Maker maker = Maker::TickBlocking;
  uint32_t first = 0;
  bool made = false;
  int endState = -1;
  bool reached = false;  // the host thread's turn: the run waits in its tick meanwhile
  std::mutex lock;
  std::condition_variable changed;
};
Churn* churn = nullptr;

void OnChurnTick(uint32_t instance, uint32_t user, PlimTickType type) {
  OnTick(instance, user, type);
  if (churn->made || samples.back().first < 3.0) return;
  churn->made = true;
  switch (churn->maker) {
    case Maker::TickBlocking:
    case Maker::TickThreaded:
      PLIM(*library, PlimCreate)();
      break;
    case Maker::DestroyFirstThenCreateFromTick:
      PLIM(*library, PlimDestroy)(churn->first);
      PLIM(*library, PlimCreate)();
      break;
    case Maker::HostThreadDuringThreadedRun: {
      std::unique_lock<std::mutex> hold(churn->lock);
      churn->reached = true;
      churn->changed.notify_all();
      churn->changed.wait_for(hold, std::chrono::seconds(30), [] { return !churn->reached; });
      break;
    }
  }
}
void OnChurnState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState to) {
  std::lock_guard<std::mutex> hold(churn->lock);
  churn->endState = to;
  churn->changed.notify_all();
}

TEST_F(DelayOperator, AnInstanceMadeDuringARunLeavesTheRunsDelayAlone) {
  for (Maker maker : {Maker::TickBlocking, Maker::TickThreaded, Maker::DestroyFirstThenCreateFromTick,
                      Maker::HostThreadDuringThreadedRun}) {
    SCOPED_TRACE(static_cast<int>(maker));
    Churn c;
    c.maker = maker;
    churn = &c;
    texts.clear();
    samples.clear();
    PLIM(lib, PlimFinalize)();
    PLIM(lib, PlimInitialize)();
    c.first = PLIM(lib, PlimCreate)();
    instance = PLIM(lib, PlimCreate)();
    ASSERT_EQ(instance, 2u);
    PLIM(lib, PlimAddStatusCallback)(instance, 0, OnStatus);
    PLIM(lib, PlimAddTickCallbackFunction)(instance, 0, OnChurnTick);
    PLIM(lib, PlimAddExecutionStateChangeCallbackFunction)(instance, 0, OnChurnState);
    PLIM(lib, PlimSetLong)(instance, Index("nstp"), 1);  // steps of 0.1: 20 points hold the delay
    Set("stoptime", 6.0);
    Set("delay", 2.0);
    Set("dlyn", 64);
    if (maker == Maker::TickBlocking || maker == Maker::DestroyFirstThenCreateFromTick) {
      PLIM(lib, PlimStartBlocking)(instance);
    } else {
      PLIM(lib, PlimStart)(instance);
      std::unique_lock<std::mutex> hold(c.lock);
      if (maker == Maker::HostThreadDuringThreadedRun) {
        ASSERT_TRUE(c.changed.wait_for(hold, std::chrono::seconds(30), [&] { return c.reached; }));
        hold.unlock();
        PLIM(lib, PlimCreate)();
        hold.lock();
        c.reached = false;
        c.changed.notify_all();
      }
      ASSERT_TRUE(c.changed.wait_for(hold, std::chrono::seconds(30), [&] { return c.endState == PlimExecFinished; }));
    }
    PLIM(lib, PlimFinalize)();  // the threaded run's worker is gone before the next case
    churn = nullptr;

    EXPECT_TRUE(c.made);
    EXPECT_EQ(c.endState, PlimExecFinished);
    EXPECT_EQ(texts, std::vector<std::string>{"stop"});
    ASSERT_EQ(samples.size(), 61u);
    for (const auto& s : samples) {
      SCOPED_TRACE(s.first);
      EXPECT_NEAR(s.second, s.first <= 2.0 ? 0.0 : s.first - 2.0, 1e-12);
    }
  }
}

}  // namespace
