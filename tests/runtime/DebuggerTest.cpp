// The debugger from a host's point of view, on a model with the three debugging
// variables: debug runs, breakpoints, break, step, continue, stop, suspend and resume,
// the floating-point report, and the commands against models without debugging variables.
#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HostLibrary.h"
#include "Watchdog.h"
#include "runtime/PlimSimDebugger.h"

namespace {

const char kNoDebugInformation[] = "Debug error: model does not contain debugging information.";
const char kNotIdle[] = "Debug error: the debugger is not idle; the debug run was not started.";

struct Event {
  Event(std::string w, double at = 0.0) : what(std::move(w)), t(at) {}
  std::string what;  // "s<state>", "t0", "t1" or "text"
  double t;          // the independent variable at a tick
  std::thread::id thread;
};

// What the callbacks saw, in order.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events;
  std::vector<std::string> texts;
  const HostLibrary* lib = nullptr;
  uint32_t tSymbol = 0;
  // Run on the thread that delivers the state or tick, after it was recorded; set them
  // with the setters, a worker may be reading them.
  std::function<void(PlimExecutionState)> onState;
  std::function<void(PlimTickType)> onTick;

  void SetOnState(std::function<void(PlimExecutionState)> f) {
    std::lock_guard<std::mutex> lock(mutex);
    onState = std::move(f);
  }
  void SetOnTick(std::function<void(PlimTickType)> f) {
    std::lock_guard<std::mutex> lock(mutex);
    onTick = std::move(f);
  }
  template <class F>
  F Hook(const F& f) {
    std::lock_guard<std::mutex> lock(mutex);
    return f;
  }

  void Add(Event e) {
    e.thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::move(e));
    changed.notify_all();
  }
  size_t Count(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const Event& e : events) n += e.what == what;
    return n;
  }
  // Waits (bounded) until `what` has arrived `n` times.
  bool WaitFor(const std::string& what, size_t n = 1) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] {
      size_t seen = 0;
      for (const Event& e : events) seen += e.what == what;
      return seen >= n;
    });
  }
  std::vector<std::string> States() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> s;
    for (const Event& e : events)
      if (e.what[0] == 's') s.push_back(e.what);
    return s;
  }
  std::vector<Event> Snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    events.clear();
    texts.clear();
  }
};
Recorder* recorder = nullptr;

void OnState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState to) {
  recorder->Add({"s" + std::to_string(to)});
  if (auto hook = recorder->Hook(recorder->onState)) hook(to);
}
void OnTick(uint32_t instance, uint32_t, PlimTickType type) {
  recorder->Add({type == PlimTickDebug ? "t1" : "t0", PLIM(*recorder->lib, PlimGetDouble)(instance, recorder->tSymbol)});
  if (auto hook = recorder->Hook(recorder->onTick)) hook(type);
}
void OnStatus(uint32_t, uint32_t, const char* text) {
  {
    std::lock_guard<std::mutex> lock(recorder->mutex);
    recorder->texts.emplace_back(text);
  }
  recorder->Add({"text"});
}

