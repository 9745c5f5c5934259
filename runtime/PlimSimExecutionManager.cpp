#include "runtime/PlimSimExecutionManager.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "engine/ThreadCancelled.h"
#include "engine/integrators/FloatingPointStatus.h"
#include "runtime/LibraryLock.h"
#include "runtime/PlimSimRuntime.h"

// One accepted run: from its acceptance until it has ended and let go of its instance.
struct PlimRunRecord {
  CancelToken token;        // ends the run at its next safe point
  uint32_t instance = 0;    // 0 until the start has fixed it
  InstanceRef pin;          // keeps the instance alive while the run uses it
  InstanceRef requester;    // whose step or pre-step request the run carries
  Thread* worker = nullptr; // a threaded run's thread
  bool debug = false;       // a debug run
  bool entered = false;     // the worker has taken the run over
  uint64_t startTicket = 0; // a threaded run begins once its start has returned
  bool endedByOther = false;
  bool holdsUse = false;    // the library's shared use (LibraryLock.h)
  std::vector<std::function<void()>> deferred;  // calls made for after the run
  std::function<void()> epilogue;               // a blocking start's, before them
  std::vector<const void*> hostStops;           // stop flags a host set since acceptance
};

namespace {
// The run the calling thread executes, from the start's acceptance to the run's end.
thread_local PlimRunRecord* t_run = nullptr;
// The calling thread evaluates derivatives for a host call.
thread_local bool t_hostEvaluation = false;
// Exports that start threaded runs under way on the calling thread (StartReturn), and the
// threaded start made in the innermost one that waits for it to return.
thread_local uint32_t t_startReturns = 0;
thread_local uint64_t t_pendingStart = 0;

const char kNestedRun[] =
    "Error: A run cannot start from a callback of the run in progress on the same thread.";

// Marks the calling thread as executing a run for the life of the scope.
struct Executing {
  explicit Executing(PlimRunRecord* r) { t_run = r; }
  ~Executing() { t_run = nullptr; }
  Executing(const Executing&) = delete;
  Executing& operator=(const Executing&) = delete;
};
}  // namespace

PlimSimExecutionManager::PlimSimExecutionManager() = default;

PlimSimExecutionManager::~PlimSimExecutionManager() { EndRuns(0, true); }

bool PlimSimExecutionManager::InRunOnThisThread() const { return t_run != nullptr; }

uint32_t PlimSimExecutionManager::RunInstanceOnThisThread() const {
  return t_run != nullptr ? t_run->instance : 0;
}

uint32_t PlimSimExecutionManager::DebugRunOnThisThread() const {
  const PlimRunRecord* own = t_run;
  // The thread that started the run holds it too until the worker takes over.
  return own != nullptr && own->debug && own->worker != nullptr && own->worker->IsCurrentThread() ? own->instance
                                                                                                  : 0;
}

bool PlimSimExecutionManager::NoRunElsewhereLocked() const { return run_ == nullptr || run_ == t_run; }

bool PlimSimExecutionManager::HostEvaluationElsewhereLocked() const {
  return hostEvaluation_ && !t_hostEvaluation;
}

Thread* PlimSimExecutionManager::RunWorkerLocked() const {
  return run_ != nullptr && run_->entered ? run_->worker : nullptr;
}

void PlimSimExecutionManager::CancelLocked(PlimRunRecord* record, bool byOtherThread) {
  record->token.Request();
  changed_.notify_all();  // a worker waiting for its start to return
  if (!byOtherThread) return;
  // Its deferred calls belong to what it was doing; a newer caller has taken over.
  record->endedByOther = true;
  // Wakes a worker paused by the debugger; before it has taken the run over, the
  // token alone stops it.
  if (record->entered && record->worker != nullptr) record->worker->Terminate();
}

void PlimSimExecutionManager::EndOwnRun(std::function<void()> then) {
  PlimRunRecord* own = t_run;
  if (own == nullptr) return;
  std::lock_guard<std::mutex> lock(lock_);
  if (then) own->deferred.push_back(std::move(then));
  CancelLocked(own, false);
}

void PlimSimExecutionManager::AfterOwnRun(std::function<void()> call) {
  PlimRunRecord* own = t_run;
  if (own == nullptr || !call) return;
  std::lock_guard<std::mutex> lock(lock_);
  own->deferred.push_back(std::move(call));
}

void PlimSimExecutionManager::CarryRequest(InstanceRef inst) {
  PlimRunRecord* own = t_run;
  if (own == nullptr || !inst) return;
  std::lock_guard<std::mutex> lock(lock_);
  own->requester = std::move(inst);
}

