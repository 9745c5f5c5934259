// Runs and instances under a careless host: releases asked while a run or a delivery
// uses an instance, starts from callbacks and from other threads, tolerance and value
// calls racing a run, unloading. The memory faults show under AddressSanitizer and the
// races under ThreadSanitizer; the plain build checks what the host sees.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostLibrary.h"
#include "Watchdog.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks of the fixture's instance saw, with the thread of each.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;  // "s<state>", "tick", "text:<text>"
  std::vector<std::thread::id> threads;

  void Add(std::string e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::move(e));
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
  }
  size_t Count(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const auto& x : events) n += x == e;
    return n;
  }
  bool WaitFor(const std::string& e, size_t count = 1) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] {
      size_t n = 0;
      for (const auto& x : events) n += x == e;
      return n >= count;
    });
  }
  std::vector<std::string> States() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> s;
    for (const auto& e : events)
      if (e[0] == 's') s.push_back(e);
    return s;
  }
  bool HasText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& e : events)
      if (e == "text:" + text) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    events.clear();
    threads.clear();
  }
};

class RunLifetime;
RunLifetime* fixture = nullptr;

// What a callback does besides recording: set per test, from any thread.
using Hook = std::function<void(const std::string&)>;
std::mutex hookMutex;
Hook hookFunction;
void SetHook(Hook h) {
  std::lock_guard<std::mutex> lock(hookMutex);
  hookFunction = std::move(h);
}
void RunHook(const std::string& e) {
  Hook h;
  {
    std::lock_guard<std::mutex> lock(hookMutex);
    h = hookFunction;
  }
  if (h) h(e);
}

void OnState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState to);
void OnTick(uint32_t, uint32_t, PlimTickType);
void OnStatus(uint32_t, uint32_t, const char* text);

// Call(PlimCreate)() calls the fixture library's own PlimCreate.
#define Call(fn) Get<decltype(fn)>(#fn)

class RunLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture = this;
    SetHook(nullptr);
    InitializeAndCreate();
  }
  // The library registered with one instance, as every test starts.
  void InitializeAndCreate() {
    Call(PlimInitialize)();
    instance = Call(PlimCreate)();
    ASSERT_EQ(instance, 1u);
    Register(instance);
    SetLong("ialg", 5);
  }
  void TearDown() override {
    Call(PlimFinalize)();  // ends every run before the fixture's state goes
    SetHook(nullptr);
    fixture = nullptr;
  }

  template <class F>
  F* Get(const char* name) const { return lib.Get<F>(name); }

  void Register(uint32_t inst) {
    Call(PlimAddExecutionStateChangeCallbackFunction)(inst, 0, OnState);
    Call(PlimAddTickCallbackFunction)(inst, 0, OnTick);
    Call(PlimAddStatusCallback)(inst, 0, OnStatus);
  }
  uint32_t Index(const char* name) { return Call(PlimGetSymbolIndex)(name); }
  double Get(const char* name) { return Call(PlimGetDouble)(instance, Index(name)); }
  void Set(const char* name, double v) { Call(PlimSetDouble)(instance, Index(name), v); }
  void SetLong(const char* name, int32_t v) { Call(PlimSetLong)(instance, Index(name), v); }
  // True once the instance is gone: a new one takes its slot again.
  bool Gone(uint32_t inst) {
    PlimSymbolValue v{};
    PlimDataType type = 0;
    uint32_t extents[6];
    return !Call(PlimGetSymbolValue)(inst, Index("t"), &type, &v, extents);
  }

 public:
  HostLibrary lib{PLIM_RUNMODEL_PATH};
  Seen seen;
  uint32_t instance = 0;
};

void OnState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState to) {
  const std::string e = "s" + std::to_string(to);
  fixture->seen.Add(e);
  RunHook(e);
}
void OnTick(uint32_t, uint32_t, PlimTickType) {
  fixture->seen.Add("tick");
  RunHook("tick");
}
void OnStatus(uint32_t, uint32_t, const char* text) {
  const std::string e = std::string("text:") + text;
  fixture->seen.Add(e);
  RunHook(e);
}

