// Settings that belong to the library, not to an instance: a run uses the instance
// created last, and what a host sets through any index of the library reaches that run.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "HostLibrary.h"

namespace {

// What the running instance's callbacks see.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  int ends = 0;  // execution states 5
  std::function<void(double)> onTick;  // called with the time of every output tick
};
Seen* seen = nullptr;
const HostLibrary* library = nullptr;
uint32_t tSymbol = 0;

void OnTick(uint32_t instance, uint32_t, PlimTickType type) {
  if (type != PlimTickOutput || !seen->onTick) return;
  seen->onTick(PLIM(*library, PlimGetDouble)(instance, tSymbol));
}
void OnState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState to) {
  if (to != PlimExecFinished) return;
  std::lock_guard<std::mutex> lock(seen->mutex);
  ++seen->ends;
  seen->changed.notify_all();
}

// The run model (y' = -k y, y(0) = y0) with two instances; the second, created last, is
// the one every start and continue runs.
class LibrarySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = &rec;
    library = &lib;
    PLIM(lib, PlimInitialize)();
    first = PLIM(lib, PlimCreate)();
    running = PLIM(lib, PlimCreate)();
    ASSERT_EQ(first, 1u);
    ASSERT_EQ(running, 2u);
    tSymbol = Index("t");
    PLIM(lib, PlimAddTickCallbackFunction)(running, 0, OnTick);
    PLIM(lib, PlimAddExecutionStateChangeCallbackFunction)(running, 0, OnState);
  }
  void TearDown() override {
    PLIM(lib, PlimFinalize)();
    seen = nullptr;
  }
  uint32_t Index(const char* name) { return PLIM(lib, PlimGetSymbolIndex)(name); }
  double Get(const char* name) { return PLIM(lib, PlimGetDouble)(running, Index(name)); }
  void Set(const char* name, double v) { PLIM(lib, PlimSetDouble)(running, Index(name), v); }
  void SetLong(const char* name, int32_t v) { PLIM(lib, PlimSetLong)(running, Index(name), v); }
  // Both states' tolerances through `index`.
  void Tolerances(uint32_t index, double value) {
    for (const char* state : {"y", "c"}) {
      PLIM(lib, PlimSetRelativeError)(index, Index(state), value);
      PLIM(lib, PlimSetAbsoluteError)(index, Index(state), value);
    }
  }

  Seen rec;
  HostLibrary lib{PLIM_RUNMODEL_PATH};
  uint32_t first = 0, running = 0;
};