void PlimSimExecutionManager::RefuseNestedRun(uint32_t named) {
  // The named instance is any the model gave: pin it, another thread may release it.
  const uint32_t target = runtime->Acquire(named) ? named : RunInstanceOnThisThread();
  runtime->PlimSimWriteMessage(target, kNestedRun);
}

void PlimSimExecutionManager::NoteHostStop(const void* stopFlag) {
  if (stopFlag == nullptr) return;
  std::lock_guard<std::mutex> lock(lock_);
  if (run_ == nullptr) return;  // the next start clears it, as it should
  std::vector<const void*>& stops = run_->hostStops;
  if (std::find(stops.begin(), stops.end(), stopFlag) == stops.end()) stops.push_back(stopFlag);
}

bool PlimSimExecutionManager::HostStoppedOwnRun(const void* stopFlag) {
  PlimRunRecord* own = t_run;
  if (own == nullptr || stopFlag == nullptr) return false;
  std::lock_guard<std::mutex> lock(lock_);
  const std::vector<const void*>& stops = own->hostStops;
  return std::find(stops.begin(), stops.end(), stopFlag) != stops.end();
}

void PlimSimExecutionManager::EndRuns(uint32_t instance, bool joinWorkers) {
  if (t_run != nullptr) return;  // a run cannot wait for itself
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    // A start still preparing (instance not fixed yet) pins what it touches and finds a
    // released current instance gone: only runs of the instance need to end.
    if (run_ != nullptr && (instance == 0 || run_->instance == instance)) {
      CancelLocked(run_, true);
      changed_.wait(lock);
      continue;
    }
    if (!joinWorkers) return;
    // A worker cannot make the library safe to unload (it runs in it itself), and two
    // workers joining each other would wait forever: only other threads join.
    bool onWorker = false, starting = false, others = false;
    for (const Worker& w : workers_) {
      if (w.thread->IsCurrentThread())
        onWorker = true;
      else if (!w.started)
        starting = true;
      else
        others = true;
    }
    if (onWorker) return;
    if (run_ != nullptr || starting) {
      changed_.wait(lock);
      continue;
    }
    if (!others) return;
    ReapWorkers(lock, true);
  }
}

void PlimSimExecutionManager::ReapWorkers(std::unique_lock<std::mutex>& lock, bool wait) {
  std::vector<Thread*> done;
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->started && !it->thread->IsCurrentThread() && (wait || it->thread->TryJoin(0))) {
      done.push_back(it->thread);
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  if (done.empty()) return;
  if (wait) lock.unlock();
  {
    // A worker left with a re-registration from its run's callback must not wait for us.
    const library_lock::WorkerJoin joining;
    for (Thread* thread : done) {
      thread->Join();  // returns at once for one TryJoin has reaped
      delete thread;
    }
  }
  if (wait) lock.lock();
}

bool PlimSimExecutionManager::BeginHostEvaluation() {
  if (t_hostEvaluation) return false;  // from a callback of its own evaluation
  std::unique_lock<std::mutex> lock(lock_);
  changed_.wait(lock, [this] { return run_ != nullptr || !hostEvaluation_; });
  if (run_ != nullptr) return false;
  hostEvaluation_ = true;
  t_hostEvaluation = true;
  return true;
}

void PlimSimExecutionManager::EndHostEvaluation() {
  std::lock_guard<std::mutex> lock(lock_);
  hostEvaluation_ = false;
  t_hostEvaluation = false;
  changed_.notify_all();
}

void PlimSimExecutionManager::LookUpDebugSymbols() {
  lineSymbol_ = PlimGetSymbolIndex("zzlinenum");
  fileSymbol_ = PlimGetSymbolIndex("zzfilename");
  blockSymbol_ = PlimGetSymbolIndex("zzblockname");
}

PlimSimExecutionManager::Outcome PlimSimExecutionManager::Start(const Prologue& prologue) {
  return Launch(false, prologue);
}

PlimSimExecutionManager::Outcome PlimSimExecutionManager::StartBlocking(const Prologue& prologue,
                                                                         const Epilogue& epilogue) {
  return Launch(true, prologue, false, epilogue);
}