const char kNestedRun[] =
    "Error: A run cannot start from a callback of the run in progress on the same thread.";

// ---- Releases while something uses the instance ----

// A callback on the host's thread (the message of a value access, state 1 of a blocking
// start, state 11 of a run-to-time) destroys or finalises its own instance: the delivery
// walking the instance's callback lists finishes on them, the instance goes once the
// delivery lets go, nothing more reaches its callbacks, and no run follows.
TEST_F(RunLifetime, ACallbackOnTheHostsThreadMayReleaseItsOwnInstance) {
  struct Case {
    const char* trigger;  // the event whose callback releases
    bool finalize;
  };
  const Case cases[] = {{"text:Error: Invalid array index.", false}, {"text:Error: Invalid array index.", true},
                        {"s1", false},  {"s1", true},  {"s11", false}, {"s11", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.trigger) + (c.finalize ? " finalize" : " destroy"));
    Set("stoptime", 0.3);
    Call(PlimPreStep)(instance);  // the continues below need an initialised instance
    seen.Clear();
    bool released = false;
    SetHook([&](const std::string& e) {
      if (e != c.trigger || released) return;
      released = true;
      if (c.finalize)
        Call(PlimFinalize)();
      else
        Call(PlimDestroy)(instance);
    });
    // A second status registration, after the releasing one, must not be called.
    Call(PlimAddStatusCallback)(instance, 1, OnStatus);
    const std::string trigger = c.trigger;
    if (trigger[0] == 't') Call(PlimGetDouble1)(instance, Index("t"), 5);
    if (trigger == "s1") Call(PlimStartBlocking)(instance);
    if (trigger == "s11") Call(PlimRunToTime)(instance, 0.5);
    EXPECT_TRUE(released);
    EXPECT_TRUE(Gone(instance));
    EXPECT_EQ(seen.Count(trigger), 1u);  // nothing after the release, not even the twin
    EXPECT_EQ(seen.Count("tick"), 0u);
    EXPECT_EQ(seen.Count("s5"), 0u);
    SetHook(nullptr);
    if (c.finalize) Call(PlimInitialize)();
    ASSERT_EQ(Call(PlimCreate)(), instance);  // the slot is free again
    Register(instance);
    SetLong("ialg", 5);
  }
}

// Model code names its instance by the index in its data block, which the last instance
// created wrote: a host evaluation of one instance ends the other. The callback of that
// message destroys the other instance while the model's termination still uses it.
TEST_F(RunLifetime, AnOperatorNamingAnotherInstanceOutlivesItsReleaseByACallback) {
  const uint32_t other = Call(PlimCreate)();  // the data block's index now names it
  ASSERT_NE(other, 0u);
  Register(other);
  Set("stoptime", 0.0);  // the derivative section asks for the end at once
  SetHook([&](const std::string& e) {
    if (e == "text:stop") Call(PlimDestroy)(other);
  });
  Call(PlimCalcDeriv)(instance, 500);
  EXPECT_TRUE(seen.HasText("stop"));
  EXPECT_TRUE(Gone(other));
}

// A start counts as a run in progress from the moment it is accepted: a release right
// after it ends the run first, even when the worker has not begun yet.
TEST_F(RunLifetime, AReleaseRightAfterAThreadedStartEndsThatRunFirst) {
  for (int i = 0; i < 120; ++i) {
    Set("stoptime", 1e9);
    SetLong("ialg", i % 2 == 0 ? 5 : 2);
    Call(PlimStart)(instance);
    // Sweeps the moment the new worker begins its run.
    if (i % 30 != 0) std::this_thread::sleep_for(std::chrono::microseconds(4 * (i % 30)));
    if (i % 4 < 2)
      Call(PlimDestroy)(instance);
    else
      Call(PlimFinalize)();
    EXPECT_TRUE(Gone(instance));
    if (i % 4 >= 2) Call(PlimInitialize)();
    ASSERT_EQ(Call(PlimCreate)(), instance);
    seen.Clear();
    Register(instance);
    // Calls that use the new instance's solver without starting a run: an old run still
    // about to begin would share it, and would report to the new instance.
    Call(PlimSetAbsoluteError)(instance, Index("y"), 1e-6);
    Call(PlimReinitialize)(instance);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(seen.Count("s3"), 0u) << "an old run reached the new instance, try " << i;
  }
  seen.Clear();
  Set("stoptime", 0.2);
  Set("zzticg", 0.0);  // the reinitialisations above moved the start time
  SetLong("ialg", 5);
  Call(PlimStartBlocking)(instance);
  EXPECT_EQ(seen.States(), (std::vector<std::string>{"s1", "s3", "s5"}));
  EXPECT_NEAR(Get("y"), std::exp(-0.2), 1e-9);
}

