// Host interface: symbol queries, tolerances and sections.
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "engine/OdeSolver.h"
#include "engine/SharedValue.h"
#include "runtime/ExportGuard.h"
#include "runtime/PlimSimRuntime.h"
#include "runtime/ValueAccess.h"

namespace {
// Looks up the descriptor for a symbol index. Every caller below treats a null result as an
// unknown symbol and returns its own default.
const PlimSimVariableDescriptor* Symbol(uint32_t symbol) {
  return PlimSimRuntime::GetInstance()->Descriptor(symbol);
}

// ASCII case folding only, so the answer never depends on the locale.
bool EqualIgnoringCase(const char* a, const char* b) {
  // Walks both strings in step and stops at the first pair of bytes that still differ after
  // folding. For example, "Tau" and "tAU" compare equal, while "ab" and "abc" differ at the third
  // byte (0 against 'c'). Bytes outside A to Z are compared unchanged.
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a);
    unsigned char y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    // This is reached only when both bytes are equal, so a zero here means both strings ended
    // together.
    if (x == 0) return true;
  }
}
}  // namespace

PLIM_API uint32_t PlimGetNumberSymbols(void) {
  library_lock::SharedUse use;
  return PlimSimRuntime::GetInstance()->SymbolCount();
}

// Symbol indices run from 1 to SymbolCount inclusive, and 0 means no match. When two names differ
// only in case, the lower index wins.
PLIM_API uint32_t PlimGetSymbolIndex(const char* name) {
  return GuardedExport(0u, [name]() -> uint32_t {
    // A null name gives the same 0 as an unknown one.
    if (name == nullptr) return 0;
    PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
    for (uint32_t i = 1; i <= rt->SymbolCount(); ++i) {
      const PlimSimVariableDescriptor* d = rt->Descriptor(i);
      if (d != nullptr && EqualIgnoringCase(d->name.c_str(), name)) return i;
    }
    return 0;
  });
}

// Returns 1 after filling every field, or 0 with nothing written when the symbol is unknown or
// info is null. The name points at the descriptor's own string rather than at a copy.
PLIM_API int32_t PlimGetSymbolInfo(uint32_t symbol, PlimSymbolInfo* info) {
  library_lock::SharedUse use;
  const PlimSimVariableDescriptor* d = Symbol(symbol);
  if (d == nullptr || info == nullptr) return 0;
  info->symbolType = d->symbolType;
  info->dataType = d->datatype;
  info->name = d->name.c_str();
  // Counts the leading nonzero extents, so a scalar reports 0 dimensions.
  info->numberDimensions = GetNumberDimensions(d->extents);
  info->extents = d->extents;
  std::memcpy(info->flags, d->flags, sizeof info->flags);
  info->derivativeIndex = d->derivativeIndex;
  info->initialConditionIndex = d->initialConditionIndex;
  info->stringCellLength = d->secondExtraWord;
  return 1;
}

PLIM_API const char* PlimGetSymbolName(uint32_t symbol) {
  library_lock::SharedUse use;
  const PlimSimVariableDescriptor* d = Symbol(symbol);
  return d != nullptr ? d->name.c_str() : nullptr;
}

PLIM_API PlimDataType PlimGetSymbolDatatype(uint32_t symbol) {
  library_lock::SharedUse use;
  const PlimSimVariableDescriptor* d = Symbol(symbol);
  return d != nullptr ? d->datatype : PlimDataType{PlimDataTypeInvalid};
}

PLIM_API PlimSymbolType PlimGetSymbolType(uint32_t symbol) {
  library_lock::SharedUse use;
  const PlimSimVariableDescriptor* d = Symbol(symbol);
  return d != nullptr ? d->symbolType : PlimSymbolType{PlimSymbolInvalid};
}

// Copies all six extents. The second argument is ignored, and on an unknown symbol or a null
// buffer the caller's array is left untouched.
PLIM_API void PlimGetSymbolDimensions(uint32_t symbol, uint32_t /*unused*/, uint32_t extents[6]) {
  library_lock::SharedUse use;
  const PlimSimVariableDescriptor* d = Symbol(symbol);
  if (d != nullptr && extents != nullptr) std::memcpy(extents, d->extents, sizeof d->extents);
}

// Answers 1 for any instance and symbol.
PLIM_API int32_t PlimGetSymbolInitialValue(uint32_t /*instance*/, uint32_t /*symbol*/) { return 1; }

// The tolerance lives in the descriptor, so it is shared by all instances and the instance
// argument is ignored. It is read with LoadShared because a setter may store it at the same time.
// An unknown symbol gives -1.0.
PLIM_API double PlimGetRelativeError(uint32_t /*instance*/, uint32_t symbol) {
  library_lock::SharedUse use;
  const PlimSimVariableDescriptor* d = Symbol(symbol);
  return d != nullptr ? LoadShared(&d->relativeError) : -1.0;
}

PLIM_API double PlimGetAbsoluteError(uint32_t /*instance*/, uint32_t symbol) {
  library_lock::SharedUse use;
  const PlimSimVariableDescriptor* d = Symbol(symbol);
  return d != nullptr ? LoadShared(&d->absoluteError) : -1.0;
}

PLIM_API uint32_t PlimGetNumberDerivativeSections(void) {
  library_lock::SharedUse use;
  return PlimSimRuntime::GetInstance()->DerivativeSections();
}
// The section name and index lookups answer null and 0 for any argument.
PLIM_API const char* PlimGetDerivativeSectionName(uint32_t /*section*/) { return nullptr; }
PLIM_API uint32_t PlimGetDerivativeSectionIndex(const char* /*name*/) { return 0; }
PLIM_API uint32_t PlimGetNumberDiscreteSections(void) {
  library_lock::SharedUse use;
  return PlimSimRuntime::GetInstance()->DiscreteSections();
}
PLIM_API const char* PlimGetDiscreteSectionName(uint32_t /*section*/) { return nullptr; }
PLIM_API uint32_t PlimGetDiscreteSectionIndex(const char* /*name*/) { return 0; }