// Tolerances tightened half-way through a run, through either index, in three ways: between
// a stop and the continue, from the run's own tick callback, and from another thread while
// a threaded run waits in its tick callback. Through the index that does not run, the run
// must end exactly as through the one that runs, and not as without the call.
TEST_F(LibrarySettings, ATolerancePassedThroughAnyIndexReachesTheRunAtItsNextInterval) {
  enum How { BetweenStopAndContinue, FromTheRunsCallback, FromAnotherThread };
  const double tight = 1e-10;
  for (int32_t ialg : {2, 9, 15}) {
    for (How how : {BetweenStopAndContinue, FromTheRunsCallback, FromAnotherThread}) {
      SCOPED_TRACE(std::to_string(ialg) + " " + std::to_string(how));
      // -1: no call; otherwise the index named.
      auto run = [&](int named) {
        Tolerances(running, 1e-4);  // the load value, for every instance
        SetLong("ialg", ialg);
        // Large enough for the relative tolerance to count: CVODE keeps the absolute ones
        // of its last restart.
        Set("y0", 1e4);
        Set("stoptime", how == BetweenStopAndContinue ? 0.5 : 1.0);
        bool waiting = false, made = false;
        // At the output point of 0.5: the call, or a wait for the host thread's call.
        rec.onTick = [&](double t) {
          if (named < 0 || std::fabs(t - 0.5) > 1e-9) return;
          if (how == FromTheRunsCallback) Tolerances(static_cast<uint32_t>(named), tight);
          if (how != FromAnotherThread) return;
          std::unique_lock<std::mutex> lock(rec.mutex);
          waiting = true;
          rec.changed.notify_all();
          rec.changed.wait_for(lock, std::chrono::seconds(30), [&] { return made; });
        };
        if (how == FromAnotherThread) {
          const int ends = rec.ends;
          PLIM(lib, PlimStart)(running);
          if (named >= 0) {
            {
              std::unique_lock<std::mutex> lock(rec.mutex);
              EXPECT_TRUE(rec.changed.wait_for(lock, std::chrono::seconds(30), [&] { return waiting; }));
            }
            Tolerances(static_cast<uint32_t>(named), tight);
            std::lock_guard<std::mutex> lock(rec.mutex);
            made = true;
            rec.changed.notify_all();
          }
          std::unique_lock<std::mutex> lock(rec.mutex);
          EXPECT_TRUE(rec.changed.wait_for(lock, std::chrono::seconds(30), [&] { return rec.ends > ends; }));
        } else {
          PLIM(lib, PlimStartBlocking)(running);
          if (how == BetweenStopAndContinue) {
            EXPECT_NEAR(Get("t"), 0.5, 1e-12);
            if (named >= 0) Tolerances(static_cast<uint32_t>(named), tight);
            Set("stoptime", 1.0);
            PLIM(lib, PlimContinueBlocking)(running);
          }
        }
        rec.onTick = nullptr;
        EXPECT_NEAR(Get("t"), 1.0, 1e-12);
        return Get("y");
      };
      const double none = run(-1);
      const double throughRunning = run(static_cast<int>(running));
      const double throughFirst = run(static_cast<int>(first));
      EXPECT_EQ(throughFirst, throughRunning);
      EXPECT_NE(throughFirst, none);
      // Half the run at the default tolerances: the tightened half cannot undo the error
      // of the first, but does not add to it.
      const double exact = 1e4 * std::exp(-1.0);
      EXPECT_NEAR(throughFirst, exact, 2.0 * std::fabs(none - exact) + 1e-9);
    }
  }
}

// Output ticks of one run, with synchronisation times added through `named` before the run,
// between a stop and its continue (the run stops at 0.5 first), or from the run's tick
// callback at 0.5. With cieitg (the load value) each time ends an interval: an output
// point there.
TEST_F(LibrarySettings, SynchronisationTimesPassedThroughAnyIndexReachTheRun) {
  enum How { BeforeTheRun, BetweenStopAndContinue, FromTheRunsCallback };
  double times[] = {0.25, 0.75};
  double* block = times;
  for (int32_t ialg : {5, 2}) {
    for (How how : {BeforeTheRun, BetweenStopAndContinue, FromTheRunsCallback}) {
      SCOPED_TRACE(std::to_string(ialg) + " " + std::to_string(how));
      auto run = [&](uint32_t named) {
        std::vector<double> ticks;
        for (uint32_t index : {first, running}) PLIM(lib, PlimSetDataBlock)(index, 0, 0, 0, 0, nullptr);
        SetLong("ialg", ialg);
        Set("stoptime", how == BetweenStopAndContinue ? 0.5 : 1.0);
        rec.onTick = [&](double t) {
          ticks.push_back(t);
          if (how == FromTheRunsCallback && std::fabs(t - 0.5) < 1e-9)
            PLIM(lib, PlimSetDataBlock)(named, 1, 0, 0, 2, &block);
        };
        if (how == BeforeTheRun) PLIM(lib, PlimSetDataBlock)(named, 1, 0, 0, 2, &block);
        PLIM(lib, PlimStartBlocking)(running);
        if (how == BetweenStopAndContinue) {
          PLIM(lib, PlimSetDataBlock)(named, 1, 0, 0, 2, &block);
          Set("stoptime", 1.0);
          PLIM(lib, PlimContinueBlocking)(running);
        }
        rec.onTick = nullptr;
        EXPECT_NEAR(Get("t"), 1.0, 1e-12);
        return ticks;
      };
      const std::vector<double> throughRunning = run(running);
      const std::vector<double> throughFirst = run(first);
      EXPECT_EQ(throughFirst, throughRunning);
      auto has = [&](double t) {
        for (double x : throughFirst)
          if (std::fabs(x - t) < 1e-12) return true;
        return false;
      };
      EXPECT_TRUE(has(0.75));
      EXPECT_EQ(has(0.25), how == BeforeTheRun);
    }
  }
}

