#pragma once
// The lock abstraction: a re-entrant lock behind a factory, so no other code names the
// platform's primitive.
#include <mutex>

class CriticalSection {
public:
    virtual ~CriticalSection();
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

// Re-entrant: the owning thread may lock again and must unlock as often.
class CriticalSectionPosix : public CriticalSection {
public:
    CriticalSectionPosix();
    ~CriticalSectionPosix() override;
    CriticalSectionPosix(const CriticalSectionPosix&) = delete;
    CriticalSectionPosix& operator=(const CriticalSectionPosix&) = delete;

    void Lock() override;
    void Unlock() override;

private:
    std::recursive_mutex m_mutex;
};

class CriticalSectionFactory {
public:
    CriticalSectionFactory() = delete;
    // The caller owns the result.
    static CriticalSection* newCriticalSection();
};