// ---- Tolerances ----

void PlimSimRuntime::PlimSimSetRelativeErrorTol(uint32_t index, uint32_t symbol, double value) {
  library_lock::SharedUse use;
  SetErrorTolerance(index, symbol, value, true);
}

void PlimSimRuntime::PlimSimSetAbsoluteErrorTol(uint32_t index, uint32_t symbol, double value) {
  SetErrorTolerance(index, symbol, value, false);
}

// Needs a live instance that has a solver, otherwise nothing is stored. The new value goes into
// the descriptor first, and is then pushed to the integrator elements that belong to the symbol,
// if it is a state.
void PlimSimRuntime::SetErrorTolerance(uint32_t index, uint32_t symbol, double value, bool relative) {
  InstanceRef inst = Acquire(index);
  if (!inst || inst->solver == nullptr) return;
  PlimSimVariableDescriptor* d = MutableDescriptor(symbol);
  if (d == nullptr) return;
  StoreShared(relative ? &d->relativeError : &d->absoluteError, value);  // stored as given
  // Only integration and algebraic states have integrator elements.
  uint32_t offset = 0;
  // State symbols start at index 2, integration states first and then algebraic ones. Their
  // elements are numbered consecutively, so offset sums the sizes of the states before the target.
  // For example, if symbol 2 has 3 elements and symbol 3 has 2, symbol 4 starts at element 5. A
  // symbol outside this range only has its descriptor changed.
  for (uint32_t s = 2; s < 2 + integrationStates_ + algebraicStates_; ++s) {
    const PlimSimVariableDescriptor* state = Descriptor(s);
    if (state == nullptr) return;
    const uint32_t count = GetFlattenedArraySize(state->extents);
    if (s == symbol) {
      // The tolerance is the library's, and the run uses the instance created last,
      // whatever index named it here: every instance's integrator takes the symbol table
      // again at its next communication interval.
      {
        // Every instance is flagged under the slot lock so that none is missed while instances are
        // being added or removed.
        std::lock_guard<std::mutex> lock(slotsLock_);
        for (auto& slot : instances_)
          if (PlimSystemInstance* other = slot.load()) other->tolerancesChanged.store(true);
      }
      // At once for the named instance and for the run this thread is in (a call from its
      // callback), unless a run of another thread may replace an integrator at any time.
      const uint32_t own = executionManager_.RunInstanceOnThisThread();
      // When the run on this thread is the named instance, ownInst stays null so the same
      // integrator is not set twice.
      PlimSystemInstance* ownInst = own != index ? Instance(own) : nullptr;
      // When a run of another thread is in progress, this is skipped and the tolerancesChanged
      // flags alone carry the change.
      executionManager_.IfNoRunElsewhere([&] {
        for (PlimSystemInstance* target : {inst.get(), ownInst}) {
          Integrator* integrator =
              target != nullptr && target->solver != nullptr ? target->solver->integrator : nullptr;
          if (integrator == nullptr) continue;
          // Sets elements offset to offset+count-1, one call per element.
          for (uint32_t e = offset; e < offset + count; ++e) {
            if (relative)
              integrator->SetMaxRelativeError(e, value);
            else
              integrator->SetMaxAbsoluteError(e, value);
          }
        }
      });
      // Only the first matching state is handled.
      return;
    }
    offset += count;
  }
}

PLIM_API void PlimSetRelativeError(uint32_t instance, uint32_t symbol, double value) {
  GuardedExport([=] { PlimSimRuntime::GetInstance()->PlimSimSetRelativeErrorTol(instance, symbol, value); });
}

PLIM_API void PlimSetAbsoluteError(uint32_t instance, uint32_t symbol, double value) {
  GuardedExport([=] { PlimSimRuntime::GetInstance()->PlimSimSetAbsoluteErrorTol(instance, symbol, value); });
}

// ---- Synchronisation times ----

void PlimSimRuntime::SetSyncPoints(uint32_t index, bool enable, int32_t count, const double* times) {
  // Needs a live instance that has a solver. Enabling with null times or a count of zero or less
  // does nothing, while disabling clears the list whatever the count.
  InstanceRef inst = Acquire(index);
  if (!inst || inst->solver == nullptr) return;
  if (enable && (times == nullptr || count <= 0)) return;
  // The list lock is held until every solver has its copy, and the slot lock is taken inside it,
  // so the two are always taken in that order here.
  std::lock_guard<std::mutex> lock(syncPointsLock_);
  // New times are merged into the library-wide list rather than replacing it.
  if (enable)
    OdeSolver::MergeSyncPoints(syncPoints_, count, times);
  else
    syncPoints_.clear();
  // The run uses the instance created last, whatever index named the times here.
  std::lock_guard<std::mutex> slots(slotsLock_);
  // Released instances and those without a solver are skipped.
  for (auto& slot : instances_) {
    PlimSystemInstance* each = slot.load();
    if (each != nullptr && !each->released.load() && each->solver != nullptr)
      each->solver->SetSyncPoints(syncPoints_);
  }
}

PLIM_API void PlimSetDataBlock(uint32_t instance, uint32_t enable, uint32_t /*unused1*/,
                               uint32_t /*unused2*/, int32_t count, double** times) {
  GuardedExport([=] {
    // Only the first array behind times is used, and any nonzero enable means on.
    PlimSimRuntime::GetInstance()->SetSyncPoints(instance, enable != 0, count,
                                                 times != nullptr ? *times : nullptr);
  });
}
