#pragma once
// Values that the host and a running simulation share without a lock (the stop flag,
// run settings, model variables the host writes during a run). Each access is one
// relaxed atomic load or store: no ordering is implied, but every access is defined and
// sees a whole value. On x86-64 they compile to plain moves.

template <class T>
inline T LoadShared(const T* p) {
  T value;
  __atomic_load(p, &value, __ATOMIC_RELAXED);
  return value;
}

template <class T>
inline void StoreShared(T* p, T value) {
  __atomic_store(p, &value, __ATOMIC_RELAXED);
}