class Debugger : public ::testing::Test {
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
    SetLong("ialg", 5);  // RK4: the last evaluation of an interval is at its end time
  }
  void TearDown() override {
    // The library's unload ends a worker that is still paused or suspended.
    rec.SetOnState(nullptr);
    rec.SetOnTick(nullptr);
  }

  uint32_t Index(const char* name) { return PLIM(lib, PlimGetSymbolIndex)(name); }
  double Get(const char* name) { return PLIM(lib, PlimGetDouble)(instance, Index(name)); }
  void Set(const char* name, double v) { PLIM(lib, PlimSetDouble)(instance, Index(name), v); }
  void SetLong(const char* name, int32_t v) { PLIM(lib, PlimSetLong)(instance, Index(name), v); }
  int32_t Line() { return PLIM(lib, PlimGetLong)(instance, Index("zzlinenum")); }
  std::string Block() { return PLIM(lib, PlimGetString)(instance, Index("zzblockname")); }

  void DebugStart() { PLIM(lib, PlimDebugStart)(instance); }
  void Break() { PLIM(lib, PlimDebugBreak)(instance); }
  void Step() { PLIM(lib, PlimDebugStep)(instance); }
  void Continue() { PLIM(lib, PlimDebugContinue)(instance); }
  void Stop() { PLIM(lib, PlimDebugStop)(instance); }
  void Suspend() { PLIM(lib, PlimDebugSuspend)(instance); }
  void Resume() { PLIM(lib, PlimDebugResume)(instance); }
  void AddBreakpoint(uint32_t line, const char* file, const char* block) {
    PLIM(lib, PlimDebugAddBreakpoint)(instance, line, file, block);
  }
  void RemoveBreakpoint(uint32_t line, const char* file, const char* block) {
    PLIM(lib, PlimDebugRemoveBreakpoint)(instance, line, file, block);
  }

  // The debug run's end-state callback (on its worker) sets a breakpoint and evaluates
  // the derivatives, which pauses the worker inside that delivery; `end`, from this
  // thread, must then end the run and return, and the evaluation must return into the
  // callback rather than unwind it.
  void EndARunPausedInItsEndState(const char* what, const std::function<void()>& end) {
    std::atomic<bool> once{false}, returned{false};
    rec.SetOnState([&](PlimExecutionState state) {
      if (state != PlimExecDebugRunFinished || once.exchange(true)) return;
      AddBreakpoint(22, "", "deriv");
      Set("derivtick", 1.0);
      PLIM(lib, PlimCalcDeriv)(instance, 500);
      returned = true;
    });
    DebugStart();
    ASSERT_TRUE(rec.WaitFor("s8"));
    EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s7", "s8"}));
    {
      Watchdog watchdog(what, std::chrono::seconds(60));
      end();
      PLIM(lib, PlimFinalize)();  // and nothing of the run is left in the library
    }
    EXPECT_TRUE(returned);
    rec.SetOnState(nullptr);
  }

  // The times of the ticks of one type, in order.
  std::vector<double> TickTimes(const char* type) {
    std::vector<double> times;
    for (const Event& e : rec.Snapshot())
      if (e.what == type) times.push_back(e.t);
    return times;
  }

  // The model library first: its unload at the end must find the recorder alive.
  Recorder rec;
  HostLibrary lib{PLIM_DEBUGMODEL_PATH};
  uint32_t instance = 0;
};

TEST_F(Debugger, ADebugRunTicksAtEveryIntervalEndAndFinishesWithSeven) {
  DebugStart();
  {
    // State 6 arrives inside the call, on the caller's thread.
    const std::vector<Event> e = rec.Snapshot();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e[0].what, "s6");
    EXPECT_EQ(e[0].thread, std::this_thread::get_id());
  }
  ASSERT_TRUE(rec.WaitFor("s7"));
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s7"}));
  const std::vector<double> debugTicks = TickTimes("t1");
  ASSERT_EQ(debugTicks.size(), 10u);
  for (size_t i = 0; i < debugTicks.size(); ++i) EXPECT_NEAR(debugTicks[i], 0.1 * (i + 1), 1e-12);
  // The final output tick at the end time, as in every run that ends normally.
  EXPECT_EQ(TickTimes("t0").back(), 1.0);
  const std::vector<Event> e = rec.Snapshot();
  for (size_t i = 1; i < e.size(); ++i) EXPECT_NE(e[i].thread, std::this_thread::get_id());
}

// A breakpoint matches the line and the block name exactly; its file name plays no part.
TEST_F(Debugger, BreakpointsPauseWhereLineAndBlockMatchWhateverTheFile) {
  AddBreakpoint(22, "F", "deriv");  // line 22 from t = 0.35 on
  AddBreakpoint(22, "G", "deriv");  // the same (line, block): nothing added
  AddBreakpoint(21, "F", "Deriv");  // no such block: the model's is "deriv"
  AddBreakpoint(22, nullptr, nullptr);
  DebugStart();
  ASSERT_TRUE(rec.WaitFor("s8"));
  EXPECT_NEAR(Get("t"), 0.4, 1e-12);  // the first interval end whose last evaluation is late
  EXPECT_EQ(Line(), 22);
  EXPECT_EQ(Block(), "deriv");
  const std::vector<Event> e = rec.Snapshot();
  EXPECT_EQ(e.back().what, "s8");
  EXPECT_EQ(e[e.size() - 2].what, "t1");  // the debug tick comes first
  EXPECT_NE(e.back().thread, std::this_thread::get_id());

  RemoveBreakpoint(22, "H", "deriv");  // removes the one breakpoint at (22, deriv)
  Continue();
  ASSERT_TRUE(rec.WaitFor("s7"));
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s8", "s9", "s7"}));
}

TEST_F(Debugger, StepPausesAtTheNextTickAndContinueRunsToTheNextBreakpoint) {
  AddBreakpoint(22, "", "deriv");
  DebugStart();
  ASSERT_TRUE(rec.WaitFor("s8"));
  EXPECT_NEAR(Get("t"), 0.4, 1e-12);
  Step();
  ASSERT_TRUE(rec.WaitFor("s8", 2));
  EXPECT_NEAR(Get("t"), 0.5, 1e-12);
  Continue();  // the breakpoint holds at the next interval end too
  ASSERT_TRUE(rec.WaitFor("s8", 3));
  EXPECT_NEAR(Get("t"), 0.6, 1e-12);
  PLIM(lib, PlimDebugClearAllBreakpoints)(instance);
  Continue();
  ASSERT_TRUE(rec.WaitFor("s7"));
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s8", "s8", "s9", "s8", "s9", "s7"}));
  EXPECT_EQ(Get("t"), 1.0);
}

