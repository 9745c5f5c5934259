// Runs from a host's point of view, on a small model with a known solution:
// execution states, output ticks, threads, stop and continue, single steps, runs to a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostLibrary.h"

namespace {

// What the callbacks saw, in order, with the thread each ran on.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
  std::vector<double> tickTimes;
  std::string status;
  const HostLibrary* lib = nullptr;
  uint32_t tSymbol = 0;

  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
  }
  bool WaitFor(const std::string& e, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] {
      for (const auto& x : events)
        if (x == e) return true;
      return false;
    });
  }
  std::vector<std::string> States() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> s;
    for (const auto& e : events)
      if (e[0] == 's') s.push_back(e);
    return s;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    events.clear();
    threads.clear();
    tickTimes.clear();
    status.clear();
  }
};
Recorder* recorder = nullptr;

void OnState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState to) {
  recorder->Add("s" + std::to_string(to));
}
void OnTick(uint32_t instance, uint32_t, PlimTickType type) {
  const double t = PLIM(*recorder->lib, PlimGetDouble)(instance, recorder->tSymbol);
  {
    std::lock_guard<std::mutex> lock(recorder->mutex);
    if (type == PlimTickOutput) recorder->tickTimes.push_back(t);
  }
  recorder->Add("tick");
}
void OnStatus(uint32_t, uint32_t, const char* text) {
  {
    std::lock_guard<std::mutex> lock(recorder->mutex);
    recorder->status += text;
    recorder->status += "|";
  }
  recorder->Add("text");
}

class RunControl : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder = &rec;
    rec.lib = &lib;
    PLIM(lib, PlimInitialize)();
    instance = PLIM(lib, PlimCreate)();
    ASSERT_EQ(instance, 1u);
    rec.tSymbol = Index("t");
    PLIM(lib, PlimAddExecutionStateChangeCallbackFunction)(instance, 0, OnState);
    PLIM(lib, PlimAddTickCallbackFunction)(instance, 0, OnTick);
    PLIM(lib, PlimAddStatusCallback)(instance, 0, OnStatus);
  }
  void TearDown() override { recorder = nullptr; }

  uint32_t Index(const char* name) { return PLIM(lib, PlimGetSymbolIndex)(name); }
  double Get(const char* name) { return PLIM(lib, PlimGetDouble)(instance, Index(name)); }
  void Set(const char* name, double v) { PLIM(lib, PlimSetDouble)(instance, Index(name), v); }
  void SetLong(const char* name, int32_t v) { PLIM(lib, PlimSetLong)(instance, Index(name), v); }
  void SetBool(const char* name, bool v) { PLIM(lib, PlimSetBool)(instance, Index(name), v); }

  // The run model first: the library's unload at the end must find no worker left.
  Recorder rec;
  HostLibrary lib{PLIM_RUNMODEL_PATH};
  uint32_t instance = 0;
};

TEST_F(RunControl, BlockingRunDeliversItsStatesAndTicksOnTheCallersThread) {
  Set("stoptime", 1.0);
  SetLong("ialg", 2);  // Gear, which reports statistics at the end
  PLIM(lib, PlimStartBlocking)(instance);

  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s1", "s3", "s5"}));
  for (auto id : rec.threads) EXPECT_EQ(id, std::this_thread::get_id());
  // One output tick per interval, at its start, then the final tick at the end time.
  ASSERT_EQ(rec.tickTimes.size(), 11u);
  for (size_t i = 0; i < 10; ++i) EXPECT_NEAR(rec.tickTimes[i], 0.1 * i, 1e-12);
  EXPECT_EQ(rec.tickTimes.back(), 1.0);
  // Tolerances 1e-4 relative and absolute.
  EXPECT_NEAR(Get("y"), std::exp(-1.0), 1e-3);
  EXPECT_NE(rec.status.find("stop|"), std::string::npos);
  EXPECT_EQ(rec.status.find("stop|"), rec.status.rfind("stop|"));  // the stop text once
  // Statistics come after the final tick and before the end state.
  const auto& e = rec.events;
  ASSERT_GE(e.size(), 3u);
  EXPECT_EQ(e[e.size() - 1], "s5");
  EXPECT_EQ(e[e.size() - 2], "text");
}

TEST_F(RunControl, StatisticsFollowTheByteRuleOfBooleans) {
  // Any non-zero byte of a boolean reads as true, as PlimGetBool answers.
  const uint32_t wesitg = Index("wesitg");
  for (uint8_t byte : {0, 1, 2, 255}) {
    rec.Clear();
    Set("stoptime", 0.3);
    SetLong("ialg", 2);
    PlimSymbolValue value{};
    value.boolValue = byte;
    PLIM(lib, PlimSetSymbolValue)(instance, wesitg, PlimDataTypeBool, value, nullptr);
    EXPECT_EQ(PLIM(lib, PlimGetBool)(instance, wesitg), byte != 0);
    PLIM(lib, PlimStartBlocking)(instance);
    if (byte == 0)
      EXPECT_EQ(rec.status, "stop|");
    else
      EXPECT_NE(rec.status.find("Number of Jacobian evaluations"), std::string::npos) << int(byte);
  }
}

TEST_F(RunControl, ThreadedRunDeliversStateOneBeforeReturningAndTheRestOnOneWorker) {
  Set("stoptime", 1.0);
  SetLong("ialg", 2);
  PLIM(lib, PlimStart)(instance);
  {
    std::lock_guard<std::mutex> lock(rec.mutex);
    ASSERT_FALSE(rec.events.empty());
    EXPECT_EQ(rec.events[0], "s1");
    EXPECT_EQ(rec.threads[0], std::this_thread::get_id());
  }
  ASSERT_TRUE(rec.WaitFor("s5"));
  std::lock_guard<std::mutex> lock(rec.mutex);
  const std::thread::id worker = rec.threads[1];
  EXPECT_NE(worker, std::this_thread::get_id());
  for (size_t i = 1; i < rec.threads.size(); ++i) EXPECT_EQ(rec.threads[i], worker);
  EXPECT_EQ(rec.tickTimes.back(), 1.0);
}

