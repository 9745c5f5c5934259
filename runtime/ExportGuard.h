#pragma once
// Nothing is thrown across the host interface: every export runs its body through one
// of these and answers its failure value on any exception (allocation failure too).
// The thread layer's cancellation passes through, so a cancelled worker still leaves.
#include <utility>

#include "engine/ThreadCancelled.h"

template <class R, class F>
R GuardedExport(R failure, F&& body) noexcept(false) {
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
  try {
    std::forward<F>(body)();
  } catch (const ThreadCancelled&) {
    throw;
  } catch (...) {
  }
}