// A callback of a run that destroys the run's instance ends that run: it delivers
// nothing more, and the instance goes once the run has let go of it.
TEST_F(RunLifetime, DestroyingTheRunsInstanceFromItsOwnCallbackEndsTheRun) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "blocking");
    Set("stoptime", 1e9);
    SetLong("ialg", 5);
    seen.Clear();
    int ticks = 0;
    SetHook([&](const std::string& e) {
      if (e == "tick" && ++ticks == 3) Call(PlimDestroy)(instance);
    });
    if (threaded) {
      Call(PlimStart)(instance);
      for (int i = 0; i < 6000 && !Gone(instance); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      Call(PlimStartBlocking)(instance);
    }
    EXPECT_TRUE(Gone(instance));
    // The worker frees the instance as its run ends, unseen by the host: any start
    // waits for that end (and runs nothing here).
    Call(PlimContinueBlocking)(instance);
    SetHook(nullptr);
    ASSERT_EQ(Call(PlimCreate)(), instance);
    EXPECT_EQ(seen.Count("tick"), 3u);
    EXPECT_EQ(seen.States(), (std::vector<std::string>{"s1", "s3"}));
    Register(instance);
  }
}

// ---- Starts from a run's own callbacks ----

// A blocking start from a callback of a run on the same thread would step the solver
// the outer run is stepping: it is refused with a status text, and the outer run
// carries on unharmed.
TEST_F(RunLifetime, ABlockingStartFromACallbackOfARunOnTheSameThreadIsRefused) {
  const char* calls[] = {"StartBlocking", "ContinueBlocking", "PreStep", "Step", "RunToTime", "StepIncr"};
  for (bool threaded : {false, true}) {
    for (const char* call : calls) {
      SCOPED_TRACE(std::string(call) + (threaded ? " from a worker" : " from a blocking run"));
      Set("stoptime", 0.5);
      seen.Clear();
      int ticks = 0;
      SetHook([&](const std::string& e) {
        if (e != "tick" || ++ticks != 2) return;
        const std::string name = call;
        if (name == "StartBlocking") Call(PlimStartBlocking)(instance);
        if (name == "ContinueBlocking") Call(PlimContinueBlocking)(instance);
        if (name == "PreStep") Call(PlimPreStep)(instance);
        if (name == "Step") Call(PlimStep)(instance);
        if (name == "RunToTime") Call(PlimRunToTime)(instance, 10.0);
        if (name == "StepIncr") Call(PlimStepIncr)(instance, 10.0);
      });
      if (threaded) {
        Call(PlimStart)(instance);
        ASSERT_TRUE(seen.WaitFor("s5"));
      } else {
        Call(PlimStartBlocking)(instance);
      }
      SetHook(nullptr);
      EXPECT_TRUE(seen.HasText(kNestedRun));
      EXPECT_EQ(seen.States(), (std::vector<std::string>{"s1", "s3", "s5"}));
      EXPECT_NEAR(Get("t"), 0.5, 1e-12);
      EXPECT_NEAR(Get("y"), std::exp(-0.5), 1e-9);
    }
  }
}

