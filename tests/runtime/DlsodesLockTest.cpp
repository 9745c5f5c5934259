// The process-wide lock of libplimodepack.so, the one caller of DLSODES, with several model
// libraries on algorithm 14: it is held only while a thread computes inside a DLSODES call,
// never while control is in the host's code or a debug run is paused there. So a callback
// from inside a call may end another library's run that waits for the lock, and a paused
// or stopped debug run does not keep other libraries' runs from integrating. A hang is the
// fault here: a watchdog ends the process when a call does not return.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "HostLibrary.h"
#include "Watchdog.h"

namespace {

using namespace std::chrono_literals;

struct Model;
// The models of a test, by the slot their state callback reports to.
Model* slots[3] = {nullptr, nullptr, nullptr};

template <int N>
void OnState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState now);

// One model library as a host drives it, with its execution states recorded.
struct Model {
  template <int N>
  Model(const char* path, std::integral_constant<int, N>) : lib(std::make_unique<HostLibrary>(path)), slot(N) {
    slots[N] = this;
    PLIM(*lib, PlimInitialize)();
    index = PLIM(*lib, PlimCreate)();
    PLIM(*lib, PlimAddExecutionStateChangeCallbackFunction)(index, 0, &OnState<N>);
  }
  ~Model() {
    PLIM(*lib, PlimFinalize)();  // ends a run left over, and its worker
    slots[slot] = nullptr;
  }
  uint32_t Symbol(const char* name) const { return PLIM(*lib, PlimGetSymbolIndex)(name); }
  double Get(const char* name) const { return PLIM(*lib, PlimGetDouble)(index, Symbol(name)); }
  void Set(const char* name, double value) { PLIM(*lib, PlimSetDouble)(index, Symbol(name), value); }
  void SetLong(const char* name, int32_t value) { PLIM(*lib, PlimSetLong)(index, Symbol(name), value); }

  int Count(PlimExecutionState state) {
    std::lock_guard<std::mutex> lock(mutex);
    return CountLocked(state);
  }
  bool WaitFor(PlimExecutionState state, int count = 1) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return CountLocked(state) >= count; });
  }
  int CountLocked(PlimExecutionState state) const {
    int n = 0;
    for (PlimExecutionState s : states) n += s == state;
    return n;
  }

  std::unique_ptr<HostLibrary> lib;
  int slot;
  uint32_t index = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PlimExecutionState> states;
};

template <int N>
void OnState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState now) {
  Model* m = slots[N];
  if (m == nullptr) return;
  std::lock_guard<std::mutex> lock(m->mutex);
  m->states.push_back(now);
  m->changed.notify_all();
}

constexpr std::integral_constant<int, 0> kFirst{};
constexpr std::integral_constant<int, 1> kSecond{};
constexpr std::integral_constant<int, 2> kThird{};

// ---- A callback from inside a DLSODES call ends another library's run ----

enum class Ending { Destroy, Start, Finalize };

// What the callback from inside the call does, and when.
struct Inside {
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;  // the callback from inside the call has begun
  bool acted = false;    // it has ended the other library's run and returned from that
  Model* other = nullptr;
  Ending ending = Ending::Destroy;
};
Inside inside;

// The debug model's report of its first floating-point exception comes from its debug
// tick at the end of a derivative evaluation: the first evaluation at or after
// `underflowat`, which DLSODES makes inside its call.
void OnTextInsideTheCall(uint32_t, uint32_t, const char* text) {
  if (std::strstr(text, "Floating point exception") == nullptr) return;
  Model* other = nullptr;
  {
    std::unique_lock<std::mutex> lock(inside.mutex);
    if (inside.reached) return;
    inside.reached = true;
    inside.changed.notify_all();
    other = inside.other;
  }
  // The other library's blocking run has begun and waits for the lock (or, without it
  // held here, integrates).
  ASSERT_TRUE(other->WaitFor(PlimExecInitialSection));
  std::this_thread::sleep_for(100ms);
  switch (inside.ending) {
    case Ending::Destroy: PLIM(*other->lib, PlimDestroy)(other->index); break;
    case Ending::Start: PLIM(*other->lib, PlimStart)(other->index); break;
    case Ending::Finalize: PLIM(*other->lib, PlimFinalize)(); break;
  }
  std::lock_guard<std::mutex> lock(inside.mutex);
  inside.acted = true;
  inside.changed.notify_all();
}

TEST(DlsodesLock, ACallbackFromInsideACallMayEndAnotherLibrarysRunThatWaitsForTheLock) {
  for (Ending ending : {Ending::Destroy, Ending::Start, Ending::Finalize}) {
    SCOPED_TRACE(static_cast<int>(ending));
    Watchdog watchdog("a run ended from a callback inside another library's DLSODES call", 120s);
    Model debug(PLIM_DEBUGMODEL_PATH, kFirst);
    Model velmora(PLIM_VELMORA_PATH, kSecond);
    {
      std::lock_guard<std::mutex> lock(inside.mutex);
      inside.reached = inside.acted = false;
      inside.other = &velmora;
      inside.ending = ending;
    }
    debug.SetLong("ialg", 14);
    debug.Set("derivtick", 1.0);
    debug.Set("lateat", 0.0);
    debug.Set("underflowat", 0.55);
    debug.Set("stoptime", 2.0);
    PLIM(*debug.lib, PlimAddStatusCallback)(debug.index, 0, &OnTextInsideTheCall);
    velmora.SetLong("ialg", 14);
    velmora.Set("ivdose", 1.0);
    velmora.Set("stoptime", 1e6);  // runs until it is ended

    PLIM(*debug.lib, PlimStart)(debug.index);
    {
      std::unique_lock<std::mutex> lock(inside.mutex);
      ASSERT_TRUE(inside.changed.wait_for(lock, 60s, [] { return inside.reached; }));
    }
    // Returns once the callback has ended it.
    PLIM(*velmora.lib, PlimStartBlocking)(velmora.index);
    {
      std::unique_lock<std::mutex> lock(inside.mutex);
      ASSERT_TRUE(inside.changed.wait_for(lock, 60s, [] { return inside.acted; }));
    }
    // The blocking run was ended, not finished; the debug model's run goes on to its end.
    EXPECT_EQ(velmora.Count(PlimExecFinished), 0);
    ASSERT_TRUE(debug.WaitFor(PlimExecFinished));
    EXPECT_NEAR(debug.Get("t"), 2.0, 1e-9);
    if (ending == Ending::Start) {
      ASSERT_TRUE(velmora.WaitFor(PlimExecRunStarted, 2));
      PLIM(*velmora.lib, PlimStop)(velmora.index);
    }
  }
}

