// The debugger: debug runs, breakpoints, the debug tick, pause, step, continue, stop,
// suspend and resume.
//
// A debug run runs on the execution manager's worker. It pauses by suspending itself at
// a tick: it first arms its suspension (the thread layer's RequestSelfSuspend), then
// enters debug state 3 and delivers execution state 8, and then stops at a safe point.
// A resume that the host sends at any moment after the state change (from the callback
// of state 8 itself, or from another thread) therefore finds the suspension armed and is
// never lost. Host commands change the debug state; the worker acts on it at its next
// tick. Only the debug run's own worker ever stops or throws at a tick: a tick reached on
// any other thread (a host's PlimCalcDeriv, a blocking run) only looks at the
// floating-point status.
#include <cfenv>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/ThreadCancelled.h"
#include "engine/integrators/FloatingPointStatus.h"
#include "engine/odepack/PlimOdepack.h"
#include "runtime/PlimSimExecutionManager.h"
#include "runtime/PlimSimRuntime.h"

namespace {

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The host's callbacks run inside the model's evaluation when the model ticks from its
// derivative section; whatever they raise must not fail the run's floating-point guard.
class FloatingPointEnvironmentScope {
 public:
  FloatingPointEnvironmentScope() { std::fegetenv(&saved_); }
  ~FloatingPointEnvironmentScope() { std::fesetenv(&saved_); }
  FloatingPointEnvironmentScope(const FloatingPointEnvironmentScope&) = delete;
  FloatingPointEnvironmentScope& operator=(const FloatingPointEnvironmentScope&) = delete;

 private:
  std::fenv_t saved_;
};

// A string variable's text, at most one cell long: the model need not end it in a zero
// inside its cell. A variable that is no string (or has no cell length) reads as empty.
size_t TextOf(PlimSimRuntime& rt, uint32_t instance, uint32_t symbol, const char** text) {
  *text = "";
  const PlimSimVariableDescriptor* d = rt.Descriptor(symbol);
  if (d == nullptr || d->datatype != PlimDataTypeString) return 0;
  const char* stored = PlimGetString(instance, symbol);
  if (stored == nullptr) return 0;
  *text = stored;
  return strnlen(stored, d->secondExtraWord);
}

}  // namespace

// ---- Breakpoints ----

Breakpoint::Breakpoint(uint32_t line_, const char* block_, const char* file_)
    : line(line_), block(OrEmpty(block_)), file(OrEmpty(file_)) {}

bool BreakpointList::ContainsLocked(uint32_t line, const char* block, size_t length) const {
  for (const Breakpoint& b : breakpoints_)
    if (b.line == line && b.block.size() == length && b.block.compare(0, length, block, length) == 0)
      return true;
  return false;
}

void BreakpointList::AddBreakpoint(uint32_t line, const char* file, const char* block) {
  block = OrEmpty(block);
  Breakpoint added(line, block, file);
  std::lock_guard<std::mutex> lock(lock_);
  if (!ContainsLocked(line, block, std::strlen(block))) breakpoints_.push_back(std::move(added));
}

bool BreakpointList::ContainsBreakpoint(uint32_t line, const char* /*file*/, const char* block) const {
  block = OrEmpty(block);
  return ContainsBreakpoint(line, block, std::strlen(block));
}

bool BreakpointList::ContainsBreakpoint(uint32_t line, const char* block, size_t length) const {
  std::lock_guard<std::mutex> lock(lock_);
  return ContainsLocked(line, block, length);
}

void BreakpointList::RemoveBreakpoint(uint32_t line, const char* /*file*/, const char* block) {
  block = OrEmpty(block);
  const size_t length = std::strlen(block);
  std::lock_guard<std::mutex> lock(lock_);
  for (auto it = breakpoints_.begin(); it != breakpoints_.end(); ++it) {
    if (it->line == line && it->block.size() == length && it->block.compare(0, length, block, length) == 0) {
      breakpoints_.erase(it);
      return;
    }
  }
}

void BreakpointList::ClearAllBreakpoints() {
  std::lock_guard<std::mutex> lock(lock_);
  breakpoints_.clear();
}