PlimSimExecutionManager::Outcome PlimSimExecutionManager::Launch(bool blocking, const Prologue& prologue,
                                                                  bool debug, const Epilogue& epilogue) {
  // Runs never nest on one thread, nor start inside a host's derivative evaluation there.
  if (t_run != nullptr || t_hostEvaluation) return Outcome::Refused;
  auto* record = new PlimRunRecord();
  if (blocking) record->epilogue = epilogue;
  {
    // Accepted only once no other run is in progress (each one found is ended first) and
    // no host's derivative evaluation is.
    std::unique_lock<std::mutex> lock(lock_);
    while (run_ != nullptr || hostEvaluation_) {
      if (run_ != nullptr) CancelLocked(run_, true);
      changed_.wait(lock);
    }
    run_ = record;
    record->startTicket = ++startsIssued_;
    ReapWorkers(lock, false);
  }
  const uint64_t ticket = record->startTicket;
  Outcome outcome = Outcome::NotRun;
  bool handedOver = false;
  try {
    handedOver = Prepare(record, blocking, prologue, &outcome, debug);
  } catch (...) {
    EndRun(record, Outcome::NotRun);
    throw;
  }
  if (!handedOver) return EndRun(record, outcome);
  // The worker begins once the export that started it returns (StartReturn), or now.
  if (t_startReturns > 0 && t_pendingStart == 0)
    t_pendingStart = ticket;
  else
    ReleaseStart(ticket);
  return Outcome::Started;
}

void PlimSimExecutionManager::ReleaseStart(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(lock_);
  if (startsReturned_.load() < ticket) startsReturned_.store(ticket);
  changed_.notify_all();
}

PlimSimExecutionManager::StartReturn::StartReturn(PlimSimExecutionManager& em) : em_(em), outer_(t_pendingStart) {
  ++t_startReturns;
  t_pendingStart = 0;
}

PlimSimExecutionManager::StartReturn::~StartReturn() {
  --t_startReturns;
  const uint64_t ticket = t_pendingStart;
  t_pendingStart = outer_;
  if (ticket != 0) em_.ReleaseStart(ticket);
}

bool PlimSimExecutionManager::Prepare(PlimRunRecord* record, bool blocking, const Prologue& prologue,
                                      Outcome* outcome, bool debug) {
  CancelScope scope(&record->token);
  const Executing executing(record);

  // A pending re-registration ends every run: this one does not begin.
  if (!library_lock::AddRunUse()) return false;
  record->holdsUse = true;
  debugMode_ = debug;
  floatingPointReported_ = false;
  LookUpDebugSymbols();
  if (prologue && !prologue()) return false;
  if (record->token.Requested()) return false;
  const uint32_t instance = CurrentInstance();
  InstanceRef pin = runtime->Acquire(instance);
  if (!pin) return false;  // no current instance: nothing runs
  // Debugger hook: a refused debug start has ended the previous run and starts nothing.
  if (debug && !AcceptDebugStart(instance)) return false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    record->instance = instance;
    record->pin = std::move(pin);
    record->debug = debug;
  }
  runtime->PlimSimSetExecutionState(instance, debug ? PlimExecDebugRunStarted : PlimExecRunStarted);
  // A callback of state 1 may have ended the run (a release, or a start of its own).
  if (record->token.Requested()) return false;
  if (blocking) {
    *outcome = RunInstance(record);
    return false;
  }

  Thread* thread = ThreadFactory::newThread(this, "Simulation");
  {
    std::lock_guard<std::mutex> lock(lock_);
    record->worker = thread;
    workers_.push_back({thread, false});
  }
  // From here the worker owns the record; this thread may not touch it once it runs.
  thread->Start();
  bool created = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    created = thread->Created();
    for (auto it = workers_.begin(); it != workers_.end(); ++it) {
      if (it->thread != thread) continue;
      if (created)
        it->started = true;
      else
        workers_.erase(it);
      break;
    }
    if (!created) record->worker = nullptr;
    changed_.notify_all();
  }
  if (created) return true;
  delete thread;
  // No thread: the host that received state 1 must not wait for a run that never comes.
  runtime->PlimSimSetExecutionState(instance, PlimExecError);
  if (debug) SetDebugState(PlimDebugIdle);  // debugger hook
  runtime->PlimSimSetExecutionState(instance, debug ? PlimExecDebugRunFinished : PlimExecFinished);
  *outcome = Outcome::Failed;
  return false;
}