TEST_F(Debugger, BreakPausesARunningDebugRunAtItsNextTick) {
  Set("stoptime", 1e9);
  DebugStart();
  ASSERT_TRUE(rec.WaitFor("t1", 3));
  Break();
  ASSERT_TRUE(rec.WaitFor("s8"));
  const std::vector<Event> e = rec.Snapshot();
  EXPECT_EQ(e[e.size() - 2].what, "t1");
  // Step and continue change nothing while the run is not paused.
  Continue();
  ASSERT_TRUE(rec.WaitFor("s9"));
  Continue();
  Step();
  ASSERT_TRUE(rec.WaitFor("t1", rec.Count("t1") + 3));
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s8", "s9"}));
  Stop();
  ASSERT_TRUE(rec.WaitFor("s7"));
}

// A stop ends the run at its next tick: 7 only, no error, no final output tick and no
// statistics. From a debug tick's callback the stop takes effect at that very tick.
TEST_F(Debugger, StopEndsTheRunWithSevenOnlyAndNoFinalTick) {
  Set("stoptime", 1e9);
  SetLong("wesitg", 1);
  rec.SetOnTick([this](PlimTickType type) {
    if (type == PlimTickDebug && Get("t") > 0.25) Stop();
  });
  DebugStart();
  ASSERT_TRUE(rec.WaitFor("s7"));
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s7"}));
  EXPECT_NEAR(TickTimes("t1").back(), 0.3, 1e-12);
  EXPECT_NEAR(TickTimes("t0").back(), 0.2, 1e-12);  // the start of the last interval
  EXPECT_EQ(rec.Count("text"), 0u);

  // The same from the host's thread while the run goes on.
  rec.SetOnTick(nullptr);
  rec.Clear();
  DebugStart();
  ASSERT_TRUE(rec.WaitFor("t1", 2));
  Stop();
  ASSERT_TRUE(rec.WaitFor("s7"));
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s7"}));
  EXPECT_EQ(rec.Snapshot().back().what, "s7");
  EXPECT_EQ(rec.Count("text"), 0u);
}

TEST_F(Debugger, TheFirstFloatingPointExceptionIsReportedOnceWithBlockAndLineAndPauses) {
  Set("lateat", 0.0);
  Set("underflowat", 0.25);  // every evaluation from 0.25 on underflows
  DebugStart();
  ASSERT_TRUE(rec.WaitFor("s8"));
  EXPECT_NEAR(Get("t"), 0.3, 1e-12);
  Continue();
  ASSERT_TRUE(rec.WaitFor("s7"));
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s8", "s9", "s7"}));
  std::vector<std::string> reports;
  for (const std::string& text : rec.texts)
    if (text.find("Floating point") != std::string::npos) reports.push_back(text);
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "*** Floating point exception detected at block deriv, line 22.*** \n"}));

  // A run outside the debugger reports it the same way and does not pause.
  rec.Clear();
  PLIM(lib, PlimStartBlocking)(instance);
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s1", "s3", "s5"}));
  EXPECT_EQ(rec.texts.front(), "*** Floating point exception detected at block deriv, line 22.*** \n");
}

// A plain run's report goes to the instance that runs, also when another instance (the one
// a start would run next) is made during the run; blocking and threaded.
std::mutex otherTextsLock;
std::vector<std::string> otherTexts;
void OnOtherStatus(uint32_t, uint32_t, const char* text) {
  std::lock_guard<std::mutex> lock(otherTextsLock);
  otherTexts.emplace_back(text);
}