size_t BreakpointList::size() const {
  std::lock_guard<std::mutex> lock(lock_);
  return breakpoints_.size();
}

// ---- Hooks into the starts and the worker ----

void PlimSimExecutionManager::ResumeDebugWorker() {
  WithRunWorker([](Thread* worker) { worker->Resume(); });
}

bool PlimSimExecutionManager::AcceptDebugStart(uint32_t instance) {
  debugInstance_ = instance;
  const char* refusal = nullptr;
  {
    std::lock_guard<std::mutex> lock(debugLock_);
    if (GetDebugState() != PlimDebugIdle) {
      refusal = "Debug error: the debugger is not idle; the debug run was not started.";
    } else if (lineSymbol_ != 0 && fileSymbol_ != 0 && blockSymbol_ != 0) {
      SetDebugState(PlimDebugRunning);
      return true;
    } else {
      refusal = "Debug error: model does not contain debugging information.";
    }
  }
  runtime->PlimSimWriteMessage(instance, refusal);
  return false;
}

void PlimSimExecutionManager::EndDebugRun() {
  std::lock_guard<std::mutex> lock(debugLock_);
  SetDebugState(PlimDebugIdle);
}

void PlimSimExecutionManager::DeliverDebugState(uint32_t instance, PlimExecutionState state) {
  FloatingPointEnvironmentScope keep;
  runtime->PlimSimSetExecutionState(instance, state);
}

// ---- Host commands ----

PlimSimExecutionManager::Outcome PlimSimExecutionManager::DebugStart(const Prologue& prologue) {
  return Launch(false, prologue, true);
}

void PlimSimExecutionManager::DebugBreak() {
  std::lock_guard<std::mutex> lock(debugLock_);
  if (GetDebugState() == PlimDebugRunning) SetDebugState(PlimDebugPauseRequested);
}

void PlimSimExecutionManager::DebugStep() {
  {
    std::lock_guard<std::mutex> lock(debugLock_);
    if (GetDebugState() != PlimDebugPaused) return;
    SetDebugState(PlimDebugPauseRequested);
  }
  ResumeDebugWorker();
}

void PlimSimExecutionManager::DebugContinue() {
  const uint32_t instance = debugInstance_;
  // Pinned: another thread may release the instance meanwhile.
  const InstanceRef pinned = runtime != nullptr ? runtime->Acquire(instance) : InstanceRef();
  if (!pinned) return;
  {
    std::lock_guard<std::mutex> lock(debugLock_);
    if (GetDebugState() != PlimDebugPaused) return;
    SetDebugState(PlimDebugRunning);
  }
  bool fromWorker = false;
  WithRunWorker([&](Thread* worker) { fromWorker = worker->IsCurrentThread(); });
  if (fromWorker) {
    // From a callback of the paused worker: its suspension is armed, so it would stop at
    // a safe point inside the delivery of state 9 and never reach the resume.
    ResumeDebugWorker();
    runtime->PlimSimSetExecutionState(instance, PlimExecResumed);
  } else {
    // State 9 reaches the host before anything the resumed worker delivers.
    runtime->PlimSimSetExecutionState(instance, PlimExecResumed);
    ResumeDebugWorker();
  }
}

void PlimSimExecutionManager::DebugStop() {
  const bool debug = debugMode_;
  const uint32_t instance = debug ? debugInstance_.load() : CurrentInstance();
  const InstanceRef pinned = runtime != nullptr ? runtime->Acquire(instance) : InstanceRef();
  if (!pinned) return;
  {
    std::lock_guard<std::mutex> lock(debugLock_);
    if (GetDebugState() == PlimDebugRunning) {
      // The worker ends the run at its next tick.
      SetDebugState(PlimDebugStopRequested);
      return;
    }
    // A paused worker stays suspended until the next start ends it.
    if (debug) SetDebugState(PlimDebugIdle);
  }
  runtime->PlimSimSetExecutionState(instance, debug ? PlimExecDebugRunFinished : PlimExecFinished);
}

