#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <pthread.h>

#include "engine/LockObject.h"
#include "engine/Thread.h"
#include "engine/ThreadCancelled.h"

// The test binary links with --wrap=pthread_create, so the thread layer's creation comes
// here: a test may run code on the starting thread after the new thread exists and
// before Start has returned.
extern "C" int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
namespace {
std::function<void()> g_afterCreate;  // set only while no other thread starts one
}
extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*entry)(void*),
                                     void* arg) {
    const int rc = __real_pthread_create(thread, attr, entry, arg);
    if (rc == 0 && g_afterCreate) g_afterCreate();
    return rc;
}

namespace {

class FnRunnable : public Runnable {
public:
    explicit FnRunnable(std::function<void()> fn) : m_fn(std::move(fn)) {}
    void Run() override { m_fn(); }

private:
    std::function<void()> m_fn;
};

// One-shot signal between two threads.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Gives a thread that is about to block a chance to do so, so that a fault which lets
// it run on shows up; no assertion depends on the time.
void LetOthersRun() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// Generous bound for a wait that only ends too early or never when the layer is broken.
constexpr uint32_t kNoDeadlockMs = 60000;

}  // namespace

TEST(ThreadTest, StartCreatesOneThreadEvenWhenCalledTwiceOrConcurrently) {
    for (int round = 0; round < 100; ++round) {
        std::atomic<int> runs{0};
        FnRunnable runnable([&] { ++runs; });
        Thread* thread = ThreadFactory::newThread(&runnable, "Simulation");
        std::thread a([&] { thread->Start(); });
        std::thread b([&] { thread->Start(); });
        a.join();
        b.join();
        thread->Start();
        thread->Join();
        EXPECT_EQ(1, runs.load()) << "round " << round;
        delete thread;
    }
}

TEST(ThreadTest, ThreadFunctionRunsTheRunnableAndReturnsZero) {
    int runs = 0;
    FnRunnable runnable([&] { ++runs; });
    EXPECT_EQ(0u, ThreadFunction(&runnable));
    EXPECT_EQ(1, runs);
}

TEST(ThreadTest, OperationsBeforeStartHaveNoEffect) {
    std::atomic<bool> finished{false};
    FnRunnable runnable([&] {
        Thread::SafePoint();
        finished = true;
    });
    Thread* thread = ThreadFactory::newThread(&runnable, nullptr);
    thread->Suspend();
    thread->Resume();
    thread->Terminate();
    thread->Join();
    EXPECT_TRUE(thread->TryJoin(0));
    // A safe point on a thread this layer did not start does nothing.
    Thread::SafePoint();
    Thread::RequestSelfSuspend();
    Thread::SafePoint();

    // Neither the suspension nor the cancellation was kept for the thread started now.
    thread->Start();
    ASSERT_TRUE(thread->TryJoin(kNoDeadlockMs));
    EXPECT_TRUE(finished.load());
    delete thread;
}