TEST_F(Debugger, AFloatingPointExceptionIsReportedToTheInstanceThatRuns) {
  Set("lateat", 0.0);
  Set("underflowat", 0.25);
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "blocking");
    PLIM(lib, PlimFinalize)();
    PLIM(lib, PlimInitialize)();
    instance = PLIM(lib, PlimCreate)();
    PLIM(lib, PlimAddExecutionStateChangeCallbackFunction)(instance, 0, OnState);
    PLIM(lib, PlimAddTickCallbackFunction)(instance, 0, OnTick);
    PLIM(lib, PlimAddStatusCallback)(instance, 0, OnStatus);
    rec.Clear();
    otherTexts.clear();
    uint32_t other = 0;
    rec.SetOnTick([&](PlimTickType) {
      if (other != 0) return;
      other = PLIM(lib, PlimCreate)();
      PLIM(lib, PlimAddStatusCallback)(other, 0, OnOtherStatus);
    });
    if (threaded)
      PLIM(lib, PlimStart)(instance);
    else
      PLIM(lib, PlimStartBlocking)(instance);
    ASSERT_TRUE(rec.WaitFor("s5"));
    rec.SetOnTick(nullptr);
    EXPECT_EQ(other, 2u);
    {
      std::lock_guard<std::mutex> lock(rec.mutex);
      ASSERT_FALSE(rec.texts.empty());
      EXPECT_EQ(rec.texts.front(), "*** Floating point exception detected at block deriv, line 22.*** \n");
    }
    std::lock_guard<std::mutex> lock(otherTextsLock);
    EXPECT_TRUE(otherTexts.empty());
  }
}

// The worker arms its suspension before it reports the pause, so a resume sent at once,
// from the callback of state 8 itself or from another thread, is never lost.
TEST_F(Debugger, AResumeSentAtOnceAfterThePauseIsNeverLost) {
  Set("looptick", 1.0);
  Set("stoptime", 2.0);
  AddBreakpoint(10, "debugmodel.csl", "dynamic");  // the loop's tick before every interval

  rec.SetOnState([this](PlimExecutionState s) {
    if (s == PlimExecPaused) Continue();
  });
  DebugStart();
  ASSERT_TRUE(rec.WaitFor("s7"));
  EXPECT_EQ(rec.Count("s8"), 20u);
  EXPECT_EQ(rec.Count("s9"), 20u);

  rec.SetOnState([this](PlimExecutionState s) {
    if (s == PlimExecPaused) Step();
  });
  rec.Clear();
  DebugStart();
  ASSERT_TRUE(rec.WaitFor("s7"));
  EXPECT_EQ(rec.Count("s8"), rec.Count("t1"));  // every tick pauses once stepping

  // From another thread, the moment the pause is reported.
  rec.SetOnState(nullptr);
  rec.Clear();
  std::atomic<bool> done{false};
  std::thread helper([&] {
    size_t continued = 0;
    while (!done) {
      if (rec.Count("s8") > continued) {
        ++continued;
        Continue();
      }
      std::this_thread::yield();
    }
  });
  DebugStart();
  const bool finished = rec.WaitFor("s7");
  done = true;
  helper.join();
  ASSERT_TRUE(finished) << ::testing::PrintToString(rec.States());
  EXPECT_EQ(rec.Count("s8"), 20u);
}

// Suspensions count: two suspends need two resumes. A suspend from the worker's own
// callback holds it at its next safe point, before it delivers anything more.
TEST_F(Debugger, SuspendAndResumeCountAndNeverLoseTheRun) {
  Set("stoptime", 1.0);
  rec.SetOnTick([this](PlimTickType type) {
    if (type == PlimTickDebug && rec.Count("t1") == 3) {
      Suspend();
      Suspend();
    }
  });
  DebugStart();
  ASSERT_TRUE(rec.WaitFor("t1", 3));
  const size_t events = rec.Snapshot().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Resume();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rec.Snapshot().size(), events);  // still held by the second suspension
  Resume();
  ASSERT_TRUE(rec.WaitFor("s7"));
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s7"}));

  // From the host's thread, while the run goes on; extra resumes are harmless.
  rec.SetOnTick(nullptr);
  rec.Clear();
  Set("stoptime", 1e9);
  DebugStart();
  ASSERT_TRUE(rec.WaitFor("t1", 2));
  Suspend();
  // The worker stops at its next safe point: the events come to rest.
  bool resting = false;
  for (int i = 0; i < 200 && !resting; ++i) {
    const size_t before = rec.Snapshot().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    resting = rec.Snapshot().size() == before;
  }
  EXPECT_TRUE(resting);
  Resume();
  Resume();
  ASSERT_TRUE(rec.WaitFor("t1", rec.Count("t1") + 3));
  Stop();
  ASSERT_TRUE(rec.WaitFor("s7"));
}

