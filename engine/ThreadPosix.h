#pragma once
// Thread on POSIX threads. What the running thread needs lives in a shared control
// block, so the object may be deleted while its thread still runs.
#include <pthread.h>

#include <atomic>
#include <memory>

#include "engine/Thread.h"

struct ThreadControl;

class ThreadPosix : public Thread {
public:
    explicit ThreadPosix(Runnable* runnable);
    // Neither ends the thread nor waits for it; a thread nobody joined is detached.
    ~ThreadPosix() override;

    void Start() override;
    bool Created() const override { return m_created.load(); }
    bool IsCurrentThread() const override;
    void Suspend() override;
    void Resume() override;
    void Join() override;
    void Terminate() override;
    bool TryJoin(uint32_t milliseconds) override;

private:
    bool HasThread() const;
    // Releases the finished thread's system resources once (pthread_join).
    void Reap();

    pthread_t m_handle;
    std::atomic<bool> m_created;
    std::atomic<bool> m_reaped{false};
    std::shared_ptr<ThreadControl> m_control;
};
