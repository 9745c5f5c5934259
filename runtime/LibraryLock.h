#pragma once
// The library-wide reader/writer discipline around the model's registration. Every host
// call holds a shared use for its duration and every run holds one from its acceptance to
// its end; PlimInitialize replaces the symbol table only under exclusive use. A run's
// evaluations take no lock: the run's use covers them.
#include <functional>

namespace library_lock {

// A host call's shared use. Nested calls on the same thread (from a callback), and calls
// on a thread executing a run, already hold a use and never wait.
class SharedUse {
 public:
  SharedUse();
  ~SharedUse();
  SharedUse(const SharedUse&) = delete;
  SharedUse& operator=(const SharedUse&) = delete;

 private:
  bool counted_ = false;  // the outermost use of a thread outside a run
};

// A run's use, taken by the starting thread once the run is accepted; false while a
// re-registration is pending, which ends every run anyway.
bool AddRunUse();
void DropRunUse();

// True when the calling thread is inside a host call made from a callback of another.
bool NestedCall();
// Calls `call` once the calling thread's outermost host call has ended.
void AfterOutermostCall(std::function<void()> call);
// Workers of runs never wait for a pending writer (the writer waits for them).
void MarkWorkerThread();

// From the calling thread's outermost host call: marks a writer pending (no new run is
// accepted), calls `prepare` (which ends the runs), waits until no other use is held,
// then calls `change` with exclusive use. On a worker (a re-registration a run's callback
// left for after the run), it gives up while another thread waits for the workers to end:
// that thread may hold a use itself (PlimFinalize does), and it ends everything anyway.
// True when `change` ran.
bool Exclusive(const std::function<void()>& prepare, const std::function<void()>& change);

// Held by a thread while it waits for every worker to end.
class WorkerJoin {
 public:
  WorkerJoin();
  ~WorkerJoin();
  WorkerJoin(const WorkerJoin&) = delete;
  WorkerJoin& operator=(const WorkerJoin&) = delete;
};

}  // namespace library_lock