// A start of any kind ends a running or paused debug run's worker, without a hang and
// without anything more from it; a debug start then starts nothing until stops in debug
// mode reset the debug state (one from paused, two from running: the first only asks).
TEST_F(Debugger, AnyStartEndsTheDebugRunsWorker) {
  Set("stoptime", 1e9);
  DebugStart();
  ASSERT_TRUE(rec.WaitFor("t1", 2));
  DebugStart();
  Stop();
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3"}));
  Stop();
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s7"}));
  Set("stoptime", 1.0);
  rec.Clear();

  AddBreakpoint(22, "", "deriv");
  DebugStart();
  ASSERT_TRUE(rec.WaitFor("s8"));
  DebugStart();
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s8"}));
  Stop();  // paused: 7 at once, on the caller's thread
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s8", "s7"}));
  EXPECT_EQ(rec.Snapshot().back().thread, std::this_thread::get_id());
  PLIM(lib, PlimDebugClearAllBreakpoints)(instance);
  rec.Clear();
  DebugStart();
  ASSERT_TRUE(rec.WaitFor("s7"));
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s7"}));

  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    AddBreakpoint(22, "", "deriv");
    rec.Clear();
    DebugStart();
    ASSERT_TRUE(rec.WaitFor("s8"));
    PLIM(lib, PlimDebugClearAllBreakpoints)(instance);
    if (kind == 0) PLIM(lib, PlimStartBlocking)(instance);
    if (kind == 1) PLIM(lib, PlimStart)(instance);
    if (kind == 2) PLIM(lib, PlimContinue)(instance);
    ASSERT_TRUE(rec.WaitFor("s5"));
    const std::vector<std::string> expected =
        kind == 2 ? std::vector<std::string>{"s6", "s3", "s8", "s11", "s1", "s5"}
                  : std::vector<std::string>{"s6", "s3", "s8", "s1", "s3", "s5"};
    EXPECT_EQ(rec.States(), expected);
    EXPECT_EQ(Get("t"), 1.0);
    // The paused run left debug state 3 behind: two stops in debug mode reset it.
    DebugStart();
    Stop();
  }
}

// A pause inside the run's own end-state delivery: another thread's release, start or
// finalisation ends the run without unwinding the host's callback frames, and returns.
TEST_F(Debugger, DestroyEndsARunPausedInItsEndStateDelivery) {
  EndARunPausedInItsEndState("PlimDestroy", [&] { PLIM(lib, PlimDestroy)(instance); });
}
TEST_F(Debugger, StartEndsARunPausedInItsEndStateDelivery) {
  EndARunPausedInItsEndState("PlimStart", [&] {
    PLIM(lib, PlimStart)(instance);
    ASSERT_TRUE(rec.WaitFor("s5"));
  });
}
TEST_F(Debugger, FinalizeEndsARunPausedInItsEndStateDelivery) {
  EndARunPausedInItsEndState("PlimFinalize", [&] { PLIM(lib, PlimFinalize)(); });
}

// A host's exception out of the end-state callback still ends the run on its worker.
TEST_F(Debugger, AnExceptionOutOfTheEndStateCallbackStillEndsTheRun) {
  rec.SetOnState([](PlimExecutionState state) {
    if (state == PlimExecDebugRunFinished) throw std::runtime_error("host");
  });
  DebugStart();
  ASSERT_TRUE(rec.WaitFor("s7"));
  {
    Watchdog watchdog("PlimFinalize after an exception out of a callback", std::chrono::seconds(60));
    PLIM(lib, PlimFinalize)();
  }
  rec.SetOnState(nullptr);
}

// The end-state callback of a debug run starts the next one; that run's state-6 callback
// (still on the old worker) evaluates at a breakpoint. The old worker is no debug run's
// worker any more: it must not pause, and the new run runs to its end.
TEST_F(Debugger, APauseNeverSuspendsAThreadThatIsNotItsRunsWorker) {
  std::atomic<int> stage{0};
  rec.SetOnState([&](PlimExecutionState state) {
    if (state == PlimExecDebugRunFinished && stage == 0) {
      stage = 1;
      DebugStart();
    } else if (state == PlimExecDebugRunStarted && stage == 1) {
      stage = 2;
      AddBreakpoint(21, "", "deriv");  // the section's last line, whatever the time
      AddBreakpoint(22, "", "deriv");
      Set("derivtick", 1.0);
      PLIM(lib, PlimCalcDeriv)(instance, 500);
      Set("derivtick", 0.0);
      PLIM(lib, PlimDebugClearAllBreakpoints)(instance);
    }
  });
  Watchdog watchdog("a debug run started from an end-state callback", std::chrono::seconds(120));
  DebugStart();
  EXPECT_TRUE(rec.WaitFor("s7", 2));
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s7", "s6", "s3", "s7"}));
  PLIM(lib, PlimFinalize)();
  rec.SetOnState(nullptr);
}