// A Resume or Terminate from a third thread that arrives after the new thread runs but
// before Start has returned is kept: the thread neither stays paused nor runs on.
TEST(ThreadTest, RequestArrivingWhileStartIsUnderWayIsNotLost) {
    for (bool terminate : {false, true}) {
        Gate announced;
        std::atomic<bool> cancelled{false};
        std::atomic<bool> finished{false};
        FnRunnable runnable([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            try {
                if (!terminate) Thread::RequestSelfSuspend();  // a pause only a Resume ends
                announced.Open();
                // Bounded, so a lost request shows as a failure, not a hang.
                while (std::chrono::steady_clock::now() < until) {
                    Thread::SafePoint();
                    if (!terminate) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            } catch (const ThreadCancelled&) {
                cancelled = true;
                throw;
            }
            finished = true;
        });
        Thread* thread = ThreadFactory::newThread(&runnable, nullptr);
        g_afterCreate = [&] {
            announced.Wait();
            std::thread third([&] { terminate ? thread->Terminate() : thread->Resume(); });
            third.join();
        };
        thread->Start();
        g_afterCreate = nullptr;
        if (!thread->TryJoin(kNoDeadlockMs)) {
            ADD_FAILURE() << "the Resume was lost";
            thread->Terminate();
            thread->Join();
        }
        EXPECT_EQ(terminate, cancelled.load());
        EXPECT_EQ(!terminate, finished.load());
        delete thread;
    }
}

TEST(ThreadTest, SuspendFromAnotherThreadNeedsAsManyResumes) {
    Gate go;
    std::atomic<bool> secondResumeSent{false};
    std::atomic<bool> passedAfterSecondResume{false};
    FnRunnable runnable([&] {
        go.Wait();
        Thread::SafePoint();
        passedAfterSecondResume = secondResumeSent.load();
    });
    Thread* thread = ThreadFactory::newThread(&runnable, nullptr);
    thread->Start();
    thread->Suspend();
    thread->Suspend();
    go.Open();
    thread->Resume();
    LetOthersRun();
    secondResumeSent = true;
    thread->Resume();
    ASSERT_TRUE(thread->TryJoin(kNoDeadlockMs));
    EXPECT_TRUE(passedAfterSecondResume.load());
    delete thread;
}

TEST(ThreadTest, SelfSuspendedThreadWaitsForAnotherThreadAndAnEarlierResumeIsNotKept) {
    Gate ready;
    Gate suspendNow;
    std::atomic<bool> resumeSent{false};
    std::atomic<bool> passedAfterResume{false};
    std::atomic<bool> done{false};
    Thread* thread = nullptr;
    FnRunnable runnable([&] {
        ready.Open();
        suspendNow.Wait();
        thread->Suspend();
        passedAfterResume = resumeSent.load();
        done = true;
    });
    thread = ThreadFactory::newThread(&runnable, nullptr);
    thread->Start();
    ready.Wait();
    thread->Resume();  // count 0: does nothing, so the suspension below still holds
    suspendNow.Open();
    LetOthersRun();
    resumeSent = true;
    while (!done.load()) {  // a resume that arrives before the suspension is dropped
        thread->Resume();
        std::this_thread::yield();
    }
    ASSERT_TRUE(thread->TryJoin(kNoDeadlockMs));
    EXPECT_TRUE(passedAfterResume.load());
    delete thread;
}

TEST(ThreadTest, NoResumeIsLostAroundRepeatedSelfSuspension) {
    constexpr int kRounds = 2000;
    std::atomic<int> passed{0};
    Thread* thread = nullptr;
    FnRunnable runnable([&] {
        for (int i = 0; i < kRounds; ++i) {
            thread->Suspend();
            ++passed;
        }
    });
    thread = ThreadFactory::newThread(&runnable, nullptr);
    thread->Start();
    while (passed.load() < kRounds) thread->Resume();
    ASSERT_TRUE(thread->TryJoin(kNoDeadlockMs));
    delete thread;
}

TEST(ThreadTest, AnnouncedPauseHoldsAtSafePointAndKeepsAResumeSentBeforeIt) {
    // The pause a thread announces before it tells the host (which may resume at once).
    Gate announced;
    Gate resumed;
    Gate secondPauseAnnounced;
    std::atomic<bool> resumeSent{false};
    std::atomic<bool> passedAfterResume{false};
    std::atomic<bool> passedSecondPause{false};
    FnRunnable runnable([&] {
        Thread::RequestSelfSuspend();
        announced.Open();
        Thread::SafePoint();
        passedAfterResume = resumeSent.load();

        Thread::RequestSelfSuspend();
        secondPauseAnnounced.Open();
        resumed.Wait();  // the resume has come before this thread reaches its safe point
        Thread::SafePoint();
        passedSecondPause = true;
    });
    Thread* thread = ThreadFactory::newThread(&runnable, nullptr);
    thread->Start();
    announced.Wait();
    LetOthersRun();
    resumeSent = true;
    thread->Resume();

    secondPauseAnnounced.Wait();
    thread->Resume();
    resumed.Open();
    const bool ended = thread->TryJoin(kNoDeadlockMs);
    if (!ended) thread->Terminate();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(passedAfterResume.load());
    EXPECT_TRUE(passedSecondPause.load());
    delete thread;
}

TEST(ThreadTest, DeletingAStartedThreadObjectLeavesItsRunnableWorking) {
    Gate go;
    std::promise<int> result;
    std::future<int> future = result.get_future();
    FnRunnable runnable([&] {
        go.Wait();
        Thread::SafePoint();  // the control block outlives the object
        result.set_value(42);
    });
    Thread* thread = ThreadFactory::newThread(&runnable, nullptr);
    thread->Start();
    delete thread;
    go.Open();
    EXPECT_EQ(42, future.get());
}

TEST(ThreadTest, JoinWaitsForTheEndAndReturnsAtOnceOnTheThreadItself) {
    Gate go;
    Thread* thread = nullptr;
    std::atomic<bool> selfJoinReturned{false};
    FnRunnable runnable([&] {
        go.Wait();
        thread->Join();
        selfJoinReturned = !thread->TryJoin(0);
    });
    thread = ThreadFactory::newThread(&runnable, nullptr);
    thread->Start();
    EXPECT_FALSE(thread->TryJoin(0));
    go.Open();
    thread->Join();
    EXPECT_TRUE(thread->TryJoin(0));
    EXPECT_TRUE(selfJoinReturned.load());
    delete thread;
}

namespace {

struct UnwindWitness {
    std::atomic<bool>* unwound;
    ~UnwindWitness() { *unwound = true; }
};

}  // namespace

TEST(ThreadTest, TerminateEndsASelfSuspendedThreadByUnwinding) {
    Gate entered;
    std::atomic<bool> unwound{false};
    std::atomic<bool> ranOn{false};
    Thread* thread = nullptr;
    FnRunnable runnable([&] {
        UnwindWitness witness{&unwound};
        entered.Open();
        thread->Suspend();
        ranOn = true;
    });
    thread = ThreadFactory::newThread(&runnable, nullptr);
    thread->Start();
    entered.Wait();
    LetOthersRun();
    thread->Terminate();
    ASSERT_TRUE(thread->TryJoin(kNoDeadlockMs));
    EXPECT_TRUE(unwound.load());
    EXPECT_FALSE(ranOn.load());
    delete thread;
}

TEST(ThreadTest, TerminateEndsAThreadSuspendedByAnotherAtItsSafePoint) {
    Gate running;
    std::atomic<long> rounds{0};
    FnRunnable runnable([&] {
        for (;;) {
            Thread::SafePoint();
            if (++rounds == 1) running.Open();
        }
    });
    Thread* thread = ThreadFactory::newThread(&runnable, nullptr);
    thread->Start();
    running.Wait();
    thread->Suspend();
    LetOthersRun();
    thread->Terminate();
    ASSERT_TRUE(thread->TryJoin(kNoDeadlockMs));
    delete thread;
}

TEST(ThreadTest, TerminateEndsARunningThreadAtItsNextSafePointPastOrdinaryHandlers) {
    Gate entered;
    Gate go;
    std::atomic<bool> ranPastSafePoint{false};
    std::atomic<bool> caughtByOrdinaryHandler{false};
    std::atomic<bool> caughtByCatchAll{false};
    FnRunnable runnable([&] {
        entered.Open();
        go.Wait();
        try {
            try {
                Thread::SafePoint();
                ranPastSafePoint = true;
            } catch (const char*) {
                caughtByOrdinaryHandler = true;
            } catch (const std::exception&) {
                caughtByOrdinaryHandler = true;
            }
        } catch (const ThreadCancelled&) {
            caughtByCatchAll = true;
            throw;  // as every catch-all of the engine does
        }
        ranPastSafePoint = true;
    });
    Thread* thread = ThreadFactory::newThread(&runnable, nullptr);
    thread->Start();
    entered.Wait();
    thread->Terminate();
    go.Open();
    ASSERT_TRUE(thread->TryJoin(kNoDeadlockMs));
    EXPECT_FALSE(ranPastSafePoint.load());
    EXPECT_FALSE(caughtByOrdinaryHandler.load());
    EXPECT_TRUE(caughtByCatchAll.load());
    delete thread;
}

// A token cancels the work it is bound to on any thread, a thread this layer did not
// start included; outside its scope, and before it is set, nothing happens.
TEST(ThreadTest, CancelTokenEndsTheWorkItIsBoundToOnAnyThread) {
    CancelToken token;
    {
        CancelScope scope(&token);
        Thread::SafePoint();
        EXPECT_FALSE(Thread::CancelRequested());
        std::thread other([&] { token.Request(); });
        other.join();
        EXPECT_TRUE(Thread::CancelRequested());
        EXPECT_THROW(Thread::SafePoint(), ThreadCancelled);
        CancelToken inner;
        {
            CancelScope nested(&inner);  // scopes nest: only the innermost token counts
            EXPECT_FALSE(Thread::CancelRequested());
            Thread::SafePoint();
        }
        EXPECT_TRUE(Thread::CancelRequested());
    }
    EXPECT_FALSE(Thread::CancelRequested());
    Thread::SafePoint();
}

TEST(LockTest, AutoLockIsReentrantAndReleasedWhenAllScopesEnd) {
    LockObject object;
    {
        AutoLock outer(&object);
        AutoLock inner(&object);  // same thread: does not block
    }
    std::atomic<bool> taken{false};
    std::thread other([&] {
        AutoLock lock(&object);
        taken = true;
    });
    other.join();
    EXPECT_TRUE(taken.load());
}

TEST(LockTest, AutoLockExcludesOtherThreads) {
    LockObject object;
    long counter = 0;  // deliberately not atomic
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) {
                AutoLock lock(&object);
                ++counter;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(static_cast<long>(kThreads) * kIncrements, counter);
}
