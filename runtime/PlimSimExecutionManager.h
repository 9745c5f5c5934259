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
  // The tick at the end of every communication interval: notes the first floating-point
  // exception of a run and reports it for a model with debugging variables.
  void DebugTick();

  uint32_t CurrentInstance() const { return currentInstance_.load(); }
  void SetCurrentInstance(uint32_t index) { currentInstance_.store(index); }
  PlimDebugState GetDebugState() const { return debugState_.load(); }
  void SetDebugState(PlimDebugState state) { debugState_.store(state); }

  PlimSimRuntime* runtime = nullptr;

 private:
  // Ends and deletes every worker; `lock` is released while waiting for a thread.
  void EndWorkers(std::unique_lock<std::recursive_mutex>& lock);
  // Steps 1 to 3 of a start; false when the current instance does not exist.
  bool PrepareStart(std::unique_lock<std::recursive_mutex>& lock, uint32_t* instance);
  void RunInstance(uint32_t instance);
  // A worker that started a new run from one of its own callbacks is cancelled now: it
  // leaves at its next safe point, once the call returns into its own run.
  void RetireCallingWorker();
  void LookUpDebugSymbols();

  std::recursive_mutex startLock_;
  Thread* worker_ = nullptr;
  // Workers that ended themselves (a start from one of their own callbacks): they cannot
  // wait for themselves, so the next start or the unload waits for them.
  std::vector<Thread*> retired_;
  uint32_t workerInstance_ = 0;  // the instance the worker's run was started for
  std::atomic<uint32_t> currentInstance_{1};
  std::atomic<PlimDebugState> debugState_{PlimDebugIdle};
  uint32_t lineSymbol_ = 0;
  uint32_t fileSymbol_ = 0;
  uint32_t blockSymbol_ = 0;
  std::atomic<bool> debugMode_{false};
  std::atomic<bool> floatingPointReported_{false};
  // Runs in progress, the blocking ones among them, and the instance the latest one runs.
  std::atomic<int> activeRuns_{0};
  std::atomic<int> blockingRuns_{0};
  std::atomic<uint32_t> runningInstance_{0};
};
