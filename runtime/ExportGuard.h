#pragma once
// Nothing is thrown across the host interface: every export runs its body through one
// of these and answers its failure value on any exception (allocation failure too).
// The thread layer's cancellation passes through, so a cancelled worker still leaves.
// Each holds the library's shared use for the call (LibraryLock.h).
#include <utility>

#include "engine/ThreadCancelled.h"
#include "runtime/LibraryLock.h"

template <class R, class F>
R GuardedExport(R failure, F&& body) noexcept(false) {
  library_lock::SharedUse use;
  try {
    return std::forward<F>(body)();
  } catch (const ThreadCancelled&) {
    throw;
  } catch (...) {
    return failure;
  }
}

template <class F>
void GuardedExport(F&& body) noexcept(false) {
  library_lock::SharedUse use;
  try {
    std::forward<F>(body)();
  } catch (const ThreadCancelled&) {
    throw;
  } catch (...) {
  }
}
