#include "runtime/PlimSimExecutionManager.h"

#include <cstdio>
#include <string>

#include "engine/ThreadCancelled.h"
#include "engine/integrators/FloatingPointStatus.h"
#include "runtime/PlimSimRuntime.h"

namespace {
// Set while the calling thread executes a run (a worker's, or a blocking one).
thread_local bool t_inRun = false;

class RunScope {
 public:
  RunScope(std::atomic<int>& active, std::atomic<uint32_t>& running, uint32_t instance)
      : active_(active), wasInRun_(t_inRun) {
    running.store(instance);
    ++active_;
    t_inRun = true;
  }
  ~RunScope() {
    t_inRun = wasInRun_;
    --active_;
  }

 private:
  std::atomic<int>& active_;
  bool wasInRun_;
};
}  // namespace

PlimSimExecutionManager::PlimSimExecutionManager() = default;

PlimSimExecutionManager::~PlimSimExecutionManager() { EndWorker(); }

void PlimSimExecutionManager::EndWorker() {
  std::unique_lock<std::recursive_mutex> lock(startLock_);
  EndWorkers(lock);
}

bool PlimSimExecutionManager::ReleaseFromRuns(uint32_t instance) {
  if (t_inRun) return false;
  if (activeRuns_.load() == 0) return true;
  if (instance != 0 && runningInstance_.load() != instance) return true;
  if (blockingRuns_.load() > 0) return false;
  EndWorker();
  return true;
}

void PlimSimExecutionManager::EndWorkers(std::unique_lock<std::recursive_mutex>& lock) {
  // Another start may put a new worker in place while this one waits: repeat until none.
  for (;;) {
    std::vector<Thread*> ending;
    if (worker_ != nullptr) {
      Thread* old = worker_;
      worker_ = nullptr;
      if (old->IsCurrentThread()) {
        // Cancelled only once the new run is under way (RetireCallingWorker), or it would
        // leave at a safe point inside this very start.
        retired_.push_back(old);
      } else {
        old->Terminate();
        ending.push_back(old);
      }
    }
    for (auto it = retired_.begin(); it != retired_.end();) {
      if ((*it)->IsCurrentThread()) {
        ++it;
      } else {
        ending.push_back(*it);
        it = retired_.erase(it);
      }
    }
    if (ending.empty()) return;
    lock.unlock();
    for (Thread* thread : ending) {
      thread->Join();
      delete thread;
    }
    lock.lock();
  }
}

void PlimSimExecutionManager::RetireCallingWorker() {
  std::lock_guard<std::recursive_mutex> lock(startLock_);
  for (Thread* thread : retired_)
    if (thread->IsCurrentThread()) thread->Terminate();
}

void PlimSimExecutionManager::LookUpDebugSymbols() {
  lineSymbol_ = PlimGetSymbolIndex("zzlinenum");
  fileSymbol_ = PlimGetSymbolIndex("zzfilename");
  blockSymbol_ = PlimGetSymbolIndex("zzblockname");
}

bool PlimSimExecutionManager::PrepareStart(std::unique_lock<std::recursive_mutex>& lock,
                                           uint32_t* instance) {
  debugMode_ = false;
  floatingPointReported_ = false;
  LookUpDebugSymbols();
  EndWorkers(lock);
  *instance = CurrentInstance();
  return runtime != nullptr && runtime->Instance(*instance) != nullptr;
}

void PlimSimExecutionManager::Start() {
  std::unique_lock<std::recursive_mutex> lock(startLock_);
  uint32_t instance = 0;
  if (!PrepareStart(lock, &instance)) return;
  Thread* thread = ThreadFactory::newThread(this, "Simulation");
  worker_ = thread;
  workerInstance_ = instance;
  runtime->PlimSimSetExecutionState(instance, PlimExecRunStarted);
  // A start made by a callback of state 1 has replaced the worker already.
  if (worker_ != thread) {
    lock.unlock();
    RetireCallingWorker();
    return;
  }
  thread->Start();
  if (!thread->Created()) {
    // No thread: the host that received state 1 must not wait for a run that never comes.
    runtime->PlimSimSetExecutionState(instance, PlimExecError);
    runtime->PlimSimSetExecutionState(instance, PlimExecFinished);
  }
  lock.unlock();
  RetireCallingWorker();
}

void PlimSimExecutionManager::StartBlocking() {
  uint32_t instance = 0;
  {
    std::unique_lock<std::recursive_mutex> lock(startLock_);
    if (!PrepareStart(lock, &instance)) return;
  }
  runtime->PlimSimSetExecutionState(instance, PlimExecRunStarted);
  ++blockingRuns_;
  try {
    RunInstance(instance);
  } catch (...) {
    --blockingRuns_;
    throw;
  }
  --blockingRuns_;
  RetireCallingWorker();
}

void PlimSimExecutionManager::Run() { RunInstance(workerInstance_); }

void PlimSimExecutionManager::RunInstance(uint32_t instance) {
  RunScope scope(activeRuns_, runningInstance_, instance);
  try {
    if (SimulationFunction simulation = runtime->SimulationEntry()) simulation(instance);
    runtime->PlimSimInvokeTick(instance, PlimTickOutput);
    runtime->WriteStatistics(instance);
  } catch (const ThreadCancelled&) {
    throw;  // a newer run has taken over: deliver nothing more
  } catch (const char* text) {
    if (std::string(text) != "debug stopped") runtime->PlimSimSetExecutionState(instance, PlimExecError);
  } catch (...) {
    runtime->PlimSimSetExecutionState(instance, PlimExecError);
  }
  if (debugMode_) {
    SetDebugState(PlimDebugIdle);
    runtime->PlimSimSetExecutionState(instance, PlimExecDebugRunFinished);
  } else {
    runtime->PlimSimSetExecutionState(instance, PlimExecFinished);
  }
}

void PlimSimExecutionManager::Finalize() {
  const uint32_t instance = CurrentInstance();
  if (debugMode_) {
    SetDebugState(PlimDebugIdle);
    runtime->PlimSimSetExecutionState(instance, PlimExecDebugRunFinished);
  } else {
    runtime->PlimSimSetExecutionState(instance, PlimExecFinished);
  }
}

void PlimSimExecutionManager::DebugTick() {
  // The status word is read, not cleared: before every guarded evaluation the integrators
  // clear every flag but inexact, so it holds what was raised since the last one began.
  if (FloatingPointStatus::Read() > FloatingPointStatus::Inexact && !floatingPointReported_) {
    floatingPointReported_ = true;
    if (lineSymbol_ != 0 && fileSymbol_ != 0 && blockSymbol_ != 0) {
      const uint32_t instance = CurrentInstance();
      const long line = PlimGetLong(instance, lineSymbol_);
      const char* block = PlimGetString(instance, blockSymbol_);
      char report[512];
      if (block != nullptr && block[0] != '\0')
        std::snprintf(report, sizeof report,
                      "*** Floating point exception detected at block %s, line %ld.*** \n", block, line);
      else
        std::snprintf(report, sizeof report, "*** Floating point exception detected at line %ld.*** \n",
                      line);
      runtime->PlimSimWriteMessage(instance, report);
    }
  }
  // Pausing, stepping and stopping at ticks belong to debug runs, which this library
  // does not start.
}
