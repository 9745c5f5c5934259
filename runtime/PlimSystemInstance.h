#pragma once
// One system instance: the table through which runtime and host reach the instance's
// variables, and the instance's run bookkeeping.
#include <atomic>
#include <cstdint>
#include <vector>

#include "plim.h"
#include "runtime/CallbackLists.h"

class OdeSolver;

struct PlimSystemInstance {
  PlimSystemInstance() = default;
  ~PlimSystemInstance();  // releases the solver with everything else
  PlimSystemInstance(const PlimSystemInstance&) = delete;
  PlimSystemInstance& operator=(const PlimSystemInstance&) = delete;

  // Entry i is the storage address of symbol i (its first element for an array);
  // entry 0 belongs to no symbol. Filled by the model's initialize entry.
  std::vector<void*> pointerTable;

  // Table entries of the first symbol of each block (0 when the block is empty).
  uint32_t indVarEntry = 0;
  uint32_t odeStateEntry = 0, odeDerivEntry = 0, odeICEntry = 0;
  uint32_t daeStateEntry = 0, daeResidualEntry = 0, daeICEntry = 0;
  uint32_t delayStateEntry = 0, delayPendingEntry = 0, delayICEntry = 0;
  uint32_t otherEntry = 0;
  uint32_t controlEntry = 0;

  // Element counts of the three state groups.
  uint32_t odeElements = 0, daeElements = 0, delayElements = 0;

  // Constructed at creation; it has an integrator from the first initialisation on.
  OdeSolver* solver = nullptr;
  std::atomic<PlimExecutionState> executionState{PlimExecCreated};
  CallbackLists callbacks;
  uint32_t outputCounter = 0;
  // Intervals completed since the last output point (thins output when nciout > 1).
  uint32_t intervalsSinceOutput = 0;
  std::atomic<bool> preStepPending{false};
  std::atomic<bool> stepPending{false};

  // Zero-filled block of the registered user data size; empty when that size is 0.
  std::vector<unsigned char> userData;

  // Lifetime. Whoever uses the instance (a run, a delivery, a host call) pins it; a
  // release asked while it is pinned only marks it released: from then on nobody new
  // reaches it, and the last user to let go frees it. Guarded by the runtime's slot lock.
  uint32_t index = 0;
  uint32_t pins = 0;
  std::atomic<bool> released{false};
  // A host changed a tolerance while a run used the solver: the run applies it.
  std::atomic<bool> tolerancesChanged{false};

  void* Storage(uint32_t entry) const {
    return entry != 0 && entry < pointerTable.size() ? pointerTable[entry] : nullptr;
  }
  // Storage of control variable k of the model control block.
  void* Control(uint32_t k) const { return Storage(controlEntry + k); }
};
