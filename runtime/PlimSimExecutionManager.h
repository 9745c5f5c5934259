#pragma once
// Runs the model's simulation entry for the current instance, on a worker thread of its
// own or on the thread of the host call, and turns the end of a run into execution states.
//
// Runs never overlap. A run is in progress from the moment its start is accepted until
// it has ended and let go of its instance; a start is accepted only when no other run is
// in progress. Whoever needs a run gone ends it cooperatively through the run's own
// cancellation token: it leaves at its next safe point (the start of a communication
// interval or of an integration step, so the time and states stay at the last completed
// step; a suspended worker is woken), delivers nothing more, and the caller waits for
// it. Which calls end a run, and how:
//  - a call from another thread (a start, a release of what the run uses, the unload)
//    ends the run and waits for it, whether it is threaded or blocking;
//  - a call from inside the run, on the thread that executes it (its callbacks, and the
//    start's own state 1 and 11), cannot wait for the run it is part of: a blocking start
//    is refused with a status text, a threaded start ends the run and takes effect once
//    it has ended, and a release ends the run when it takes the run's instance and
//    frees it once the run has let go (PlimSimRuntime pins).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/LockObject.h"
#include "engine/Thread.h"
#include "plim.h"
#include "runtime/PlimSimDebugger.h"

class InstanceRef;
class PlimSimRuntime;
struct PlimRunRecord;

class PlimSimExecutionManager : public Runnable, public LockObject {
 public:
  // How a start ended for its caller.
  enum class Outcome {
    Finished,  // the run ended normally (state 5 or 7)
    Failed,    // the run failed: an exception, or its solver or integrator could not go on
               // (state 10, then 5 or 7)
    Cancelled, // a newer call ended the run; it delivered nothing more
    NotRun,    // nothing ran (no current instance, or the start was ended before it ran)
    Started,   // a threaded run is under way
    Refused,   // a blocking start from inside a run on the same thread
    Superseded,// the run delivered its end state, and a callback of it then ended it (a
               // start or a release made there takes over once the run has let go)
  };
  // What a start does once it has been accepted, on the calling thread, before state 1
  // (the run-control flags, state 11); false runs nothing.
  using Prologue = std::function<bool()>;

  PlimSimExecutionManager();
  ~PlimSimExecutionManager() override;
  PlimSimExecutionManager(const PlimSimExecutionManager&) = delete;
  PlimSimExecutionManager& operator=(const PlimSimExecutionManager&) = delete;

  // A run on a new worker thread; returns once it is under way.
  Outcome Start(const Prologue& prologue = nullptr);
  // Held by an export that makes threaded starts, for the whole call: the worker of a start
  // made in it runs no model code until the export returns, so a stop that the caller
  // makes once it has returned ends the run before its first interval, however the threads
  // are scheduled. Without one the worker begins at once.
  class StartReturn {
   public:
    explicit StartReturn(PlimSimExecutionManager& em);
    ~StartReturn();
    StartReturn(const StartReturn&) = delete;
    StartReturn& operator=(const StartReturn&) = delete;

   private:
    PlimSimExecutionManager& em_;
    uint64_t outer_;
  };
  // What a blocking start does on the calling thread once its run has ended, while no
  // other run can begin yet: before the calls the run's callbacks deferred to its end.
  using Epilogue = std::function<void()>;

  // The same run on the calling thread; returns when it has ended.
  Outcome StartBlocking(const Prologue& prologue = nullptr, const Epilogue& epilogue = nullptr);
  // The body of a worker's run.
  void Run() override;
  // A run is stopped through the model's stop flag, never here.
  void Stop() {}
  // Delivers the end state as the end of a run does.
  void Finalize();

