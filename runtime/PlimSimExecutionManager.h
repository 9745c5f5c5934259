#pragma once
// Runs the model's simulation entry for the current instance, on a worker thread of its
// own or on the thread of the host call, and turns the end of a run into execution states.
//
// Threads: at most one worker exists. Every start first ends the previous worker by the
// thread layer's cooperative cancellation (a suspended worker is woken, a running one
// leaves at its next safe point: a derivative evaluation, a communication interval or
// the return from a callback) and waits for it, so no earlier worker runs model code
// once the new run begins; a cancelled worker delivers nothing more. The wait happens
// without holding the start lock, so a start made from a callback of the running worker
// (which cancels its own thread and returns at once) cannot deadlock with a host start.
// Unloading the library ends and joins the worker the same way.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/LockObject.h"
#include "engine/Thread.h"
#include "plim.h"
#include "runtime/PlimSimDebugger.h"

class PlimSimRuntime;

class PlimSimExecutionManager : public Runnable, public LockObject {
 public:
  PlimSimExecutionManager();
  ~PlimSimExecutionManager() override;
  PlimSimExecutionManager(const PlimSimExecutionManager&) = delete;
  PlimSimExecutionManager& operator=(const PlimSimExecutionManager&) = delete;

  // A run on a new worker thread; returns at once.
  void Start();
  // The same run on the calling thread; returns when it has ended.
  void StartBlocking();
  // The body of one run of the instance latched by the start.
  void Run() override;
  // A run is stopped through the model's stop flag, never here.
  void Stop() {}
  // Delivers the end state as the end of a run does.
  void Finalize();
  // Ends the worker, if any, and waits for it.
  void EndWorker();
  // Before something a run uses is released (an instance, or every instance and the
  // symbol table when `instance` is 0): ends a worker that runs it and answers true, or
  // answers false when a run that cannot be ended here uses it (the calling thread's own
  // run, or a blocking run on another thread); the caller then releases nothing.
  bool ReleaseFromRuns(uint32_t instance);

  // ---- Debugger (runtime/PlimSimDebugger.cpp) ----
  // Commands of the host; they act on the library's debug run, whatever thread calls them.
  void DebugStart();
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
  // Ends and deletes every worker; `lock` is released while waiting for a thread.
  void EndWorkers(std::unique_lock<std::recursive_mutex>& lock);
  // Steps 1 to 3 of a start (a debug start when `debug`); false when the current
  // instance does not exist.
  bool PrepareStart(std::unique_lock<std::recursive_mutex>& lock, uint32_t* instance,
                    bool debug = false);
  void RunInstance(uint32_t instance);
  // A worker that started a new run from one of its own callbacks is cancelled now: it
  // leaves at its next safe point, once the call returns into its own run.
  void RetireCallingWorker();
  void LookUpDebugSymbols();

  // ---- Debugger hooks into the starts and the worker (runtime/PlimSimDebugger.cpp) ----
  // Start and DebugStart: the same threaded start, `debug` for a debug run.
  void StartWorker(bool debug);
  // After the previous worker has ended: true when a debug run may start (debug state 0
  // and the model has debugging variables); it then counts as running.
  bool AcceptDebugStart(uint32_t instance);
  // The thread that DebugSuspend and DebugResume act on, null when there is none.
  void SetDebugTarget(Thread* thread);
  // Marks the calling worker as the one running the debug run of `instance`.
  static void EnterDebugRun(uint32_t instance);
  // Resumes the target thread, if any.
  void ResumeDebugTarget();
  void DeliverDebugState(uint32_t instance, PlimExecutionState state);

  std::recursive_mutex startLock_;
  Thread* worker_ = nullptr;
  // Workers that ended themselves (a start from one of their own callbacks): they cannot
  // wait for themselves, so the next start or the unload waits for them.
  std::vector<Thread*> retired_;
  uint32_t workerInstance_ = 0;  // the instance the worker's run was started for
  std::atomic<uint32_t> currentInstance_{1};
  std::atomic<PlimDebugState> debugState_{PlimDebugIdle};
  // Looked up by every start, read by the ticks of a run that may still be ending.
  std::atomic<uint32_t> lineSymbol_{0};
  std::atomic<uint32_t> fileSymbol_{0};
  std::atomic<uint32_t> blockSymbol_{0};
  std::atomic<bool> debugMode_{false};
  std::atomic<bool> floatingPointReported_{false};
  // Runs in progress, the blocking ones among them, and the instance the latest one runs.
  std::atomic<int> activeRuns_{0};
  std::atomic<int> blockingRuns_{0};
  std::atomic<uint32_t> runningInstance_{0};

  // ---- Debugger state ----
  bool workerDebug_ = false;  // the worker runs a debug run; written with workerInstance_
  std::atomic<uint32_t> debugInstance_{0};  // the instance of the latest debug start
  // Makes the worker's pause (arming its suspension and entering state 3) one step for
  // the host's commands; never held while calling out or suspending.
  std::mutex debugLock_;
  std::mutex debugTargetLock_;
  Thread* debugTarget_ = nullptr;  // under debugTargetLock_
  BreakpointList breakpoints_;
};