// A debug run ended by a start from its own tick leaves the debugger ready: the start
// takes effect, and later debug starts run. A start refused because another thread's
// call ended a debug run mid-way says so.
TEST_F(Debugger, ADebugRunEndedByAStartFromItsOwnTickLeavesTheDebuggerReady) {
  std::atomic<bool> once{false};
  for (const bool debugStart : {true, false}) {
    SCOPED_TRACE(debugStart ? "PlimDebugStart" : "PlimStart");
    rec.Clear();
    once = false;
    rec.SetOnTick([&, debugStart](PlimTickType type) {
      if (type != PlimTickDebug || once.exchange(true)) return;
      if (debugStart)
        DebugStart();
      else
        PLIM(lib, PlimStart)(instance);
    });
    DebugStart();
    if (debugStart) {
      ASSERT_TRUE(rec.WaitFor("s7"));
      EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s6", "s3", "s7"}));
    } else {
      ASSERT_TRUE(rec.WaitFor("s5"));
      EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s1", "s3", "s5"}));
      rec.Clear();
      DebugStart();
      ASSERT_TRUE(rec.WaitFor("s7"));
      EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s7"}));
    }
    for (const std::string& text : rec.texts) EXPECT_NE(text, kNotIdle);
  }
  rec.SetOnTick(nullptr);

  rec.Clear();
  Set("stoptime", 1e9);
  DebugStart();
  ASSERT_TRUE(rec.WaitFor("t1"));
  DebugStart();
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3"}));
  ASSERT_FALSE(rec.texts.empty());
  EXPECT_EQ(rec.texts.back(), kNotIdle);
  Stop();
  Stop();
}

// Only the debug run's worker stops at a tick: a host's own evaluation that ticks is
// never parked, and the host's callbacks at a tick do not fail the run's guard.
TEST_F(Debugger, TicksOffTheWorkerNeverParkAndCallbacksDoNotFailTheRun) {
  AddBreakpoint(22, "", "deriv");
  AddBreakpoint(21, "", "deriv");
  DebugStart();
  ASSERT_TRUE(rec.WaitFor("s8"));
  Set("derivtick", 1.0);
  PLIM(lib, PlimCalcDeriv)(instance, 500);  // ticks on this thread, at a breakpoint line
  for (const Event& e : rec.Snapshot()) {
    if (e.thread == std::this_thread::get_id()) {
      EXPECT_EQ(e.what, "s6");
    }
  }
  Set("derivtick", 0.0);
  PLIM(lib, PlimDebugClearAllBreakpoints)(instance);
  Continue();
  ASSERT_TRUE(rec.WaitFor("s7"));

  // Ticks inside the derivative section whose callbacks raise floating-point flags.
  rec.Clear();
  Set("derivtick", 1.0);
  rec.SetOnTick([](PlimTickType) { std::feraiseexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW); });
  rec.SetOnState([](PlimExecutionState) { std::feraiseexcept(FE_INVALID); });
  AddBreakpoint(22, "", "deriv");  // reached first inside a guarded evaluation
  DebugStart();
  ASSERT_TRUE(rec.WaitFor("s8"));
  PLIM(lib, PlimDebugClearAllBreakpoints)(instance);
  Continue();
  ASSERT_TRUE(rec.WaitFor("s7"));
  EXPECT_EQ(rec.States(), (std::vector<std::string>{"s6", "s3", "s8", "s9", "s7"}));
  EXPECT_EQ(Get("t"), 1.0);
}

// Stop and continue act on the instance of the debug run or the current one, which another
// thread may release at that moment (the race shows under ThreadSanitizer).
TEST_F(Debugger, CommandsBesideReleasesOfTheirInstanceTouchNoFreedMemory) {
  std::atomic<bool> done{false};
  std::thread commands([&] {
    while (!done.load()) {
      Stop();
      Continue();
      Resume();
    }
  });
  for (int i = 0; i < 300; ++i) {
    const uint32_t other = PLIM(lib, PlimCreate)();  // becomes the current instance
    PLIM(lib, PlimDestroy)(other);
  }
  done = true;
  commands.join();
}

// Null names are empty texts; a block name is compared over the given length only.
TEST(BreakpointListTest, MatchesLineAndBlockAndTreatsNullNamesAsEmpty) {
  BreakpointList list;
  list.AddBreakpoint(12, "F", "B");
  list.AddBreakpoint(12, "G", "B");
  list.AddBreakpoint(12, nullptr, nullptr);
  list.AddBreakpoint(12, "F", "");
  EXPECT_EQ(list.size(), 2u);
  EXPECT_TRUE(list.ContainsBreakpoint(12, "any", "B"));
  EXPECT_TRUE(list.ContainsBreakpoint(12, nullptr, ""));
  EXPECT_FALSE(list.ContainsBreakpoint(12, "F", "b"));
  EXPECT_FALSE(list.ContainsBreakpoint(13, "F", "B"));
  const char unterminated[2] = {'B', 'x'};
  EXPECT_TRUE(list.ContainsBreakpoint(12, unterminated, 1));
  list.RemoveBreakpoint(12, "H", "B");
  list.RemoveBreakpoint(12, "H", "B");  // nothing left to remove
  EXPECT_FALSE(list.ContainsBreakpoint(12, "F", "B"));
  list.RemoveBreakpoint(12, nullptr, nullptr);
  EXPECT_EQ(list.size(), 0u);
  list.AddBreakpoint(1, "F", "B");
  list.ClearAllBreakpoints();
  EXPECT_EQ(list.size(), 0u);
}