// ---- A debug run paused inside a DLSODES call ----

// The debug model on DLSODES, paused at line 22 of its derivative section: its first
// evaluation at or after `lateat`, which DLSODES makes inside its call.
void PauseInsideACall(Model& debug) {
  debug.SetLong("ialg", 14);
  debug.Set("derivtick", 1.0);
  debug.Set("lateat", 0.55);
  debug.Set("stoptime", 2.0);
  PLIM(*debug.lib, PlimDebugAddBreakpoint)(debug.index, 22, "", "deriv");
}

std::vector<double> Results(const Model& m, std::vector<const char*> names) {
  std::vector<double> values;
  for (const char* name : names) values.push_back(m.Get(name));
  return values;
}

TEST(DlsodesLock, APausedOrStoppedDebugRunLetsOtherLibrariesIntegrate) {
  Watchdog watchdog("a run on DLSODES beside a paused debug run", 120s);
  Model debug(PLIM_DEBUGMODEL_PATH, kFirst);
  Model velmora(PLIM_VELMORA_PATH, kSecond);
  Model quensit(PLIM_QUENSIT_PATH, kThird);
  for (Model* m : {&velmora, &quensit}) {
    m->SetLong("ialg", 14);
    m->Set("stoptime", 48.0);
  }
  velmora.Set("ivdose", 1.0);
  quensit.Set("dose", 2.0);

  // What each run gives alone.
  PauseInsideACall(debug);
  PLIM(*debug.lib, PlimDebugClearAllBreakpoints)(debug.index);
  PLIM(*debug.lib, PlimDebugStart)(debug.index);
  ASSERT_TRUE(debug.WaitFor(PlimExecDebugRunFinished));
  const std::vector<double> debugAlone = Results(debug, {"t", "y", "c"});
  ASSERT_NEAR(debugAlone[0], 2.0, 1e-9);
  PLIM(*velmora.lib, PlimStartBlocking)(velmora.index);
  const std::vector<double> velmoraAlone = Results(velmora, {"t", "av", "al", "am"});
  ASSERT_NEAR(velmoraAlone[0], 48.0, 1e-9);
  PLIM(*quensit.lib, PlimStartBlocking)(quensit.index);
  const std::vector<double> quensitAlone = Results(quensit, {"t", "av", "al", "am"});
  ASSERT_NEAR(quensitAlone[0], 48.0, 1e-9);

  // Paused inside a call: both other libraries integrate on DLSODES meanwhile, and the
  // debug run goes on from where its call was, to the very same end.
  PauseInsideACall(debug);
  PLIM(*debug.lib, PlimDebugStart)(debug.index);
  ASSERT_TRUE(debug.WaitFor(PlimExecPaused));
  PLIM(*velmora.lib, PlimStartBlocking)(velmora.index);
  EXPECT_EQ(velmora.Count(PlimExecFinished), 2);
  EXPECT_EQ(Results(velmora, {"t", "av", "al", "am"}), velmoraAlone);
  PLIM(*quensit.lib, PlimStart)(quensit.index);
  ASSERT_TRUE(quensit.WaitFor(PlimExecFinished, 2));
  EXPECT_EQ(Results(quensit, {"t", "av", "al", "am"}), quensitAlone);
  PLIM(*debug.lib, PlimDebugClearAllBreakpoints)(debug.index);
  PLIM(*debug.lib, PlimDebugContinue)(debug.index);
  ASSERT_TRUE(debug.WaitFor(PlimExecDebugRunFinished, 2));
  EXPECT_EQ(Results(debug, {"t", "y", "c"}), debugAlone);

  // Stopped while paused: state 7, the worker is left suspended in the call, and a
  // single-threaded host's blocking runs of the other libraries still integrate.
  PauseInsideACall(debug);
  PLIM(*debug.lib, PlimDebugStart)(debug.index);
  ASSERT_TRUE(debug.WaitFor(PlimExecPaused, 2));
  PLIM(*debug.lib, PlimDebugStop)(debug.index);
  ASSERT_TRUE(debug.WaitFor(PlimExecDebugRunFinished, 3));
  PLIM(*quensit.lib, PlimStartBlocking)(quensit.index);
  PLIM(*velmora.lib, PlimStartBlocking)(velmora.index);
  EXPECT_EQ(quensit.Count(PlimExecFinished), 3);
  EXPECT_EQ(velmora.Count(PlimExecFinished), 3);
  EXPECT_EQ(Results(quensit, {"t", "av", "al", "am"}), quensitAlone);
  EXPECT_EQ(Results(velmora, {"t", "av", "al", "am"}), velmoraAlone);
}

}  // namespace