// The error callbacks learn the cause just before state 10.
TEST_F(RunControl, FloatingPointErrorEndsTheRunWithItsTextThenStateTenThenFive) {
  PLIM(lib, PlimAddErrorCallback)(instance, 0, [](uint32_t, uint32_t, uint32_t code, const char* text) {
    recorder->Add("e" + std::to_string(code) + " " + text);
  });
  Set("stoptime", 1.0);
  Set("fail", 0.35);
  SetLong("ialg", 5);
  PLIM(lib, PlimStartBlocking)(instance);
  std::vector<std::string> ends;
  for (const std::string& e : rec.events)
    if (e[0] == 's' || e[0] == 'e') ends.push_back(e);
  EXPECT_EQ(ends, (std::vector<std::string>{"s1", "s3", "e10 floating point error", "s10", "s5"}));
  // No final tick: the last tick is an interval start before the failure.
  ASSERT_FALSE(rec.tickTimes.empty());
  EXPECT_LT(rec.tickTimes.back(), 0.35);
}

// A run that fails inside a step (every evaluation from t = 0.555 on divides by zero)
// keeps the time, states and derivatives of the last step the integrator accepted, under
// every algorithm: never a stage's (RK4's at 0.555) nor a step the integrator had not
// finished. Mended and continued, it ends where the run that never failed ends, on the
// solution; PlimReinitialize takes that accepted point.
TEST_F(RunControl, AFailureInsideAStepLeavesTheLastAcceptedStepForTheContinue) {
  for (int32_t algorithm : {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15}) {
    SCOPED_TRACE("algorithm " + std::to_string(algorithm));
    SetLong("ialg", algorithm);
    Set("stoptime", 1.0);
    for (const char* state : {"y", "c"}) {
      PLIM(lib, PlimSetRelativeError)(instance, Index(state), 1e-10);
      PLIM(lib, PlimSetAbsoluteError)(instance, Index(state), 1e-10);
    }
    Set("fail", 0.0);
    PLIM(lib, PlimStartBlocking)(instance);
    const double endT = Get("t");
    const double endY = Get("y");
    rec.Clear();
    Set("fail", 0.555);
    PLIM(lib, PlimStartBlocking)(instance);
    ASSERT_EQ(rec.States(), (std::vector<std::string>{"s1", "s3", "s10", "s5"}));
    const double t = Get("t");
    const double y = Get("y");
    EXPECT_LT(t, 0.555);
    EXPECT_GT(t, 0.4);
    // The clock c' = 1 is integrated exactly: it is the time of the point kept.
    EXPECT_NEAR(Get("c"), t, 1e-12);
    EXPECT_EQ(Get("yd"), -y);
    // The fixed steps of 0.01 end on their grid; the point is their solution there.
    if (algorithm == 3 || algorithm == 4 || algorithm == 5 || algorithm == 13) {
      EXPECT_NEAR(t * 100.0, std::round(t * 100.0), 1e-9);
    }
    const double error = algorithm == 3 ? 3e-3 : algorithm == 4 || algorithm == 13 ? 2e-5 : 1e-8;
    EXPECT_NEAR(y, std::exp(-t), error);
    PLIM(lib, PlimReinitialize)(instance);
    EXPECT_EQ(Get("zzticg"), t);
    EXPECT_EQ(Get("yi"), y);

    rec.Clear();
    Set("fail", 0.0);
    PLIM(lib, PlimContinueBlocking)(instance);
    EXPECT_EQ(rec.States(), (std::vector<std::string>{"s11", "s1", "s5"}));
    // The continue's grid starts where the run stopped: the fixed steps stopped on the
    // run's own grid, and end where it ends; the others end at the first interval end at
    // or past the stop time.
    const double t1 = Get("t");
    if (algorithm == 3 || algorithm == 4 || algorithm == 5 || algorithm == 13) {
      EXPECT_NEAR(t1, endT, 1e-12);
      EXPECT_NEAR(Get("y"), endY, algorithm == 13 ? error : 1e-12);
    } else {
      EXPECT_GE(t1, 1.0);
      EXPECT_LT(t1, 1.1 - 1e-9);
      EXPECT_NEAR(Get("y"), std::exp(-t1), error);
    }
    Set("zzticg", 0.0);
  }
}

TEST_F(RunControl, StopThenContinueCarriesOnWithoutTheInitialSection) {
  Set("stoptime", 1.0);
  SetLong("ialg", 5);
  PLIM(lib, PlimPreStep)(instance);
  PLIM(lib, PlimRunToTime)(instance, 0.5);
  EXPECT_NEAR(Get("t"), 0.5, 1e-12);
  rec.Clear();
  PLIM(lib, PlimContinueBlocking)(instance);
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s11", "s1", "s5"}));
  EXPECT_EQ(Get("t"), 1.0);
  EXPECT_NEAR(Get("y"), std::exp(-1.0), 1e-9);
}