void PlimSimExecutionManager::DebugSuspend() {
  // The worker stops at its next safe point, never inside a lock. On the worker itself
  // (from one of its callbacks) it must not stop here, inside the manager's lock.
  WithRunWorker([](Thread* worker) {
    if (worker->IsCurrentThread())
      Thread::RequestSelfSuspend();
    else
      worker->Suspend();
  });
}

void PlimSimExecutionManager::DebugResume() { ResumeDebugWorker(); }

void PlimSimExecutionManager::DebugAddBreakpoint(uint32_t line, const char* file, const char* block) {
  breakpoints_.AddBreakpoint(line, file, block);
}

void PlimSimExecutionManager::DebugRemoveBreakpoint(uint32_t line, const char* file, const char* block) {
  breakpoints_.RemoveBreakpoint(line, file, block);
}

void PlimSimExecutionManager::DebugClearAllBreakpoints() { breakpoints_.ClearAllBreakpoints(); }

// ---- The tick ----

void PlimSimExecutionManager::DebugTick() {
  const uint32_t lineSymbol = lineSymbol_;
  const uint32_t fileSymbol = fileSymbol_;
  const uint32_t blockSymbol = blockSymbol_;
  const bool debuggable = lineSymbol != 0 && fileSymbol != 0 && blockSymbol != 0;
  const uint32_t debugRun = DebugRunOnThisThread();

  // The status word is read, not cleared: before every guarded evaluation the integrators
  // clear every flag but inexact, so it holds what was raised since the last one began.
  bool newException = false;
  if (FloatingPointStatus::Read() > FloatingPointStatus::Inexact && !floatingPointReported_.exchange(true)) {
    newException = true;
    if (debuggable) {
      // The run's own instance: the current one may have been made during the run.
      const uint32_t own = RunInstanceOnThisThread();
      const uint32_t instance = own != 0 ? own : CurrentInstance();
      const long line = PlimGetLong(instance, lineSymbol);
      const char* block = nullptr;
      const size_t length = TextOf(*runtime, instance, blockSymbol, &block);
      char report[512];
      if (length > 0)
        std::snprintf(report, sizeof report, "*** Floating point exception detected at block %.*s, line %ld.*** \n",
                      static_cast<int>(length), block, line);
      else
        std::snprintf(report, sizeof report, "*** Floating point exception detected at line %ld.*** \n", line);
      FloatingPointEnvironmentScope keep;
      runtime->PlimSimWriteMessage(instance, report);
    }
  }

  if (!debugMode_ || debugRun == 0) return;
  // An ended run delivers nothing more and never pauses again.
  if (Thread::CancelRequested()) return;
  if (GetDebugState() == PlimDebugStopRequested) throw "debug stopped";
  {
    FloatingPointEnvironmentScope keep;
    runtime->PlimSimInvokeTick(debugRun, PlimTickDebug);
  }

  bool hit = newException && debuggable;
  if (!hit && debuggable) {
    const auto line = static_cast<uint32_t>(PlimGetLong(debugRun, lineSymbol));
    const char* block = nullptr;
    const size_t length = TextOf(*runtime, debugRun, blockSymbol, &block);
    hit = breakpoints_.ContainsBreakpoint(line, block, length);
  }
  {
    std::lock_guard<std::mutex> lock(debugLock_);
    const PlimDebugState state = GetDebugState();
    // A stop requested during the tick's callbacks ends the run now.
    if (state == PlimDebugStopRequested) throw "debug stopped";
    if (state != PlimDebugPauseRequested && !hit) return;
    Thread::RequestSelfSuspend();
    SetDebugState(PlimDebugPaused);
  }
  DeliverDebugState(debugRun, PlimExecPaused);
  FloatingPointEnvironmentScope keep;
  // Paused (or stopped and left suspended) inside a DLSODES call, the run must not keep
  // other libraries' runs from integrating: the lock is let go until it goes on.
  const PlimOdepackOutside outside;
  try {
    Thread::SafePoint();  // returns when the host resumes the worker
  } catch (const ThreadCancelled&) {
    // Paused inside a host callback (its PlimCalcDeriv): the host's frames cannot be
    // unwound, so the ended run goes on to its next safe point outside them, or to its end.
    if (!PlimSimRuntime::InHostCallback()) throw;
  }
}
