#include "engine/ThreadPosix.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "engine/ThreadCancelled.h"

// Shared by the thread object and its running thread; lives until both are done with it.
struct ThreadControl {
    explicit ThreadControl(Runnable* r) : runnable(r) {}

    Runnable* const runnable;
    std::mutex mutex;
    std::condition_variable changed;
    uint32_t suspendCount = 0;
    bool cancelRequested = false;
    bool finished = false;
    // Set before the thread is created, so that a request that arrives once the thread
    // runs but before Start has recorded the creation reaches it. Cleared again when
    // the creation failed.
    std::atomic<bool> launched{false};
    // Suspended or cancelled: lets a safe point skip the lock in the common case.
    std::atomic<bool> attention{false};

    // Caller holds `mutex`.
    void UpdateAttention() { attention.store(suspendCount > 0 || cancelRequested, std::memory_order_release); }

    // Caller holds the lock: wait while suspended, then leave if cancelled.
    void WaitWhileSuspended(std::unique_lock<std::mutex>& lock) {
        changed.wait(lock, [this] { return cancelRequested || suspendCount == 0; });
        if (cancelRequested) throw ThreadCancelled();
    }
};

namespace {

// The control block of the thread that runs this code, when this layer started it.
thread_local ThreadControl* t_current = nullptr;
// The token of the work the calling thread does, when a CancelScope bound one.
thread_local CancelToken* t_token = nullptr;

void* Entry(void* arg) {
    auto* handed = static_cast<std::shared_ptr<ThreadControl>*>(arg);
    std::shared_ptr<ThreadControl> control = std::move(*handed);
    delete handed;
    t_current = control.get();
    try {
        // A suspension or cancellation that came before the thread got here holds it.
        Thread::SafePoint();
        ThreadFunction(control->runnable);
    } catch (const ThreadCancelled&) {
        // The requested way out.
    }
    t_current = nullptr;
    std::lock_guard<std::mutex> lock(control->mutex);
    control->finished = true;
    control->changed.notify_all();
    return nullptr;
}

}  // namespace

ThreadPosix::ThreadPosix(Runnable* runnable)
    : m_handle(), m_created(false), m_control(std::make_shared<ThreadControl>(runnable)) {}

ThreadPosix::~ThreadPosix() {
    if (m_created.load() && !m_reaped.exchange(true)) pthread_detach(m_handle);
}

bool ThreadPosix::IsCurrentThread() const { return t_current == m_control.get(); }

void ThreadPosix::Reap() {
    if (m_created.load() && !m_reaped.exchange(true)) pthread_join(m_handle, nullptr);
}

bool ThreadPosix::HasThread() const {
    // The thread may run before Start has recorded that it created it.
    return m_created.load() || m_control->launched.load();
}

void ThreadPosix::Start() {
    AutoLock guard(this);
    if (m_created.load()) return;

    auto* handed = new (std::nothrow) std::shared_ptr<ThreadControl>(m_control);
    if (handed == nullptr) return;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete handed;
        return;
    }
    ThreadControl* c = m_control.get();
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->launched.store(true);
    }
    // Joinable, so that a join also waits until the thread has left this layer's code;
    // the destructor detaches a thread that nobody joined.
    const int rc = pthread_create(&m_handle, &attr, Entry, handed);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete handed;  // no thread; a later Start tries again
        // Requests made meanwhile had no thread to act on.
        std::lock_guard<std::mutex> lock(c->mutex);
        c->launched.store(false);
        c->suspendCount = 0;
        c->cancelRequested = false;
        c->UpdateAttention();
        c->changed.notify_all();
        return;
    }
    m_created.store(true);
}

void ThreadPosix::Suspend() {
    if (!HasThread()) return;
    ThreadControl* c = m_control.get();
    std::unique_lock<std::mutex> lock(c->mutex);
    ++c->suspendCount;
    c->UpdateAttention();
    // Suspending oneself is a safe point: stop here until resumed.
    if (t_current == c) c->WaitWhileSuspended(lock);
}

void ThreadPosix::Resume() {
    if (!HasThread()) return;
    ThreadControl* c = m_control.get();
    std::lock_guard<std::mutex> lock(c->mutex);
    if (c->suspendCount == 0) return;
    --c->suspendCount;
    c->UpdateAttention();
    if (c->suspendCount == 0) c->changed.notify_all();
}

void ThreadPosix::Join() {
    if (!HasThread()) return;
    ThreadControl* c = m_control.get();
    if (t_current == c) return;  // waiting for oneself would never end
    {
        std::unique_lock<std::mutex> lock(c->mutex);
        c->changed.wait(lock, [c] { return c->finished || !c->launched.load(); });
    }
    Reap();
}

bool ThreadPosix::TryJoin(uint32_t milliseconds) {
    if (!HasThread()) return true;
    ThreadControl* c = m_control.get();
    if (t_current == c) return false;
    {
        std::unique_lock<std::mutex> lock(c->mutex);
        if (!c->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                 [c] { return c->finished || !c->launched.load(); }))
            return false;
    }
    Reap();
    return true;
}

void ThreadPosix::Terminate() {
    if (!HasThread()) return;
    ThreadControl* c = m_control.get();
    std::lock_guard<std::mutex> lock(c->mutex);
    c->cancelRequested = true;
    c->UpdateAttention();
    c->changed.notify_all();
}

void Thread::SafePoint() {
    if (t_token != nullptr && t_token->Requested()) throw ThreadCancelled();
    ThreadControl* c = t_current;
    if (c == nullptr || !c->attention.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(c->mutex);
    c->WaitWhileSuspended(lock);
}

void Thread::RequestSelfSuspend() {
    ThreadControl* c = t_current;
    if (c == nullptr) return;
    std::lock_guard<std::mutex> lock(c->mutex);
    ++c->suspendCount;
    c->UpdateAttention();
}

bool Thread::CancelRequested() {
    if (t_token != nullptr && t_token->Requested()) return true;
    ThreadControl* c = t_current;
    if (c == nullptr || !c->attention.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(c->mutex);
    return c->cancelRequested;
}

CancelScope::CancelScope(CancelToken* token) : m_previous(t_token) { t_token = token; }

CancelScope::~CancelScope() { t_token = m_previous; }