void PlimSimExecutionManager::Run() {
  library_lock::MarkWorkerThread();
  PlimRunRecord* record = nullptr;
  {
    std::unique_lock<std::mutex> lock(lock_);
    record = run_;  // ended by nobody but this worker, so still the run in progress
    if (record == nullptr || record->worker == nullptr || !record->worker->IsCurrentThread()) return;
    record->entered = true;
    // Waits for its start to return. A wake-up from the starting thread would hand this
    // worker that thread's core at once (its release is its last act), so it first looks
    // without sleeping.
    const auto released = [&] { return startsReturned_.load() >= record->startTicket || record->token.Requested(); };
    lock.unlock();
    for (int i = 0; i < 1000 && !released(); ++i) std::this_thread::yield();
    lock.lock();
    changed_.wait(lock, released);
  }
  Outcome outcome = Outcome::Cancelled;
  try {
    if (!record->token.Requested()) {
      CancelScope scope(&record->token);
      const Executing executing(record);
      outcome = RunInstance(record);
    }
  } catch (...) {
    // Out of the end-state delivery (an ended run, or the host's own exception): the run
    // still ends here, or every later start and release would wait for it.
    outcome = Outcome::Cancelled;
  }
  EndRun(record, outcome);
}

PlimSimExecutionManager::Outcome PlimSimExecutionManager::RunInstance(PlimRunRecord* record) {
  const uint32_t instance = record->instance;
  Outcome outcome = Outcome::Finished;
  try {
    runtime->ClearRunFailure(instance);
    // What an earlier run wrote and did not hand on (it ended inside an interval) is
    // not this run's to deliver.
    runtime->ClearMessageBuffer(instance);
    // Flags raised before the run (by the host's code on this thread, or inherited by a new
    // worker from the thread that made it) are not the run's: the debugger reports and
    // pauses at the first one the run raises.
    FloatingPointStatus::Clear();
    if (SimulationFunction simulation = runtime->SimulationEntry()) simulation(instance);
    runtime->PlimSimInvokeTick(instance, PlimTickOutput);
    runtime->WriteStatistics(instance);
  } catch (const ThreadCancelled&) {
    return Outcome::Cancelled;  // a newer call has taken over: deliver nothing more
  } catch (const char* text) {
    if (std::string(text) != "debug stopped") {
      outcome = Outcome::Failed;
      // The error callbacks learn why; the state alone does not say.
      runtime->PlimSimReportError(instance, PlimExecError, text);
      runtime->PlimSimSetExecutionState(instance, PlimExecError);
    }
  } catch (...) {
    outcome = Outcome::Failed;
    runtime->PlimSimReportError(instance, PlimExecError, "unknown exception");
    runtime->PlimSimSetExecutionState(instance, PlimExecError);
  }
  // Ended after its last safe point: it still delivers nothing more.
  if (record->token.Requested()) return Outcome::Cancelled;
  // The solver or the integrator could not go on (its message says why): the run ended
  // where it stopped, with its final tick and statistics, and failed.
  if (outcome == Outcome::Finished && runtime->RunFailed(instance)) {
    outcome = Outcome::Failed;
    runtime->PlimSimSetExecutionState(instance, PlimExecError);
  }
  if (debugMode_) {
    SetDebugState(PlimDebugIdle);
    runtime->PlimSimSetExecutionState(instance, PlimExecDebugRunFinished);
  } else {
    runtime->PlimSimSetExecutionState(instance, PlimExecFinished);
  }
  return outcome;
}

PlimSimExecutionManager::Outcome PlimSimExecutionManager::EndRun(PlimRunRecord* record, Outcome outcome) {
  // Still the run in progress: the blocking caller's last look at what the run used.
  if (record->epilogue) {
    try {
      record->epilogue();
    } catch (...) {
    }
  }
  // Ended by its own callback once it had delivered its end state: what that callback
  // asked for takes over, the caller must not go on as if the run had simply finished.
  if ((outcome == Outcome::Finished || outcome == Outcome::Failed) && record->token.Requested())
    outcome = Outcome::Superseded;
  // A request the run did not meet (it failed, stopped or was ended first) is not handed
  // to the next run.
  if (PlimSystemInstance* asked = record->requester.get()) {
    asked->stepPending = false;
    asked->preStepPending = false;
  }
  // First let go of the instance: a release asked during the run frees it here, before
  // anyone waiting for the run's end goes on.
  record->requester.reset();
  record->pin.reset();
  std::vector<std::function<void()>> deferred;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Debugger hook: a debug run that ended by itself (or by its own callback's start)
    // leaves the debugger ready before the next start is accepted; one that another
    // thread's call ended leaves its debug state to that call.
    if (record->debug && !record->endedByOther) EndDebugRun();
    if (run_ == record) run_ = nullptr;
    if (!record->endedByOther) deferred.swap(record->deferred);
    changed_.notify_all();
  }
  if (record->holdsUse) library_lock::DropRunUse();
  delete record;
  for (auto& call : deferred) {
    try {
      call();
    } catch (...) {
    }
  }
  return outcome;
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
