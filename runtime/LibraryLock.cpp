#include "runtime/LibraryLock.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/PlimSimRuntime.h"

namespace library_lock {
namespace {

std::mutex mutex;
std::condition_variable changed;
int uses = 0;          // outermost host calls and runs holding a shared use
bool pending = false;  // a writer waits: no new run, no new host call but a worker's
bool writing = false;
int joiners = 0;       // threads waiting for every worker to end

thread_local int t_depth = 0;  // host calls on this thread, nested through callbacks
thread_local bool t_worker = false;
thread_local std::vector<std::function<void()>>* t_after = nullptr;

bool HoldsUse() {
  return t_depth > 0 || PlimSimRuntime::GetInstance()->ExecutionManager().InRunOnThisThread();
}

}  // namespace

SharedUse::SharedUse() {
  if (!HoldsUse()) {
    counted_ = true;
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [] { return !writing && (!pending || t_worker); });
    ++uses;
  }
  ++t_depth;
}

SharedUse::~SharedUse() {
  if (--t_depth != 0) return;
  if (counted_) {
    std::lock_guard<std::mutex> lock(mutex);
    --uses;
    changed.notify_all();
  }
  // Calls deferred by nested calls run now, as calls of their own.
  while (std::vector<std::function<void()>>* after = t_after) {
    t_after = nullptr;
    for (auto& call : *after) {
      try {
        call();
      } catch (...) {
      }
    }
    delete after;
  }
}

bool AddRunUse() {
  std::lock_guard<std::mutex> lock(mutex);
  if (pending || writing) return false;
  ++uses;
  return true;
}

void DropRunUse() {
  std::lock_guard<std::mutex> lock(mutex);
  --uses;
  changed.notify_all();
}

bool NestedCall() { return t_depth > 1; }

void AfterOutermostCall(std::function<void()> call) {
  if (t_after == nullptr) t_after = new std::vector<std::function<void()>>();
  t_after->push_back(std::move(call));
}

void MarkWorkerThread() { t_worker = true; }

bool Exclusive(const std::function<void()>& prepare, const std::function<void()>& change) {
  std::unique_lock<std::mutex> lock(mutex);
  // A worker's deferred re-registration while another is pending: that one does the same
  // work, and waits for this worker to leave.
  if (pending && t_worker) return false;
  --uses;  // the caller's own use; nested calls from `change` find t_depth set
  changed.notify_all();
  changed.wait(lock, [] { return !pending && !writing; });
  pending = true;
  struct Restore {
    std::unique_lock<std::mutex>& lock;
    ~Restore() {
      if (!lock.owns_lock()) lock.lock();
      pending = false;
      writing = false;
      ++uses;
      changed.notify_all();
    }
  } restore{lock};
  lock.unlock();
  prepare();
  lock.lock();
  changed.wait(lock, [] { return uses == 0 || (t_worker && joiners > 0); });
  if (uses != 0) return false;  // a worker being waited for: leave, so that it can end
  writing = true;
  lock.unlock();
  change();
  return true;
}

WorkerJoin::WorkerJoin() {
  std::lock_guard<std::mutex> lock(mutex);
  ++joiners;
  changed.notify_all();
}

WorkerJoin::~WorkerJoin() {
  std::lock_guard<std::mutex> lock(mutex);
  --joiners;
}

}  // namespace library_lock