  // True while the calling thread executes a run of this library (from its acceptance).
  bool InRunOnThisThread() const;
  // The instance that run runs; 0 when there is none (or it is not fixed yet).
  uint32_t RunInstanceOnThisThread() const;
  // From inside a run on the calling thread: ends that run at its next safe point and,
  // once it has ended, calls `then` on the same thread.
  void EndOwnRun(std::function<void()> then = nullptr);
  // From inside a run on the calling thread: calls `call` once the run has ended.
  void AfterOwnRun(std::function<void()> call);
  // From a start's prologue: the step or pre-step request set on `inst` belongs to the run
  // being started and ends with it, met or not.
  void CarryRequest(InstanceRef inst);
  // Tells the instance named by a blocking start from inside a run that it was refused.
  void RefuseNestedRun(uint32_t named);
  // PlimStop, before it sets the stop flag at `stopFlag`: the run in progress keeps that
  // stop through whatever its start still clears (PlimSimRuntime::ClearStopFlag).
  void NoteHostStop(const void* stopFlag);
  // True when a host has stopped the calling thread's run through the flag at `stopFlag`
  // since the run's start was accepted.
  bool HostStoppedOwnRun(const void* stopFlag);
  // From outside a run: ends the run in progress on another thread when it uses
  // `instance` (0: any) and waits for it; with `joinWorkers` also waits until every
  // worker thread has left this library, so that it may be unloaded.
  void EndRuns(uint32_t instance, bool joinWorkers);
  void EndWorker() { EndRuns(0, true); }
  // A host's derivative evaluation outside a run: waits for another one to end; false
  // while a run is in progress or from a callback of the calling thread's own evaluation.
  // EndHostEvaluation follows a true answer.
  bool BeginHostEvaluation();
  void EndHostEvaluation();
  // Calls `change` while no run of another thread can use the solvers (no run in
  // progress, or the calling thread's own); false, without calling it, otherwise.
  // `change` must not call back into the execution manager or into host code.
  // A host's derivative evaluation on another thread is waited for.
  template <class F>
  bool IfNoRunElsewhere(F&& change) {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return !HostEvaluationElsewhereLocked(); });
    if (!NoRunElsewhereLocked()) return false;
    change();
    return true;
  }

  // Worker threads not joined yet, running or finished: none once EndRuns(0, true) (and
  // so PlimFinalize) has returned.
  size_t WorkerThreads() {
    std::lock_guard<std::mutex> lock(lock_);
    return workers_.size();
  }

  // Calls `use` with the worker thread of the threaded run in progress, if there is one
  // and it has begun; the thread object stays valid during the call.
  template <class F>
  void WithRunWorker(F&& use) {
    std::lock_guard<std::mutex> lock(lock_);
    if (Thread* worker = RunWorkerLocked()) use(worker);
  }

  // ---- Debugger (runtime/PlimSimDebugger.cpp) ----
  // A debug run: a threaded start (the same as Start) of a model with debugging variables.
  Outcome DebugStart(const Prologue& prologue = nullptr);
  // Commands of the host; they act on the library's debug run, whatever thread calls them.
  void DebugBreak();
  void DebugStep();
  void DebugContinue();
  void DebugStop();
  void DebugSuspend();
  void DebugResume();
  void DebugAddBreakpoint(uint32_t line, const char* file, const char* block);
  void DebugRemoveBreakpoint(uint32_t line, const char* file, const char* block);
  void DebugClearAllBreakpoints();
  // The tick at the end of every communication interval and at every zzdebugtick: reports
  // the first floating-point exception of a run (for a model with debugging variables)
  // and, on the worker of a debug run, stops, ticks and pauses it.
  void DebugTick();

  uint32_t CurrentInstance() const { return currentInstance_.load(); }
  void SetCurrentInstance(uint32_t index) { currentInstance_.store(index); }
  PlimDebugState GetDebugState() const { return debugState_.load(); }
  void SetDebugState(PlimDebugState state) { debugState_.store(state); }

  PlimSimRuntime* runtime = nullptr;

 private:
  struct Worker {
    Thread* thread;
    bool started;  // Start has returned: the object may be joined and deleted
  };

  // `debug` (threaded only): a debug run.
  Outcome Launch(bool blocking, const Prologue& prologue, bool debug = false,
                 const Epilogue& epilogue = nullptr);
  // Steps of an accepted start on the starting thread; true when the record went to a
  // worker, which ends it.
  bool Prepare(PlimRunRecord* record, bool blocking, const Prologue& prologue, Outcome* outcome,
               bool debug);
  Outcome RunInstance(PlimRunRecord* record);
  // Lets go of the run: frees a released instance, wakes who waits, then makes the
  // calls deferred to the run's end unless another thread ended it.
  Outcome EndRun(PlimRunRecord* record, Outcome outcome);
  void CancelLocked(PlimRunRecord* record, bool byOtherThread);
  bool NoRunElsewhereLocked() const;
  bool HostEvaluationElsewhereLocked() const;
  Thread* RunWorkerLocked() const;
  // Joins and deletes the workers that have finished (all but the calling thread when
  // `wait`); `lock` is released while joining.
  void ReapWorkers(std::unique_lock<std::mutex>& lock, bool wait);
  void LookUpDebugSymbols();
  // Lets the worker of the threaded start with this ticket begin.
  void ReleaseStart(uint64_t ticket);

  // ---- Debugger hooks into the starts and the worker (runtime/PlimSimDebugger.cpp) ----
  // Once a debug start is accepted: true when a debug run may start (debug state 0 and
  // the model has debugging variables); it then counts as running. A refusal says why.
  bool AcceptDebugStart(uint32_t instance);
  // A debug run has ended by itself: the debugger is ready for the next start. Called
  // with lock_ held; takes debugLock_ (never the other way round).
  void EndDebugRun();
  // The instance of the debug run whose worker the calling thread is, while that run
  // is in progress; 0 on every other thread and once the run has ended.
  uint32_t DebugRunOnThisThread() const;
  void ResumeDebugWorker();
  void DeliverDebugState(uint32_t instance, PlimExecutionState state);

  std::mutex lock_;
  std::condition_variable changed_;
  PlimRunRecord* run_ = nullptr;  // the run in progress
  bool hostEvaluation_ = false;   // a host's PlimCalcDeriv is evaluating
  std::vector<Worker> workers_;   // worker threads not joined yet
  std::atomic<uint32_t> currentInstance_{1};
  std::atomic<PlimDebugState> debugState_{PlimDebugIdle};
  // Looked up by every start, read by the ticks of a run that may still be ending.
  std::atomic<uint32_t> lineSymbol_{0};
  std::atomic<uint32_t> fileSymbol_{0};
  std::atomic<uint32_t> blockSymbol_{0};
  std::atomic<bool> debugMode_{false};
  std::atomic<bool> floatingPointReported_{false};
  // Threaded starts accepted, and the last whose Start has returned (guarded by lock_).
  uint64_t startsIssued_ = 0;
  std::atomic<uint64_t> startsReturned_{0};  // written under lock_

  // ---- Debugger state ----
  std::atomic<uint32_t> debugInstance_{0};  // the instance of the latest debug start
  // Makes the worker's pause (arming its suspension and entering state 3) one step for
  // the host's commands; never held while calling out or suspending.
  std::mutex debugLock_;
  BreakpointList breakpoints_;
};