// A threaded start from a callback of a blocking run ends that run (it delivers nothing
// more) and takes effect once it has ended: the new run starts when the blocking call
// returns, never beside it.
TEST_F(RunLifetime, AThreadedStartFromABlockingRunsCallbackWaitsForThatRunToEnd) {
  for (bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "PlimContinue" : "PlimStart");
    Set("stoptime", 1e9);
    Call(PlimPreStep)(instance);
    seen.Clear();
    int ticks = 0;
    SetHook([&](const std::string& e) {
      if (e != "tick" || ++ticks != 3) return;
      Set("stoptime", 0.6);
      if (resume)
        Call(PlimContinue)(instance);
      else
        Call(PlimStart)(instance);
    });
    Call(PlimContinueBlocking)(instance);
    const std::thread::id host = std::this_thread::get_id();
    ASSERT_TRUE(seen.WaitFor("s5"));
    SetHook(nullptr);
    std::lock_guard<std::mutex> lock(seen.mutex);
    // The blocking run: 11, 1, three ticks; the new run: 1 (from the blocking call's
    // thread, once its run has ended), then everything else on the worker.
    std::vector<std::string> states;
    size_t secondStart = 0;
    for (size_t i = 0; i < seen.events.size(); ++i) {
      if (seen.events[i][0] != 's') continue;
      states.push_back(seen.events[i]);
      if (seen.events[i] == "s1") secondStart = i;
    }
    if (resume)
      EXPECT_EQ(states, (std::vector<std::string>{"s11", "s1", "s11", "s1", "s5"}));
    else
      EXPECT_EQ(states, (std::vector<std::string>{"s11", "s1", "s1", "s3", "s5"}));
    for (size_t i = 0; i < secondStart; ++i) EXPECT_EQ(seen.threads[i], host);
    for (size_t i = secondStart + 1; i < seen.events.size(); ++i) EXPECT_NE(seen.threads[i], host);
  }
  EXPECT_NEAR(Get("t"), 0.6, 1e-12);
}

// ---- Runs from two host threads ----

// Any start from another thread ends a blocking run cooperatively and waits for it:
// the two never overlap, and nothing of the old run arrives after the new run's state 1.
TEST_F(RunLifetime, AStartFromAnotherThreadEndsABlockingRunFirst) {
  const char* calls[] = {"Start", "StartBlocking", "Continue", "Step", "RunToTime"};
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    Set("stoptime", 1e9);
    Call(PlimPreStep)(instance);
    seen.Clear();
    std::atomic<bool> hostDone{false};
    std::thread host([&] {
      Call(PlimContinueBlocking)(instance);
      hostDone = true;
    });
    ASSERT_TRUE(seen.WaitFor("tick", 3));
    const std::string name = call;
    Set("stoptime", 1e9);
    if (name == "Start") Call(PlimStart)(instance);
    if (name == "StartBlocking") {
      // Shortened only once the new run is accepted: the running one would otherwise
      // reach the new stop time and end by itself.
      const std::thread::id self = std::this_thread::get_id();
      SetHook([&, self](const std::string& e) {
        if (e == "s1" && std::this_thread::get_id() == self) Set("stoptime", 0.3);
      });
      Call(PlimStartBlocking)(instance);
      SetHook(nullptr);
    }
    if (name == "Continue") Call(PlimContinue)(instance);
    if (name == "Step") Call(PlimStep)(instance);
    if (name == "RunToTime") Call(PlimRunToTime)(instance, Get("t") + 0.25);
    host.join();  // the blocking run has ended
    EXPECT_TRUE(hostDone.load());
    Set("stoptime", 0.1);
    Call(PlimStartBlocking)(instance);  // ends or waits for any run of the call above
    std::lock_guard<std::mutex> lock(seen.mutex);
    // Everything up to the first event from another thread came from the host thread's
    // run; nothing of that run arrives after it, and it ended without an end state.
    const std::thread::id first = seen.threads[0];
    size_t boundary = 0;
    while (boundary < seen.events.size() && seen.threads[boundary] == first) ++boundary;
    ASSERT_LT(boundary, seen.events.size());
    EXPECT_TRUE(seen.events[boundary] == "s1" || seen.events[boundary] == "s11") << seen.events[boundary];
    for (size_t i = boundary; i < seen.events.size(); ++i) EXPECT_NE(seen.threads[i], first) << i;
    for (size_t i = 0; i < boundary; ++i) EXPECT_NE(seen.events[i], "s5") << i;
  }
}

