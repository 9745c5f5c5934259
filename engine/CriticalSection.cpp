/*
 * Implements the lock interface with a std::recursive_mutex; the factory returns a new one, which
 * the caller deletes.
 */
#include "engine/CriticalSection.h"

CriticalSection::~CriticalSection() = default;

CriticalSectionPosix::CriticalSectionPosix() = default;
CriticalSectionPosix::~CriticalSectionPosix() = default;

void CriticalSectionPosix::Lock() { m_mutex.lock(); }

void CriticalSectionPosix::Unlock() { m_mutex.unlock(); }

CriticalSection* CriticalSectionFactory::newCriticalSection() { return new CriticalSectionPosix(); }