TEST_F(RunControl, AHostStopEndsAThreadedRunAndAContinueCarriesOnFromThere) {
  Set("stoptime", 1e9);
  SetLong("ialg", 5);
  PLIM(lib, PlimStart)(instance);
  // Stop once the run has made a few intervals.
  for (int i = 0; i < 3000; ++i) {
    {
      std::lock_guard<std::mutex> lock(rec.mutex);
      if (rec.tickTimes.size() >= 3) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  PLIM(lib, PlimStop)(instance);
  ASSERT_TRUE(rec.WaitFor("s5"));
  const double stopped = Get("t");
  EXPECT_GT(stopped, 0.0);
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s1", "s3", "s5"}));
  const double yStopped = Get("y");

  rec.Clear();
  Set("stoptime", stopped + 0.3);
  PLIM(lib, PlimContinueBlocking)(instance);
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s11", "s1", "s5"}));  // no initial section
  ASSERT_FALSE(rec.tickTimes.empty());
  EXPECT_EQ(rec.tickTimes.front(), stopped);
  EXPECT_NEAR(Get("y"), yStopped * std::exp(-(Get("t") - stopped)), 1e-9);
  EXPECT_GE(Get("t"), stopped + 0.3 - 1e-12);
}

// A stop made once a start has been accepted ends that run at its first chance, whatever
// the start still had to clear: from the callbacks of state 1 and 3, from another thread
// while state 1 is delivered, and right after a threaded start returns.
const HostLibrary* stoppingLib = nullptr;
std::atomic<uint32_t> stopAtState{0};  // 0: no callback stops
std::atomic<bool> stopFromOtherThread{false};
void StopAtState(uint32_t instance, uint32_t, PlimExecutionState, PlimExecutionState to) {
  if (to != stopAtState.load()) return;
  if (stopFromOtherThread)
    std::thread([instance] { PLIM(*stoppingLib, PlimStop)(instance); }).join();
  else
    PLIM(*stoppingLib, PlimStop)(instance);
}

TEST_F(RunControl, AStopMadeOnceAStartIsAcceptedEndsThatRun) {
  stoppingLib = &lib;
  PLIM(lib, PlimAddExecutionStateChangeCallbackFunction)(instance, 1, StopAtState);
  SetLong("ialg", 5);
  enum How { InStateOne, InStateThree, OtherThreadInStateOne, RightAfterStart };
  const struct {
    bool blocking;
    How how;
  } cases[] = {{false, InStateOne}, {false, InStateThree}, {false, RightAfterStart},
               {true, InStateOne},  {true, InStateThree},  {true, OtherThreadInStateOne}};
  for (const auto& c : cases) {
    // A stop at once after the start meets the worker anywhere in its start: repeated.
    for (int repeat = 0; repeat < (c.how == RightAfterStart ? 20 : 1); ++repeat) {
      SCOPED_TRACE(std::string(c.blocking ? "blocking " : "threaded ") + std::to_string(c.how) + " " +
                   std::to_string(repeat));
      rec.Clear();
      const uint32_t state = c.how == InStateThree ? PlimExecInitialSection : PlimExecRunStarted;
      stopAtState = c.how == RightAfterStart ? 0u : state;
      stopFromOtherThread = c.how == OtherThreadInStateOne;
      // A lost stop runs a threaded run until the end of the wait below, a blocking one to 5.
      Set("stoptime", c.blocking ? 5.0 : 1e9);
      if (c.blocking) {
        PLIM(lib, PlimStartBlocking)(instance);
      } else {
        PLIM(lib, PlimStart)(instance);
        if (c.how == RightAfterStart) PLIM(lib, PlimStop)(instance);
      }
      const bool ended = rec.WaitFor("s5", std::chrono::seconds(20));
      stopAtState = 0;
      if (!ended) {
        PLIM(lib, PlimStop)(instance);
        ASSERT_TRUE(rec.WaitFor("s5"));
      }
      EXPECT_TRUE(ended);
      EXPECT_EQ(rec.States(), (std::vector<std::string>{"s1", "s3", "s5"}));
      // Right after a start, the worker may be anywhere in its run when the stop comes
      // (this thread may wait for a core meanwhile); from inside the start, the model's
      // loop runs no interval: the final tick is the only one.
      if (c.how != RightAfterStart) {
        EXPECT_EQ(Get("t"), 0.0);
        std::lock_guard<std::mutex> lock(rec.mutex);
        EXPECT_EQ(rec.tickTimes, std::vector<double>{0.0});
      }
      if (!ended) break;
    }
  }
  // The stop was that run's; the next start clears it and runs to the model's stop.
  EXPECT_TRUE(PLIM(lib, PlimGetBool)(instance, Index("zzstopflag")));
  Set("stoptime", 0.3);
  PLIM(lib, PlimStartBlocking)(instance);
  EXPECT_NEAR(Get("t"), 0.3, 1e-12);
}

TEST_F(RunControl, ARunKeepsReportingToTheInstanceItStartedFor) {
  Set("stoptime", 1e9);
  SetLong("ialg", 5);
  PLIM(lib, PlimStart)(instance);
  ASSERT_TRUE(rec.WaitFor("tick"));
  // A new instance becomes the one the next start runs; this run stays with instance 1.
  const uint32_t second = PLIM(lib, PlimCreate)();
  ASSERT_EQ(second, 2u);
  const size_t ticksBefore = [&] {
    std::lock_guard<std::mutex> lock(rec.mutex);
    return rec.tickTimes.size();
  }();
  for (int i = 0; i < 3000; ++i) {
    {
      std::lock_guard<std::mutex> lock(rec.mutex);
      if (rec.tickTimes.size() > ticksBefore + 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  PLIM(lib, PlimStop)(instance);
  ASSERT_TRUE(rec.WaitFor("s5"));
  std::lock_guard<std::mutex> lock(rec.mutex);
  EXPECT_GT(rec.tickTimes.size(), ticksBefore + 2);
}

TEST_F(RunControl, PreStepRunsTheInitialSectionOnlyAndStepRunsOneInterval) {
  SetLong("ialg", 5);
  Set("y0", 2.0);
  PLIM(lib, PlimPreStep)(instance);
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s1", "s3", "s5"}));
  EXPECT_EQ(Get("t"), 0.0);
  EXPECT_EQ(Get("y"), 2.0);  // the initial condition is in the state
  rec.Clear();
  PLIM(lib, PlimStep)(instance);
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s11", "s1", "s5"}));
  EXPECT_NEAR(Get("t"), 0.1, 1e-15);
  PLIM(lib, PlimStep)(instance);
  EXPECT_NEAR(Get("t"), 0.2, 1e-15);
  EXPECT_NEAR(Get("y"), 2.0 * std::exp(-0.2), 1e-10);
}

TEST_F(RunControl, RunToTimeShortensOnlyTheLastIntervalAndRestoresIt) {
  SetLong("ialg", 5);
  PLIM(lib, PlimPreStep)(instance);
  rec.Clear();
  PLIM(lib, PlimRunToTime)(instance, 0.25);
  EXPECT_NEAR(Get("t"), 0.25, 1e-15);
  EXPECT_EQ(Get("cint"), 0.1);
  // Each interval is a complete blocking continue: 11, 1, 5 three times.
  EXPECT_EQ(rec.States().size(), 9u);
  EXPECT_NEAR(Get("y"), std::exp(-0.25), 1e-10);

  rec.Clear();
  PLIM(lib, PlimRunToTime)(instance, 0.25);  // already there
  PLIM(lib, PlimRunToTime)(instance, 0.1);   // in the past
  PLIM(lib, PlimStepIncr)(instance, 0.0);
  PLIM(lib, PlimStepIncr)(instance, -1.0);
  EXPECT_TRUE(rec.events.empty());
  PLIM(lib, PlimStepIncr)(instance, 0.05);
  EXPECT_NEAR(Get("t"), 0.3, 1e-15);
}

// The manager runs the instance created last. A run to a time named for another
// instance continues that one's run, whose intervals are not the one requested: the
// interval, which all instances share, is not shortened for them.
TEST_F(RunControl, RunToTimeForAnInstanceThatDoesNotRunKeepsTheInterval) {
  Set("stoptime", 0.5);
  SetLong("ialg", 5);
  PLIM(lib, PlimPreStep)(instance);
  const uint32_t current = PLIM(lib, PlimCreate)();
  ASSERT_EQ(current, 2u);
  PLIM(lib, PlimAddTickCallbackFunction)(current, 0, OnTick);
  PLIM(lib, PlimPreStep)(current);
  rec.Clear();
  PLIM(lib, PlimRunToTime)(instance, 1e-4);
  EXPECT_NEAR(Get("t"), 0.5, 1e-12);
  EXPECT_EQ(Get("cint"), 0.1);
  // Five intervals of 0.1 and the final tick, not 5000 of 1e-4.
  EXPECT_LE(rec.tickTimes.size(), 7u);
}

// A start from the callback of one of run-to-time's intervals takes over the model, as a
// start from a blocking run's callback does: run-to-time ends its loop at once (it reads
// nothing the new run writes, under ThreadSanitizer), and the started run, the only one,
// runs to its own end and delivers its end state.
const HostLibrary* startingLib = nullptr;
std::atomic<int> startFromEnd{-1};  // which start the next state 5 makes; -1 none
void StartFromEndState(uint32_t instance, uint32_t, PlimExecutionState, PlimExecutionState to) {
  if (to != PlimExecFinished) return;
  const int how = startFromEnd.exchange(-1);
  if (how == 0) PLIM(*startingLib, PlimContinue)(instance);
  if (how == 1) PLIM(*startingLib, PlimStart)(instance);
}

TEST_F(RunControl, AStartFromAnIntervalsCallbackEndsRunToTime) {
  startingLib = &lib;
  PLIM(lib, PlimAddExecutionStateChangeCallbackFunction)(instance, 1, StartFromEndState);
  for (int algorithm : {9, 1}) {
    for (int how : {0, 1}) {
      SCOPED_TRACE(std::to_string(algorithm) + " " + std::to_string(how));
      Set("stoptime", 3.0);
      SetLong("ialg", algorithm);
      PLIM(lib, PlimPreStep)(instance);
      rec.Clear();
      startFromEnd = how;
      const std::thread::id host = std::this_thread::get_id();
      PLIM(lib, PlimRunToTime)(instance, 2.0);
      // One interval: 11, 1, 5 on this thread; then the start it made: (11), 1 here, and
      // its worker runs to the stop time.
      const std::vector<std::string> expected =
          how == 0 ? std::vector<std::string>{"s11", "s1", "s5", "s11", "s1", "s5"}
                   : std::vector<std::string>{"s11", "s1", "s5", "s1", "s3", "s5"};
      ASSERT_TRUE(rec.WaitFor("s5", std::chrono::seconds(60)));
      std::vector<std::string> states;
      for (int wait = 0; wait < 600 && (states = rec.States()).size() < expected.size(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(states, expected);
      {
        std::lock_guard<std::mutex> lock(rec.mutex);
        ASSERT_FALSE(rec.threads.empty());
        EXPECT_NE(rec.threads.back(), host);  // the end state of the run it started
      }
      EXPECT_NEAR(Get("t"), 3.0, 1e-9);
      EXPECT_EQ(Get("cint"), 0.1);
    }
  }
  startFromEnd = -1;
}

// A run in pieces (single steps, increments, ends that are multiples of the interval)
// ends where the same run in one go ends, at the model's stop on a grid time, after the
// same number of intervals and with the same states: its pieces end on the grid of the
// run in one go, far from t = 0 too, and with intervals of 1/100 (k/100 * 100 is not k).
TEST_F(RunControl, APieceByPieceRunEndsWhereTheRunInOneGoEnds) {
  enum Piece { Step, Increment, ThreeIncrements, MultipleOfTheInterval };
  for (double start : {0.0, 1000.0}) {
    for (double cint : {0.1, 0.01}) {
      for (int32_t ialg : {5, 2, 9}) {
        Set("zzticg", start);
        Set("cint", cint);
        Set("stoptime", start + (cint == 0.1 ? 10.0 : 2.0));
        SetLong("ialg", ialg);
        rec.Clear();
        PLIM(lib, PlimStartBlocking)(instance);
        const double t = Get("t"), y = Get("y");
        const size_t intervals = rec.tickTimes.size() - 1;  // and the final tick
        for (Piece piece : {Step, Increment, ThreeIncrements, MultipleOfTheInterval}) {
          SCOPED_TRACE(std::to_string(start) + " " + std::to_string(cint) + " " + std::to_string(ialg) +
                       " " + std::to_string(piece));
          PLIM(lib, PlimPreStep)(instance);
          rec.Clear();
          for (int i = 1; i < 100000 && !PLIM(lib, PlimGetBool)(instance, Index("zzstopflag")); ++i) {
            if (piece == Step) PLIM(lib, PlimStep)(instance);
            if (piece == Increment) PLIM(lib, PlimStepIncr)(instance, cint);
            if (piece == ThreeIncrements) PLIM(lib, PlimStepIncr)(instance, 3 * cint);
            if (piece == MultipleOfTheInterval) PLIM(lib, PlimRunToTime)(instance, start + i * cint);
          }
          EXPECT_EQ(Get("t"), t);
          EXPECT_EQ(Get("y"), y);
          EXPECT_EQ(rec.tickTimes.size(), 2 * intervals);  // an output and a final tick each
        }
      }
    }
  }
  Set("zzticg", 0.0);
}

TEST_F(RunControl, RunToTimeEndsWhenTheModelStops) {
  Set("stoptime", 0.3);
  SetLong("ialg", 5);
  PLIM(lib, PlimPreStep)(instance);
  PLIM(lib, PlimRunToTime)(instance, 5.0);
  EXPECT_NEAR(Get("t"), 0.3, 1e-12);
}

// A step, run-to-time, step-increment or pre-step request belongs to the run it was made
// for: when that run ends before meeting it, the next run does not take it over and end
// after its first interval (or its initial section).
const HostLibrary* requestLib = nullptr;
enum class Act { None, Stop, Start, CalcDeriv };
std::atomic<Act> actHow{Act::None};
std::atomic<uint32_t> actAtState{0};
void ActAtState(uint32_t instance, uint32_t, PlimExecutionState, PlimExecutionState to) {
  if (to != actAtState.load()) return;
  switch (actHow.exchange(Act::None)) {
    case Act::Stop: PLIM(*requestLib, PlimStop)(instance); break;
    case Act::Start: PLIM(*requestLib, PlimStart)(instance); break;
    case Act::CalcDeriv: PLIM(*requestLib, PlimCalcDeriv)(instance, 500); break;
    case Act::None: break;
  }
}

TEST_F(RunControl, ARequestTheRunDidNotMeetEndsWithThatRun) {
  requestLib = &lib;
  PLIM(lib, PlimAddExecutionStateChangeCallbackFunction)(instance, 1, ActAtState);
  enum Call { Step, RunTo, Incr, PreStep };
  const struct {
    const char* route;
    int algorithm;
    Call call;
    Act act;
    uint32_t state;     // the state whose callback acts
    double fail;        // the interval fails from this time on (0: never)
    bool modelStopped;  // the run before the call ended at the model's stop
  } routes[] = {
      {"a step whose interval fails", 5, Step, Act::None, 0, 0.05, false},
      {"a step whose interval fails", 2, Step, Act::None, 0, 0.05, false},
      {"a step whose interval fails", 14, Step, Act::None, 0, 0.05, false},
      {"a step whose interval fails", 15, Step, Act::None, 0, 0.05, false},
      {"a run to a time whose interval fails", 5, RunTo, Act::None, 0, 0.05, false},
      {"a stop from state 11 of a step", 5, Step, Act::Stop, PlimExecContinueRequested, 0, false},
      {"a stop from state 1 of a step", 5, Step, Act::Stop, PlimExecRunStarted, 0, false},
      {"a stop from state 11 of a run to a time", 5, RunTo, Act::Stop, PlimExecContinueRequested, 0, false},
      {"a stop from state 1 of a run to a time", 5, RunTo, Act::Stop, PlimExecRunStarted, 0, false},
      {"a stop from state 1 of a step increment", 5, Incr, Act::Stop, PlimExecRunStarted, 0, false},
      {"a start from state 1 of a step", 5, Step, Act::Start, PlimExecRunStarted, 0, false},
      {"a start from state 1 of a pre-step", 5, PreStep, Act::Start, PlimExecRunStarted, 0, false},
      {"the model's stop from state 11 of a step", 5, Step, Act::CalcDeriv, PlimExecContinueRequested, 0, true},
      {"the model's stop from state 1 of a step", 5, Step, Act::CalcDeriv, PlimExecRunStarted, 0, true},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(std::string(r.route) + ", algorithm " + std::to_string(r.algorithm));
    SetLong("ialg", r.algorithm);
    Set("fail", 0.0);
    Set("stoptime", 1e9);
    PLIM(lib, PlimPreStep)(instance);
    if (r.modelStopped) {
      // The run ends at the model's stop; the step below finds the model stopping again.
      Set("stoptime", 0.1);
      PLIM(lib, PlimStep)(instance);
      ASSERT_NEAR(Get("t"), 0.1, 1e-12);
    }
    Set("fail", r.fail);
    // A run started from a callback reads it at once.
    if (!r.modelStopped) Set("stoptime", 1.0);
    rec.Clear();
    actAtState = r.state;
    actHow = r.act;
    switch (r.call) {
      case Step: PLIM(lib, PlimStep)(instance); break;
      case RunTo: PLIM(lib, PlimRunToTime)(instance, 0.5); break;
      case Incr: PLIM(lib, PlimStepIncr)(instance, 0.5); break;
      case PreStep: PLIM(lib, PlimPreStep)(instance); break;
    }
    actHow = Act::None;
    Set("fail", 0.0);
    Set("stoptime", 1.0);
    if (r.act == Act::Start) {
      // The start made from the callback runs once the request's run has ended.
      ASSERT_TRUE(rec.WaitFor("s5", std::chrono::seconds(60)));
    } else {
      PLIM(lib, PlimStartBlocking)(instance);
    }
    EXPECT_NEAR(Get("t"), 1.0, 1e-12);
  }
}

TEST_F(RunControl, ContinuingAnInstanceThatNeverStartedDoesNoHarm) {
  PLIM(lib, PlimReinitialize)(instance);
  EXPECT_TRUE(rec.States().empty());
  // Every way of continuing it cannot go on, says why, and ends as a failed run.
  const std::function<void()> continues[] = {
      [&] { PLIM(lib, PlimContinueBlocking)(instance); }, [&] { PLIM(lib, PlimStep)(instance); },
      [&] { PLIM(lib, PlimRunToTime)(instance, 1.0); }, [&] { PLIM(lib, PlimStepIncr)(instance, 1.0); }};
  for (const auto& call : continues) {
    rec.Clear();
    call();
    EXPECT_EQ(rec.States(), (std::vector<std::string>{"s11", "s1", "s10", "s5"}));
    EXPECT_NE(rec.status.find("the instance's initial section has not run"), std::string::npos) << rec.status;
    EXPECT_EQ(Get("t"), 0.0);
  }
  // A start afterwards runs and finishes as any other.
  rec.Clear();
  Set("stoptime", 0.3);
  PLIM(lib, PlimStartBlocking)(instance);
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s1", "s3", "s5"}));
}

// Every start runs the instance created last: once that one is destroyed, a start or
// continue named for another instance runs nothing, and says so instead of leaving the
// host waiting for an end state (a lone state 11 for the continues).
TEST_F(RunControl, AStartWhoseRunningInstanceIsGoneSaysSo) {
  SetLong("ialg", 5);
  PLIM(lib, PlimPreStep)(instance);
  const uint32_t last = PLIM(lib, PlimCreate)();
  ASSERT_EQ(last, 2u);
  PLIM(lib, PlimDestroy)(last);
  const std::function<void()> calls[] = {
      [&] { PLIM(lib, PlimStartBlocking)(instance); },    [&] { PLIM(lib, PlimStart)(instance); },
      [&] { PLIM(lib, PlimContinueBlocking)(instance); }, [&] { PLIM(lib, PlimContinue)(instance); },
      [&] { PLIM(lib, PlimPreStep)(instance); },          [&] { PLIM(lib, PlimStep)(instance); },
      [&] { PLIM(lib, PlimRunToTime)(instance, 1.0); },   [&] { PLIM(lib, PlimStepIncr)(instance, 1.0); }};
  for (size_t k = 0; k < sizeof calls / sizeof calls[0]; ++k) {
    SCOPED_TRACE(k);
    rec.Clear();
    calls[k]();
    EXPECT_TRUE(rec.States().empty());
    EXPECT_NE(rec.status.find("the instance created last, which every start runs, no longer exists"),
              std::string::npos)
        << rec.status;
  }
  EXPECT_EQ(Get("t"), 0.0);
}

// A run to a time continues the run that ended before it, however that one ended (its
// stop flag is the old run's): it runs, or at least ends with an end state.
TEST_F(RunControl, ARunToATimeAfterAnyEndRunsAndEndsWithAnEndState) {
  enum End { SolverFailure, ModelStopRaised, ModelStopKept, HostStop };
  const struct {
    const char* end;
    End how;
    bool increment;  // by 0.2 instead of to 0.5
  } cases[] = {
      {"a solver failure", SolverFailure, false}, {"a solver failure", SolverFailure, true},
      {"the model's stop, stoptime raised", ModelStopRaised, false},
      {"the model's stop, stoptime raised", ModelStopRaised, true},
      {"the model's stop, stoptime kept", ModelStopKept, false},
      {"a host's stop", HostStop, false}, {"a host's stop", HostStop, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.end) + (c.increment ? ", by an increment" : ", to a time"));
    SetLong("ialg", 5);
    SetLong("nstp", 10);
    const bool modelStop = c.how == ModelStopRaised || c.how == ModelStopKept;
    Set("stoptime", modelStop ? 0.3 : 1e9);
    PLIM(lib, PlimPreStep)(instance);
    PLIM(lib, PlimRunToTime)(instance, 0.3);
    switch (c.how) {
      case SolverFailure:
        SetLong("nstp", -1);  // the solver refuses the next interval
        PLIM(lib, PlimStep)(instance);
        SetLong("nstp", 10);
        break;
      case ModelStopRaised:
        Set("stoptime", 1e9);
        break;
      case ModelStopKept:
        break;
      case HostStop:
        PLIM(lib, PlimStop)(instance);
        break;
    }
    ASSERT_NEAR(Get("t"), 0.3, 1e-12);
    ASSERT_TRUE(PLIM(lib, PlimGetBool)(instance, Index("zzstopflag")));
    rec.Clear();
    if (c.increment)
      PLIM(lib, PlimStepIncr)(instance, 0.2);
    else
      PLIM(lib, PlimRunToTime)(instance, 0.5);
    const std::vector<std::string> states = rec.States();
    if (states.empty()) {
      ADD_FAILURE() << "ran nothing and said nothing";
      continue;
    }
    EXPECT_EQ(states.back(), "s5");
    EXPECT_EQ(std::count(states.begin(), states.end(), "s10"), 0);
    if (c.how == ModelStopKept) {
      // The model stops again: the run goes no further than its first step.
      EXPECT_LE(Get("t"), 0.3 + 0.01 + 1e-12);
    } else {
      EXPECT_NEAR(Get("t"), 0.5, 1e-12);
    }
    EXPECT_NEAR(Get("y"), std::exp(-Get("t")), 1e-9);
  }
}

// A continue keeps the run's integrator: an algorithm chosen meanwhile waits for a start.
TEST_F(RunControl, AContinueKeepsTheRunsAlgorithm) {
  SetLong("ialg", 5);
  PLIM(lib, PlimPreStep)(instance);
  PLIM(lib, PlimRunToTime)(instance, 0.5);
  SetLong("ialg", 3);  // Euler, 1e-3 off where Runge-Kutta 4 is 1e-10 off at h = 0.01
  PLIM(lib, PlimRunToTime)(instance, 1.0);
  EXPECT_NEAR(Get("y"), std::exp(-1.0), 1e-9);
  Set("stoptime", 1.0);
  PLIM(lib, PlimStartBlocking)(instance);
  EXPECT_GT(std::fabs(Get("y") - std::exp(-1.0)), 1e-4);
}

TEST_F(RunControl, ReinitializeMakesTheCurrentStateTheNextStart) {
  SetLong("ialg", 5);
  PLIM(lib, PlimPreStep)(instance);
  PLIM(lib, PlimRunToTime)(instance, 0.5);
  const double y = Get("y");
  PLIM(lib, PlimReinitialize)(instance);
  EXPECT_NEAR(Get("zzticg"), 0.5, 1e-15);
  Set("y0", y);  // the model computes its initial condition from y0
  Set("stoptime", 1.0);
  PLIM(lib, PlimStartBlocking)(instance);
  EXPECT_NEAR(Get("y"), std::exp(-1.0), 1e-9);
  EXPECT_EQ(rec.tickTimes.front(), 0.0);
}

TEST_F(RunControl, CalcDerivPassesOnlySectionsFrom500To999) {
  Set("evals", 0.0);
  PLIM(lib, PlimCalcDeriv)(instance, 499);   // becomes 500
  PLIM(lib, PlimCalcDeriv)(instance, 1000);  // becomes 500
  PLIM(lib, PlimCalcDeriv)(instance, 750);   // passed on; the model computes only 500
  EXPECT_EQ(Get("evals"), 2.0);
}

// The model is handed only an index that names a live instance, outside a run and from
// a run's own callback alike.
const HostLibrary* derivLib = nullptr;
std::vector<double> evalsAdded;  // evaluations each call in the tick made
void EvaluateFromTick(uint32_t instance, uint32_t, PlimTickType) {
  const auto evals = [instance] {
    return PLIM(*derivLib, PlimGetDouble)(instance, PLIM(*derivLib, PlimGetSymbolIndex)("evals"));
  };
  for (uint32_t index : {0u, 2u, 100u, instance}) {
    const double before = evals();
    PLIM(*derivLib, PlimCalcDeriv)(index, 500);
    evalsAdded.push_back(evals() - before);
  }
}

TEST_F(RunControl, CalcDerivEvaluatesOnlyForALiveInstance) {
  const uint32_t released = PLIM(lib, PlimCreate)();
  PLIM(lib, PlimDestroy)(released);
  Set("evals", 0.0);
  // None, an empty slot, one released, beyond the slots.
  for (uint32_t index : {0u, 3u, 99u, released, 100u, 0xFFFFFFFFu}) PLIM(lib, PlimCalcDeriv)(index, 500);
  EXPECT_EQ(Get("evals"), 0.0);
  PLIM(lib, PlimCalcDeriv)(instance, 500);
  EXPECT_EQ(Get("evals"), 1.0);

  // The released instance was the one the next start runs: make this one current again.
  PLIM(lib, PlimDestroy)(instance);
  ASSERT_EQ(PLIM(lib, PlimCreate)(), instance);
  derivLib = &lib;
  evalsAdded.clear();
  PLIM(lib, PlimAddTickCallbackFunction)(instance, 0, EvaluateFromTick);
  Set("stoptime", 0.05);
  PLIM(lib, PlimStartBlocking)(instance);
  // Two ticks (the first interval's output point and the final tick), four calls each.
  EXPECT_EQ(evalsAdded, (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1}));
}

// A continued run starts a new grid of intervals at the time the run stopped, and its
// first interval clears the marker of a continue.
TEST_F(RunControl, AContinueRebuildsTheGridFromWhereTheRunStopped) {
  SetLong("ialg", 5);
  Set("stoptime", 0.25);  // the model stops inside the interval from 0.2 to 0.3
  PLIM(lib, PlimStartBlocking)(instance);
  const double stopped = Get("t");
  ASSERT_GT(stopped, 0.2 + 1e-3);
  ASSERT_LT(stopped, 0.3 - 1e-3);
  rec.Clear();
  Set("stoptime", 0.5);
  PLIM(lib, PlimContinueBlocking)(instance);
  ASSERT_GE(rec.tickTimes.size(), 3u);
  EXPECT_EQ(rec.tickTimes[0], stopped);
  EXPECT_NEAR(rec.tickTimes[1], stopped + 0.1, 1e-12);  // not on the grid of the stopped run
  EXPECT_NEAR(rec.tickTimes[2], stopped + 0.2, 1e-12);
  EXPECT_EQ(PLIM(lib, PlimGetLong)(instance, Index("zzicon")), 0);
}

TEST_F(RunControl, UnsupportedAlgorithmIsReplacedByRungeKutta4WithTwoWarnings) {
  // None of these is an algorithm.
  for (int32_t ialg : {6, 7, 16, -1}) {
    rec.Clear();
    SetLong("ialg", ialg);
    Set("stoptime", 0.2);
    PLIM(lib, PlimStartBlocking)(instance);
    EXPECT_EQ(rec.status.rfind("WARNING: Invalid integration algorithm was specified.|"
                               "The default algorithm (RK4) is being used instead.|",
                               0),
              0u)
        << ialg;
    EXPECT_EQ(PLIM(lib, PlimGetLong)(instance, Index("ialg")), 5);
    EXPECT_NEAR(Get("y"), std::exp(-0.2), 1e-10);
  }
  rec.Clear();
  PLIM(lib, PlimStartBlocking)(instance);  // 5 now: no warning
  EXPECT_EQ(rec.status, "stop|");
}

// A new start ends the previous worker: no callback of an earlier run arrives after the
// new run's state 1. Each start opens an epoch (state 1 is delivered inside the start
// call); every worker thread must deliver all its callbacks within one epoch, and no
// epoch may hear from two worker threads.
std::atomic<int> epoch{0};
std::atomic<int> nextToken{1};
std::atomic<bool> violation{false};
std::atomic<int> finishedEpoch{0};
std::atomic<int> tickEpoch{0};
thread_local int workerToken = 0;
std::mutex epochMutex;
std::vector<std::pair<int, int>> seen;  // (token, epoch)

void NoteWorkerCallback() {
  if (workerToken == 0) workerToken = nextToken++;
  const int e = epoch.load();
  std::lock_guard<std::mutex> lock(epochMutex);
  for (const auto& p : seen)
    if ((p.first == workerToken) != (p.second == e)) violation = true;
  seen.emplace_back(workerToken, e);
}
void EpochState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState to) {
  if (to == PlimExecRunStarted) {
    ++epoch;
  } else {
    NoteWorkerCallback();
    if (to == PlimExecFinished) finishedEpoch = epoch.load();
  }
}
void EpochTick(uint32_t, uint32_t, PlimTickType) {
  NoteWorkerCallback();
  tickEpoch = epoch.load();
}

TEST_F(RunControl, RestartingAThreadedRunEndsTheOldWorkerFirst) {
  Set("stoptime", 1e9);  // runs until stopped
  SetLong("ialg", 5);
  PLIM(lib, PlimRemoveTickCallbackFunction)(instance, 0, nullptr);
  PLIM(lib, PlimRemoveExecutionStateChangeCallbackFunction)(instance, 0, nullptr);
  PLIM(lib, PlimRemoveStatusCallback)(instance, 0, nullptr);
  PLIM(lib, PlimAddTickCallbackFunction)(instance, 0, EpochTick);
  PLIM(lib, PlimAddExecutionStateChangeCallbackFunction)(instance, 0, EpochState);
  for (int g = 1; g <= 300; ++g) {
    PLIM(lib, PlimStart)(instance);
    if (g % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (g % 7 == 0) PLIM(lib, PlimStop)(instance);
  }
  // The last run stops once it has ticked.
  for (int i = 0; i < 3000 && tickEpoch.load() != 300; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  PLIM(lib, PlimStop)(instance);
  for (int i = 0; i < 3000 && finishedEpoch.load() != 300; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(finishedEpoch.load(), 300);  // the last run ended on the stop
  EXPECT_EQ(epoch.load(), 300);
  std::lock_guard<std::mutex> lock(epochMutex);
  EXPECT_FALSE(violation.load());
  EXPECT_FALSE(seen.empty());
}

// A start from inside a callback of the running worker ends that worker (it leaves after
// the callback returns) and runs the new run on a new worker, without a deadlock.
const HostLibrary* restartLib = nullptr;
std::atomic<int> restarts{0};
void RestartFromTick(uint32_t instance, uint32_t, PlimTickType) {
  if (restarts.fetch_add(1) == 2) PLIM(*restartLib, PlimStart)(instance);
}

TEST_F(RunControl, AStartFromAWorkerCallbackDoesNotDeadlock) {
  Set("stoptime", 0.5);
  SetLong("ialg", 5);
  restartLib = &lib;
  PLIM(lib, PlimAddTickCallbackFunction)(instance, 7, RestartFromTick);
  PLIM(lib, PlimStart)(instance);
  // The first run is replaced at its third tick; the second one runs to the end.
  ASSERT_TRUE(rec.WaitFor("s5"));
  PLIM(lib, PlimStop)(instance);
  PLIM(lib, PlimStartBlocking)(instance);  // waits for any worker still there
  std::lock_guard<std::mutex> lock(rec.mutex);
  std::vector<std::string> states;
  for (const auto& e : rec.events)
    if (e[0] == 's') states.push_back(e);
  // first run: 1, 3 (replaced, nothing more); second: 1, 3, 5; the blocking run: 1, 3, 5
  EXPECT_EQ(states, (std::vector<std::string>{"s1", "s3", "s1", "s3", "s5", "s1", "s3", "s5"}));
}

// Releasing what a run uses never pulls it from under the run: a worker that runs it
// is ended first, and from inside a run nothing is released.
TEST_F(RunControl, DestroyingOrFinalisingDuringAThreadedRunEndsThatRunFirst) {
  Set("stoptime", 1e9);
  SetLong("ialg", 5);
  for (int variant = 0; variant < 3; ++variant) {
    PLIM(lib, PlimStart)(instance);
    ASSERT_TRUE(rec.WaitFor("tick"));
    if (variant == 0) PLIM(lib, PlimDestroy)(instance);
    if (variant == 1) PLIM(lib, PlimFinalize)();
    if (variant == 2) PLIM(lib, PlimInitialize)();
    EXPECT_EQ(PLIM(lib, PlimGetDouble)(instance, Index("t")), 0.0);  // no such instance now
    if (variant == 2) PLIM(lib, PlimFinalize)();                     // forgotten instances
    rec.Clear();
    // A fresh instance runs normally afterwards.
    if (variant == 1) PLIM(lib, PlimInitialize)();
    ASSERT_EQ(PLIM(lib, PlimCreate)(), 1u);
    PLIM(lib, PlimAddExecutionStateChangeCallbackFunction)(instance, 0, OnState);
    PLIM(lib, PlimAddTickCallbackFunction)(instance, 0, OnTick);
    Set("stoptime", variant == 2 ? 0.2 : 1e9);
    SetLong("ialg", 5);
  }
  PLIM(lib, PlimStartBlocking)(instance);
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s1", "s3", "s5"}));
}

const HostLibrary* teardownLib = nullptr;
void TeardownFromTick(uint32_t instance, uint32_t, PlimTickType) {
  PLIM(*teardownLib, PlimDestroy)(instance);
  PLIM(*teardownLib, PlimFinalize)();
  PLIM(*teardownLib, PlimInitialize)();
}

// A release from a run's own callback ends the run (it delivers nothing more) and takes
// effect once the run has let go: the instance is freed, and a new registration of the
// model waits for the run's end.
TEST_F(RunControl, AReleaseFromARunsOwnCallbackEndsTheRunAndWaitsForIt) {
  Set("stoptime", 0.3);
  SetLong("ialg", 5);
  teardownLib = &lib;
  PLIM(lib, PlimAddTickCallbackFunction)(instance, 9, TeardownFromTick);
  PLIM(lib, PlimStartBlocking)(instance);
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s1", "s3"}));
  EXPECT_EQ(rec.tickTimes, std::vector<double>{0.0});
  EXPECT_EQ(Get("t"), 0.0);  // no instance any more
  EXPECT_GT(PLIM(lib, PlimGetNumberSymbols)(), 0u);  // registered again after the run
  EXPECT_EQ(PLIM(lib, PlimCreate)(), 1u);
}

TEST(RunControlUnload, UnloadingRightAfterAThreadedStartIsSafe) {
  for (int i = 0; i < 5; ++i) {
    HostLibrary lib(PLIM_RUNMODEL_PATH);
    PLIM(lib, PlimInitialize)();
    const uint32_t instance = PLIM(lib, PlimCreate)();
    PLIM(lib, PlimSetDouble)(instance, PLIM(lib, PlimGetSymbolIndex)("stoptime"), 1e9);
    PLIM(lib, PlimStart)(instance);
    if (i % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }  // dlclose: the library ends and joins its worker first
}

}  // namespace
