/*
 * Runs a Runnable on a thread; every Thread the factory makes is the POSIX implementation.
 */
#include "engine/Thread.h"

#include "engine/ThreadPosix.h"

Runnable::~Runnable() = default;

Thread::~Thread() = default;

uint32_t ThreadFunction(void* runnable) {
    static_cast<Runnable*>(runnable)->Run();
    return 0;
}

Thread* ThreadFactory::newThread(Runnable* runnable, const char* /*name*/) {
    return new ThreadPosix(runnable);
}
