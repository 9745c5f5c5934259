#pragma once
// The thread abstraction: a Runnable runs on a Thread made by ThreadFactory.
//
// Suspension and ending are cooperative. A thread stops only at a safe point, so it
// can never be parked or ended while it holds a lock (the heap's included):
//  - Suspend and Resume count; the thread runs while the count is 0. A Suspend from
//    another thread takes effect at the thread's next SafePoint; a thread that calls
//    Suspend on itself stops inside that call until another thread resumes it.
//  - Terminate asks the thread to leave: a suspended thread wakes, and the thread throws
//    ThreadCancelled from its next safe point (SafePoint, or its own Suspend). Code that
//    catches everything must rethrow ThreadCancelled unchanged.
//  - A CancelToken cancels one piece of work rather than a thread: while a CancelScope
//    binds it to the calling thread (any thread, also one this layer did not start),
//    that thread throws ThreadCancelled from its next SafePoint once the token is set.
#include <atomic>
#include <cstdint>

#include "engine/LockObject.h"

class Runnable {
public:
    virtual ~Runnable();
    virtual void Run() = 0;
};

class Thread : public LockObject {
public:
    ~Thread() override;
    // Creates and starts the thread, once per object (also when called from two threads).
    virtual void Start() = 0;
    // True once Start has created the thread; false when the platform refused it.
    virtual bool Created() const = 0;
    // True when called by this object's own thread.
    virtual bool IsCurrentThread() const = 0;
    virtual void Suspend() = 0;
    virtual void Resume() = 0;
    // Waits without limit for the thread to end, that is until it has left this layer's
    // code as well (so the code may be unloaded afterwards); returns at once when called
    // by the thread itself or when no thread was created.
    virtual void Join() = 0;
    // Requests cancellation (see above) and returns without waiting.
    virtual void Terminate() = 0;
    // Waits at most `milliseconds` for the thread to end; true when it has ended or was
    // never created. Lets a caller that ended a thread bound its wait.
    virtual bool TryJoin(uint32_t milliseconds) = 0;

    // A safe point of the calling thread: waits while its suspend count is above 0 and
    // throws ThreadCancelled once its cancellation was requested. Does nothing on a
    // thread that this layer did not start. Never call it from a destructor.
    static void SafePoint();

    // Raises the calling thread's own suspend count without stopping; it stops at its
    // next SafePoint. A thread that announces its pause this way (and only then tells
    // others about it) cannot lose a Resume sent in between. No effect on a thread that
    // this layer did not start.
    static void RequestSelfSuspend();

    // True when the calling thread would leave at its next SafePoint (its token is set
    // or its cancellation was requested). Lets code stop short of doing more work
    // without unwinding from where it stands.
    static bool CancelRequested();
};

struct CancelToken {
    std::atomic<bool> requested{false};
    void Request() { requested.store(true, std::memory_order_release); }
    bool Requested() const { return requested.load(std::memory_order_acquire); }
};

// Binds a token to the calling thread for the life of the scope; scopes nest.
class CancelScope {
public:
    explicit CancelScope(CancelToken* token);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    CancelToken* m_previous;
};

// Thread entry: runs the runnable and gives the exit code 0. Catches nothing.
uint32_t ThreadFunction(void* runnable);

class ThreadFactory {
public:
    ThreadFactory() = delete;
    // A new, unstarted thread for `runnable` (not owned), owned by the caller. Threads
    // carry no name: `name` is not used.
    static Thread* newThread(Runnable* runnable, const char* name);
};