// The times stay the library's until it registers again: cleared through any index, taken
// by an instance created afterwards, gone after PlimInitialize.
TEST_F(LibrarySettings, SynchronisationTimesAreTheLibrarys) {
  double time = 0.25;
  double* block = &time;
  std::vector<double> ticks;
  rec.onTick = [&](double t) { ticks.push_back(t); };
  Set("stoptime", 0.5);
  auto stopsAtTheTime = [&](uint32_t instance) {
    ticks.clear();
    PLIM(lib, PlimStartBlocking)(instance);
    for (double t : ticks)
      if (std::fabs(t - time) < 1e-12) return true;
    return false;
  };
  PLIM(lib, PlimSetDataBlock)(first, 1, 0, 0, 1, &block);
  const uint32_t third = PLIM(lib, PlimCreate)();
  ASSERT_EQ(third, 3u);
  PLIM(lib, PlimAddTickCallbackFunction)(third, 0, OnTick);
  EXPECT_TRUE(stopsAtTheTime(third));
  PLIM(lib, PlimSetDataBlock)(first, 0, 0, 0, 0, nullptr);
  EXPECT_FALSE(stopsAtTheTime(third));
  PLIM(lib, PlimSetDataBlock)(running, 1, 0, 0, 1, &block);
  for (uint32_t index : {first, running, third}) PLIM(lib, PlimDestroy)(index);
  ASSERT_EQ(PLIM(lib, PlimCreate)(), 1u);
  PLIM(lib, PlimAddTickCallbackFunction)(1, 0, OnTick);
  EXPECT_TRUE(stopsAtTheTime(1));
  PLIM(lib, PlimInitialize)();
  ASSERT_EQ(PLIM(lib, PlimCreate)(), 1u);
  PLIM(lib, PlimAddTickCallbackFunction)(1, 0, OnTick);
  EXPECT_FALSE(stopsAtTheTime(1));
  rec.onTick = nullptr;
}

}  // namespace

namespace {

std::string statusText;
void OnStatus(uint32_t, uint32_t, const char* text) { statusText += text; }

// The delay model queues a time event at 1 in its initial section. A run stopped at 0.5
// leaves it queued; a start through any index (also one that names no instance) runs the
// instance created last from its initial values, and that event is serviced once.
TEST(LibraryStart, AStartThroughAnyIndexDropsTheEventsTheRunningInstanceLeftQueued) {
  for (uint32_t named : {2u, 1u, 0u, 57u}) {
    SCOPED_TRACE(named);
    HostLibrary lib{PLIM_DELAYMODEL_PATH};
    PLIM(lib, PlimInitialize)();
    ASSERT_EQ(PLIM(lib, PlimCreate)(), 1u);
    const uint32_t running = PLIM(lib, PlimCreate)();
    ASSERT_EQ(running, 2u);
    PLIM(lib, PlimAddStatusCallback)(running, 0, OnStatus);
    auto index = [&](const char* name) { return PLIM(lib, PlimGetSymbolIndex)(name); };
    PLIM(lib, PlimSetBool)(running, index("weditg"), true);
    PLIM(lib, PlimSetDouble)(running, index("stoptime"), 0.5);
    PLIM(lib, PlimStartBlocking)(running);
    statusText.clear();
    PLIM(lib, PlimSetDouble)(running, index("stoptime"), 1.5);
    PLIM(lib, PlimStartBlocking)(named);
    EXPECT_NEAR(PLIM(lib, PlimGetDouble)(running, index("t")), 1.5, 1e-9);
    size_t services = 0;
    for (size_t at = 0; (at = statusText.find("event number 11 serviced", at)) != std::string::npos; ++at)
      ++services;
    EXPECT_EQ(services, 1u);
    PLIM(lib, PlimFinalize)();
  }
}

}  // namespace