// The delivered models carry no debugging variables: a debug start reports it, starts
// nothing, and the other commands find no debug run.
std::vector<std::string> refusalTexts;
std::vector<uint32_t> refusalStates;
void RefusalText(uint32_t, uint32_t, const char* text) { refusalTexts.emplace_back(text); }
void RefusalState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState to) { refusalStates.push_back(to); }

TEST(DebuggerDeliveredModels, ADebugStartReportsThatThereIsNoDebuggingInformation) {
  std::vector<std::string> paths = {PLIM_VELMORA_PATH};
#ifdef PLIM_QUENSIT_PATH
  paths.push_back(PLIM_QUENSIT_PATH);
#endif
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    HostLibrary lib(path);
    PLIM(lib, PlimInitialize)();
    const uint32_t instance = PLIM(lib, PlimCreate)();
    refusalTexts.clear();
    refusalStates.clear();
    PLIM(lib, PlimAddStatusCallback)(instance, 0, RefusalText);
    PLIM(lib, PlimAddExecutionStateChangeCallbackFunction)(instance, 0, RefusalState);
    PLIM(lib, PlimDebugAddBreakpoint)(instance, 1, "f", "b");
    PLIM(lib, PlimDebugStart)(instance);
    EXPECT_EQ(refusalTexts, std::vector<std::string>{kNoDebugInformation});
    EXPECT_TRUE(refusalStates.empty());
    PLIM(lib, PlimDebugBreak)(instance);
    PLIM(lib, PlimDebugStep)(instance);
    PLIM(lib, PlimDebugContinue)(instance);
    PLIM(lib, PlimDebugSuspend)(instance);
    PLIM(lib, PlimDebugResume)(instance);
    PLIM(lib, PlimDebugRemoveBreakpoint)(instance, 1, nullptr, nullptr);
    PLIM(lib, PlimDebugClearAllBreakpoints)(instance);
    EXPECT_TRUE(refusalStates.empty());
    // Debug mode stays set until the next start: a stop reports the end of a debug run.
    PLIM(lib, PlimDebugStop)(instance);
    EXPECT_EQ(refusalStates, std::vector<uint32_t>{PlimExecDebugRunFinished});
    refusalStates.clear();
    PLIM(lib, PlimSetDouble)(instance, PLIM(lib, PlimGetSymbolIndex)("stoptime"), 1.0);
    PLIM(lib, PlimStartBlocking)(instance);
    EXPECT_EQ(refusalStates, (std::vector<uint32_t>{PlimExecRunStarted, PlimExecInitialSection, PlimExecFinished}));
    refusalStates.clear();
    PLIM(lib, PlimDebugStop)(instance);  // outside debug mode: the end of a run
    EXPECT_EQ(refusalStates, std::vector<uint32_t>{PlimExecFinished});
  }
}

// How far y = exp(-t) may be off at t <= 1.1 after the steps of 0.01 of the fixed-step
// methods (Euler's h t / 2; second-order Runge-Kutta's h^2 / 6; Adams-Bashforth 2 starts,
// again after every restart, with an Euler step of error h^2 / 2, and a run of it in
// pieces, PlimRunToTime, is 1e-3 off at 0.35 without any end), or the tolerance of 1e-10
// of the others.
double ErrorBound(int32_t algorithm, bool inPieces = false) {
  switch (algorithm) {
    case 3: return 3e-3;
    case 4: return 2e-5;
    case 13: return inPieces ? 2e-3 : 2e-4;
    default: return 1e-8;
  }
}