// A tolerance setter from another thread while a threaded run restarts over and over
// never reaches an integrator the run has replaced; the run takes the new value.
TEST_F(RunLifetime, ToleranceSettersRaceRestartsSafely) {
  Set("stoptime", 1e9);
  SetLong("ialg", 2);
  const uint32_t y = Index("y");
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; !stop.load(); ++i) {
      Call(PlimSetRelativeError)(instance, y, i % 2 ? 1e-6 : 1e-5);
      Call(PlimSetAbsoluteError)(instance, y, i % 2 ? 1e-8 : 1e-7);
    }
  });
  for (int i = 0; i < 150; ++i) {
    Call(PlimStart)(instance);
    if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop = true;
  setter.join();
  Call(PlimStop)(instance);
  Call(PlimSetRelativeError)(instance, y, 1e-9);
  Call(PlimSetAbsoluteError)(instance, y, 1e-12);
  EXPECT_EQ(Call(PlimGetRelativeError)(instance, y), 1e-9);
  Set("stoptime", 1.0);
  Call(PlimStartBlocking)(instance);
  EXPECT_NEAR(Get("y"), std::exp(-1.0), 1e-6);
}

// A continue that ends a threaded run carries on from the last completed step, never
// from a point inside a step.
TEST_F(RunLifetime, AContinueThatEndsAThreadedRunResumesFromACompletedStep) {
  Set("cint", 1.0);
  SetLong("nstp", 2000);
  const double h = 1.0 / 2000;
  std::atomic<bool> armed{false};
  std::atomic<double> resumedAt{-1.0};
  std::atomic<double> yAt{0.0};
  SetHook([&](const std::string& e) {
    if (e == "s11") {
      Set("stoptime", 0.0);  // the continued run ends after its first interval
      armed = true;
    }
    if (e == "tick" && armed.exchange(false)) {
      resumedAt = Get("t");
      yAt = Get("y");
    }
  });
  for (int i = 0; i < 20; ++i) {
    Set("stoptime", 1e9);
    const size_t ticks = seen.Count("tick");
    Call(PlimStart)(instance);
    ASSERT_TRUE(seen.WaitFor("tick", ticks + 1));
    std::this_thread::sleep_for(std::chrono::microseconds(50 + 100 * i));
    Call(PlimContinueBlocking)(instance);
    const double t = resumedAt.load();
    ASSERT_GE(t, 0.0);
    EXPECT_NEAR(t / h, std::round(t / h), 1e-6) << "try " << i << " resumed at " << t;
    EXPECT_NEAR(yAt.load(), std::exp(-t), 1e-12 + 1e-9 * t) << "try " << i;
  }
}

// ---- Run-to-time and termination ----

// Run-to-time stops repeating when an interval ends in an error, runs nothing, or
// leaves the time where it was.
TEST_F(RunLifetime, RunToTimeStopsWhenAnIntervalCannotAdvance) {
  Watchdog watchdog("PlimRunToTime", std::chrono::seconds(60));
  // A derivative failure at the first step: every continued interval fails again.
  Set("fail", 1e-12);
  Call(PlimStartBlocking)(instance);
  EXPECT_EQ(seen.States(), (std::vector<std::string>{"s1", "s3", "s10", "s5"}));
  seen.Clear();
  Call(PlimRunToTime)(instance, 2.0);
  EXPECT_EQ(seen.States(), (std::vector<std::string>{"s11", "s1", "s10", "s5"}));
  Call(PlimStepIncr)(instance, 1.0);
  Set("fail", 0.0);

  // The execution manager's current instance is gone: a continue runs nothing, saying so.
  Call(PlimPreStep)(instance);
  const uint32_t second = Call(PlimCreate)();
  Call(PlimDestroy)(second);
  seen.Clear();
  Call(PlimRunToTime)(instance, 2.0);
  EXPECT_TRUE(seen.States().empty());
  EXPECT_TRUE(seen.HasText(
      "Error: Nothing runs: the instance created last, which every start runs, no longer exists."));
  EXPECT_EQ(Get("t"), 0.0);
}

