/*
 * Each lockable object gets its own lock from the factory, deleted along with it; AutoLock holds
 * that lock for one scope.
 */
#include "engine/LockObject.h"

#include "engine/CriticalSection.h"

LockObject::LockObject() : m_lock(CriticalSectionFactory::newCriticalSection()) {}

LockObject::~LockObject() { delete m_lock; }

void LockObject::Lock() { m_lock->Lock(); }

void LockObject::Unlock() { m_lock->Unlock(); }

AutoLock::AutoLock(LockObject* object) : m_object(object) { m_object->Lock(); }

AutoLock::~AutoLock() { m_object->Unlock(); }