// The debugger's stop at a tick inside the derivative section unwinds the step in
// progress: the run keeps the time, states and derivatives of the last step the
// integrator accepted, under every algorithm (never a stage's), and at the first two
// ticks, inside the initial section, the initial point with its initial conditions. A
// continue from there ends on the solution y = exp(-t).
TEST_F(Debugger, AStopAtATickInsideAStepLeavesTheLastAcceptedStep) {
  for (int32_t algorithm : {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15}) {
    for (int stopTick : {1, 2, 6, 41}) {
      SCOPED_TRACE("algorithm " + std::to_string(algorithm) + ", stop at debug tick " + std::to_string(stopTick));
      rec.Clear();
      SetLong("ialg", algorithm);
      Set("stoptime", 1.0);
      Set("derivtick", 1.0);
      for (const char* state : {"y", "c"}) {
        PLIM(lib, PlimSetRelativeError)(instance, Index(state), 1e-10);
        PLIM(lib, PlimSetAbsoluteError)(instance, Index(state), 1e-10);
      }
      // As loaded: nothing in the states or the initial conditions before the run.
      Set("y", 0.0);
      Set("yi", 0.0);
      std::atomic<int> ticks{0};
      rec.SetOnTick([&](PlimTickType type) {
        if (type == PlimTickDebug && ++ticks == stopTick) Stop();
      });
      DebugStart();
      ASSERT_TRUE(rec.WaitFor("s7"));
      rec.SetOnTick(nullptr);
      const std::vector<double> ticksAt = TickTimes("t1");
      ASSERT_EQ(ticksAt.size(), static_cast<size_t>(stopTick));
      const double t = Get("t");
      const double y = Get("y");
      const double error = ErrorBound(algorithm);
      if (stopTick <= 2) {
        EXPECT_EQ(t, 0.0);
        EXPECT_EQ(y, 1.0);
      } else {
        EXPECT_LE(t, ticksAt.back());
        EXPECT_NEAR(Get("c"), t, 1e-12);
        EXPECT_NEAR(y, std::exp(-t), error);
      }
      // The first tick comes before the initial section has evaluated the derivatives at
      // the initial conditions.
      if (stopTick != 1) {
        EXPECT_EQ(Get("yd"), -y);
      }

      rec.Clear();
      Set("derivtick", 0.0);
      PLIM(lib, PlimContinueBlocking)(instance);
      EXPECT_EQ(rec.States(), (std::vector<std::string>{"s11", "s1", "s5"}));
      const double t1 = Get("t");
      EXPECT_GE(t1, 1.0);
      EXPECT_LT(t1, 1.1 - 1e-9);
      EXPECT_NEAR(Get("y"), std::exp(-t1), error);
    }
  }
}

// A debug run paused at a tick inside a step (a breakpoint on line 22 of the derivative
// section, from t = 0.35 on) and ended there by another thread's continue, step or run to
// a time: that call runs on from the last step the paused run accepted, not from the
// stage it was paused in.
TEST_F(Debugger, ARunPausedInsideAStepAndEndedByAnotherThreadsCallLeavesTheLastAcceptedStep) {
  for (int32_t algorithm : {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15}) {
    for (int how = 0; how < 3; ++how) {
      SCOPED_TRACE("algorithm " + std::to_string(algorithm) + ", ended by " +
                   (how == 0 ? "PlimContinueBlocking" : how == 1 ? "PlimRunToTime" : "PlimStep"));
      rec.Clear();
      SetLong("ialg", algorithm);
      Set("stoptime", 1.0);
      Set("derivtick", 1.0);
      for (const char* state : {"y", "c"}) {
        PLIM(lib, PlimSetRelativeError)(instance, Index(state), 1e-10);
        PLIM(lib, PlimSetAbsoluteError)(instance, Index(state), 1e-10);
      }
      AddBreakpoint(22, "", "deriv");
      DebugStart();
      ASSERT_TRUE(rec.WaitFor("s8"));
      EXPECT_GE(Get("t"), 0.35);
      PLIM(lib, PlimDebugClearAllBreakpoints)(instance);
      Set("derivtick", 0.0);
      {
        Watchdog watchdog("end a paused debug run", std::chrono::seconds(60));
        if (how == 0)
          PLIM(lib, PlimContinueBlocking)(instance);
        else if (how == 1)
          PLIM(lib, PlimRunToTime)(instance, 0.7);
        else
          PLIM(lib, PlimStep)(instance);
      }
      const double t = Get("t");
      const double error = ErrorBound(algorithm, how == 1);
      EXPECT_GT(t, 0.35);
      EXPECT_NEAR(Get("c"), t, 1e-12);
      EXPECT_NEAR(Get("y"), std::exp(-t), error);
      // The debug run was ended by another thread's call: it keeps its debug state
      // until a stop in debug mode.
      DebugStart();
      Stop();
      PLIM(lib, PlimFinalize)();
      PLIM(lib, PlimInitialize)();
      instance = PLIM(lib, PlimCreate)();
      ASSERT_EQ(instance, 1u);
      PLIM(lib, PlimAddExecutionStateChangeCallbackFunction)(instance, 0, OnState);
      PLIM(lib, PlimAddTickCallbackFunction)(instance, 0, OnTick);
      PLIM(lib, PlimAddStatusCallback)(instance, 0, OnStatus);
    }
  }
}

}  // namespace