// The model's termination reaches the run it comes from, whatever the model's instance
// variable holds.
TEST_F(RunLifetime, ATerminationReachesItsRunWhateverZzinstidxHolds) {
  Watchdog watchdog("PlimContinueBlocking", std::chrono::seconds(60));
  Set("stoptime", 0.3);
  Call(PlimStartBlocking)(instance);
  Call(PlimSetLong)(instance, Index("zzinstidx"), 12345);
  Set("stoptime", 0.6);
  seen.Clear();
  Call(PlimContinueBlocking)(instance);
  EXPECT_NEAR(Get("t"), 0.6, 1e-12);
  EXPECT_TRUE(seen.HasText("stop"));
}

// ---- Unloading and shared values ----

// The documented way to unload during a threaded run: PlimFinalize ends every run and
// waits for the worker, also one whose callbacks call into the dynamic loader, so the
// dlclose that follows neither waits nor unmaps code in use.
void* loaderHandle = nullptr;
std::atomic<int> loaderCalls{0};
void CallsTheLoader(uint32_t, uint32_t, PlimTickType) {
  dlsym(loaderHandle, "PlimGetDouble");  // takes the loader's lock
  ++loaderCalls;
}

TEST(RunLifetimeUnload, FinalizeBeforeDlcloseEndsRunsWhoseCallbacksUseTheLoader) {
  Watchdog watchdog("unloading", std::chrono::seconds(60));
  for (int i = 0; i < 6; ++i) {
    auto* lib = new HostLibrary(PLIM_RUNMODEL_PATH);
    loaderHandle = dlopen(nullptr, RTLD_NOW);
    PLIM(*lib, PlimInitialize)();
    const uint32_t inst = PLIM(*lib, PlimCreate)();
    PLIM(*lib, PlimSetDouble)(inst, PLIM(*lib, PlimGetSymbolIndex)("stoptime"), 1e9);
    PLIM(*lib, PlimAddTickCallbackFunction)(inst, 0, CallsTheLoader);
    loaderCalls = 0;
    PLIM(*lib, PlimStart)(inst);
    for (int k = 0; k < 2000 && loaderCalls.load() < 2 + i; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    PLIM(*lib, PlimFinalize)();
    const int calls = loaderCalls.load();
    delete lib;  // dlclose
    EXPECT_EQ(loaderCalls.load(), calls);  // the run had ended
    dlclose(loaderHandle);
  }
}

// A re-registration asked from a run's last callback runs on its worker once the run has
// ended. A PlimFinalize from the host meanwhile waits for that worker, which must not wait
// for the finalising call in turn.
TEST_F(RunLifetime, FinalizeBesideAReRegistrationLeftByARunsLastCallback) {
  Watchdog watchdog("PlimFinalize beside a deferred re-registration", std::chrono::seconds(120));
  std::atomic<bool> finished{false};
  for (int i = 0; i < 2000; ++i) {
    finished = false;
    SetHook([&](const std::string& e) {
      if (e != "s5") return;
      Call(PlimInitialize)();  // waits for the run's end, on its worker
      finished = true;
    });
    Call(PlimStart)(instance);
    while (!finished.load()) std::this_thread::yield();
    // Across the moment the run ends and its worker takes up the re-registration.
    for (volatile int k = 0; k < (i % 64) * 40; ++k) {
    }
    Call(PlimFinalize)();
    SetHook(nullptr);
    ASSERT_NO_FATAL_FAILURE(InitializeAndCreate());
  }
}

// PlimFinalize from another thread also ends a blocking run, which may then return.
TEST_F(RunLifetime, FinalizeEndsABlockingRunOnAnotherThread) {
  Watchdog watchdog("the blocking run", std::chrono::seconds(60));
  Set("stoptime", 1e9);
  std::thread host([&] { Call(PlimStartBlocking)(instance); });
  ASSERT_TRUE(seen.WaitFor("tick", 2));
  Call(PlimFinalize)();
  host.join();
  EXPECT_EQ(seen.Count("s5"), 0u);
  EXPECT_TRUE(Gone(instance));
  Call(PlimInitialize)();
}

// Host reads and writes of model variables from another thread while threaded runs
// start, stop and continue: every value read is a whole value the run stored, and a
// write reaches the run. Run under ThreadSanitizer, this shows the runtime's side of
// the sharing is well defined.
TEST_F(RunLifetime, HostValueAccessDuringThreadedRunsSeesWholeValues) {
  const uint32_t y = Index("y"), k = Index("k"), t = Index("t");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const double v = Call(PlimGetDouble)(instance, y);
      if (!(v >= 0.0 && v <= 1.0)) ++bad;
      Call(PlimSetDouble)(instance, k, 1.0);
      if (Call(PlimGetDouble)(instance, t) < 0.0) ++bad;
    }
  });
  for (int i = 0; i < 100; ++i) {
    Set("stoptime", 1e9);
    if (i % 3 == 2)
      Call(PlimContinue)(instance);
    else
      Call(PlimStart)(instance);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (i % 2 == 0) Call(PlimStop)(instance);
  }
  stop = true;
  reader.join();
  Call(PlimStop)(instance);
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace

