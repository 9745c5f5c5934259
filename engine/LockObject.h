#pragma once
// Base of every object that can be locked; owns one re-entrant lock for its whole life.
class CriticalSection;

class LockObject {
public:
    LockObject();
    virtual ~LockObject();
    // The lock is owned; a copy would delete it twice.
    LockObject(const LockObject&) = delete;
    LockObject& operator=(const LockObject&) = delete;

    void Lock();
    void Unlock();

private:
    CriticalSection* m_lock;
};

// Scoped lock: every return path and every exception unlocks.
class AutoLock {
public:
    explicit AutoLock(LockObject* object);
    ~AutoLock();
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

private:
    LockObject* m_object;
};