// ---- Re-registration and host evaluations beside other calls ----

// PlimInitialize from two threads at once, while a third looks symbols up and a run
// is started and ended: the symbol table is replaced only while nobody reads it, so every
// lookup finds the symbol it names, and names given out before stay readable.
TEST_F(RunLifetime, ReRegistrationWaitsForEveryReaderOfTheSymbolTable) {
  const uint32_t y = Index("y");
  ASSERT_NE(y, 0u);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) Call(PlimInitialize)();
    });
  threads.emplace_back([&] {
    while (!stop.load()) {
      if (Call(PlimGetSymbolIndex)("y") != y) ++wrong;
      // A name given out stays valid and unchanged while the same model registers again.
      PlimSymbolInfo info{};
      if (Call(PlimGetSymbolInfo)(y, &info) != 1 || std::string(info.name) != "y") ++wrong;
    }
  });
  threads.emplace_back([&] {
    while (!stop.load()) {
      const uint32_t inst = Call(PlimCreate)();
      Call(PlimStart)(inst);
      Call(PlimDestroy)(inst);
    }
  });
  threads[0].join();
  threads[1].join();
  stop = true;
  threads[2].join();
  threads[3].join();
  EXPECT_EQ(wrong.load(), 0);
}

// A host's PlimCalcDeriv runs the model's derivative section only when no run is in it:
// refused during a run from another thread, serialised between host threads, and still
// available to the run's own callbacks.
TEST_F(RunLifetime, HostDerivativeEvaluationsNeverOverlapARun) {
  Set("stoptime", 1e9);
  std::atomic<bool> stop{false};
  std::atomic<int> fromCallback{0};
  SetHook([&](const std::string& e) {
    if (e == "tick") {
      Call(PlimCalcDeriv)(instance, 500);
      ++fromCallback;
    }
  });
  std::vector<std::thread> hosts;
  for (int k = 0; k < 2; ++k)
    hosts.emplace_back([&] {
      while (!stop.load()) Call(PlimCalcDeriv)(instance, 500);
    });
  for (int i = 0; i < 20; ++i) {
    Call(PlimStart)(instance);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Call(PlimPreStep)(instance);  // ends the threaded run
  stop = true;
  for (auto& t : hosts) t.join();
  SetHook(nullptr);
  EXPECT_GT(fromCallback.load(), 0);
}

// Instances created and released beside a threaded run and beside interval calls on the
// new indexes: an instance is seen only once built, and the interval calls look at a
// solver only once accepted, when no run can be replacing its integrator.
TEST_F(RunLifetime, InstancesCreatedBesideRunsAreSeenOnlyOnceBuilt) {
  Set("stoptime", 1e9);
  std::atomic<bool> stop{false};
  std::thread creator([&] {
    for (int i = 0; i < 300; ++i) {
      const uint32_t inst = Call(PlimCreate)();
      if (i % 3 == 0) Call(PlimStart)(inst);
      Call(PlimDestroy)(inst);
    }
    stop = true;
  });
  std::thread stepper([&] {
    for (uint32_t k = 2; !stop.load(); k = k == 3 ? 1 : k + 1) {
      Call(PlimStepIncr)(k, 0.01);
      Call(PlimRunToTime)(k, 0.02);
    }
  });
  Call(PlimStart)(instance);
  creator.join();
  stepper.join();
  Call(PlimFinalize)();
}
