#include "runtime/PlimSimRuntime.h"

#include <cmath>

#include "engine/OdeSolver.h"
#include "runtime/ExportGuard.h"
#include "runtime/LibraryLock.h"

namespace {
// Constructed at load, before any export can run; destroyed at unload.
PlimSimRuntime theRuntimeInstance;

// The instance the calling thread is building (PlimSimCreateSystemInstance), not yet
// published.
thread_local PlimSystemInstance* t_building = nullptr;

double RegisteredTolerance(double value) {
  // Not greater than 0, or not a number: the default.
  return value > 0.0 ? value : PlimSimRuntime::kDefaultTolerance;
}
}  // namespace

PlimSimRuntime::PlimSimRuntime() { executionManager_.runtime = this; }

PlimSimRuntime::~PlimSimRuntime() {
  // Unload: every run must be over and every worker gone before the instances they use
  // are released.
  executionManager_.EndRuns(0, true);
  // Release what is left without calling into the model.
  for (auto& slot : instances_) delete slot.exchange(nullptr);
  for (PlimSystemInstance* inst : forgotten_) delete inst;
}

PlimSimRuntime* PlimSimRuntime::GetInstance() { return &theRuntimeInstance; }

void PlimSimRuntime::PlimSimInitialize() {
  // Instances still in the slots are forgotten, not destroyed: the model is not told.
  // Out of every host's reach, one that no call holds is freed at once, as at unload;
  // kept until then, a host that registers again and again would grow without bound.
  std::vector<PlimSystemInstance*> unreachable;
  unreachable.reserve(kMaxInstances);
  {
    // The library's synchronisation times go with the registration, as its tolerances.
    std::lock_guard<std::mutex> times(syncPointsLock_);
    syncPoints_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(slotsLock_);
    for (auto& slot : instances_) {
      PlimSystemInstance* inst = slot.exchange(nullptr);
      if (inst == nullptr) continue;
      if (inst->pins == 0)
        unreachable.push_back(inst);
      else
        forgotten_.push_back(inst);
    }
  }
  for (PlimSystemInstance* inst : unreachable) delete inst;
}

void PlimSimRuntime::PlimSimDeinitialize() {
  for (uint32_t i = 1; i <= kMaxInstances; ++i) PlimSimDestroySystemInstance(i);
}

void PlimSimRuntime::SetSystemInfo(uint32_t symbolCount, uint32_t integrationStates,
                                   uint32_t algebraicStates, uint32_t delayStates,
                                   uint32_t otherVariables, uint32_t derivativeSections,
                                   uint32_t discreteSections, InitializeFunction initialize,
                                   SimulationFunction simulation, DerivativeFunction derivative,
                                   uint32_t userDataSize) {
  // A host may still hold names and extents it was given (PlimGetSymbolInfo,
  // PlimGetSymbolName): registering the same model again keeps the table's storage, and
  // the descriptor setters write only what changes.
  const bool sameSize = symbols_.size() == static_cast<size_t>(symbolCount) + 1;
  if (!sameSize) {
    // Until the new table exists the runtime describes no symbol, so a failed allocation
    // leaves a consistent, empty model behind.
    symbolCount_ = 0;
    symbols_.clear();
    symbols_.shrink_to_fit();
  }
  integrationStates_ = integrationStates;
  algebraicStates_ = algebraicStates;
  delayStates_ = delayStates;
  otherVariables_ = otherVariables;
  derivativeSections_ = derivativeSections;
  discreteSections_ = discreteSections;
  initialize_ = initialize;
  simulation_ = simulation;
  derivative_ = derivative;
  userDataSize_ = userDataSize;
  if (!sameSize) symbols_.resize(static_cast<size_t>(symbolCount) + 1);
  symbolCount_ = symbolCount;
}

void PlimSimRuntime::SetVariableDescriptor(uint32_t index, const char* name, PlimDataType datatype,
                                           PlimSymbolType symbolType, const uint32_t extents[6],
                                           double relativeError, double absoluteError) {
  PlimSimVariableDescriptor* d = MutableDescriptor(index);
  if (d == nullptr) return;
  const char* text = name != nullptr ? name : "";
  if (d->name != text) d->name = text;
  d->datatype = datatype;
  d->symbolType = symbolType;
  for (int k = 0; k < 6; ++k) {
    if (d->extents[k] != extents[k]) d->extents[k] = extents[k];
  }
  d->relativeError = RegisteredTolerance(relativeError);
  d->absoluteError = RegisteredTolerance(absoluteError);
}

void PlimSimRuntime::SetVariableExtendedInfo(uint32_t index, const uint8_t flags[11],
                                             uint32_t firstExtraWord, uint32_t secondExtraWord) {
  PlimSimVariableDescriptor* d = MutableDescriptor(index);
  if (d == nullptr) return;
  for (int k = 0; k < 11; ++k) d->flags[k] = flags[k];
  d->firstExtraWord = firstExtraWord;
  d->secondExtraWord = secondExtraWord;
  d->derivativeIndex = index + StateSymbols();
  d->initialConditionIndex = index + 2 * StateSymbols();
}

PlimSystemInstance* PlimSimRuntime::InstanceForModel(uint32_t index) const {
  if (t_building != nullptr && t_building->index == index) return t_building;
  return Instance(index);
}

void PlimSimRuntime::SetVariablePointer(uint32_t instanceIndex, uint32_t index, void* storage) {
  PlimSystemInstance* inst = InstanceForModel(instanceIndex);
  if (inst == nullptr || index > symbolCount_ || index >= inst->pointerTable.size()) return;
  inst->pointerTable[index] = storage;
}

uint32_t PlimSimRuntime::PlimSimCreateSystemInstance() {
  // Without a registered model there is nothing to bind an instance to.
  if (symbols_.empty() || initialize_ == nullptr) return 0;
  auto* inst = new PlimSystemInstance();
  uint32_t index = 0;
  {
    // A released instance keeps its slot until it is freed.
    std::lock_guard<std::mutex> lock(slotsLock_);
    for (uint32_t i = 1; i <= kMaxInstances && index == 0; ++i) {
      if (instances_[i].load() == nullptr) index = i;
    }
    if (index == 0) {
      delete inst;
      return 0;
    }
    inst->index = index;
    inst->released = true;  // reserved: nobody reaches it before it is built
    instances_[index].store(inst);
  }
  try {
    inst->pointerTable.assign(static_cast<size_t>(symbolCount_) + 1, nullptr);
    const uint32_t d = StateSymbols();
    const uint32_t n = integrationStates_;
    const uint32_t a = algebraicStates_;
    inst->indVarEntry = 1;
    if (d != 0) {
      inst->odeStateEntry = 2;
      inst->odeDerivEntry = 2 + d;
      inst->odeICEntry = 2 + 2 * d;
    }
    if (a != 0) {
      inst->daeStateEntry = 2 + n;
      inst->daeResidualEntry = 2 + d + n;
      inst->daeICEntry = 2 + 2 * d + n;
    }
    if (delayStates_ != 0) {
      inst->delayStateEntry = 2 + n + a;
      inst->delayPendingEntry = 2 + d + n + a;
      inst->delayICEntry = 2 + 2 * d + n + a;
    }
    if (otherVariables_ != 0) inst->otherEntry = 2 + 3 * d;
    inst->controlEntry = ControlBlockStart();
    inst->odeElements = GetFlattenedStateArraySize(2, n);
    inst->daeElements = GetFlattenedStateArraySize(2 + n, a);
    inst->delayElements = GetFlattenedStateArraySize(2 + n + a, delayStates_);
    inst->userData.assign(userDataSize_, 0);
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(slotsLock_);
      instances_[index].store(nullptr);
    }
    delete inst;
    throw;
  }
  // Published only once built: other threads never see the model binding it or its
  // solver missing. The model's initialisation reaches it through t_building.
  try {
    t_building = inst;
    initialize_(index);
    t_building = nullptr;
    inst->solver = new OdeSolver();
  } catch (...) {
    t_building = nullptr;
    {
      std::lock_guard<std::mutex> lock(slotsLock_);
      instances_[index].store(nullptr);
    }
    delete inst;
    throw;
  }
  {
    // With the library's synchronisation times, before any change of them can miss it.
    std::lock_guard<std::mutex> times(syncPointsLock_);
    inst->solver->SetSyncPoints(syncPoints_);
    std::lock_guard<std::mutex> lock(slotsLock_);
    inst->released = false;
  }
  // The execution manager always runs the instance created last.
  executionManager_.SetCurrentInstance(index);
  return index;
}

InstanceRef PlimSimRuntime::Acquire(uint32_t index) {
  if (index < 1 || index > kMaxInstances) return InstanceRef();
  std::lock_guard<std::mutex> lock(slotsLock_);
  PlimSystemInstance* inst = instances_[index].load();
  if (inst == nullptr || inst->released.load()) return InstanceRef();
  ++inst->pins;
  return InstanceRef(this, inst);
}

uint32_t PlimSimRuntime::ModelCallInstance(uint32_t index) const {
  if (t_building != nullptr) return index;
  const uint32_t own = executionManager_.RunInstanceOnThisThread();
  return own != 0 ? own : index;
}

ModelInstanceRef::ModelInstanceRef(PlimSimRuntime* runtime, uint32_t index)
    : index_(runtime->ModelCallInstance(index)) {
  if (index_ != 0 && index_ == runtime->ExecutionManager().RunInstanceOnThisThread()) {
    instance_ = runtime->Instance(index_);
  } else {
    pin_ = runtime->Acquire(index_);
    instance_ = pin_.get();
  }
}

void InstanceRef::reset() {
  if (instance_ == nullptr) return;
  PlimSystemInstance* inst = instance_;
  instance_ = nullptr;
  runtime_->Unpin(inst);
}

void PlimSimRuntime::Unpin(PlimSystemInstance* inst) {
  {
    std::lock_guard<std::mutex> lock(slotsLock_);
    if (--inst->pins != 0 || !inst->released.load()) return;
  }
  Dispose(inst);  // the last user of a released instance
}

void PlimSimRuntime::PlimSimDestroySystemInstance(uint32_t index) {
  if (index < 1 || index > kMaxInstances) return;
  PlimSystemInstance* inst = nullptr;
  {
    std::lock_guard<std::mutex> lock(slotsLock_);
    inst = instances_[index].load();
    if (inst == nullptr || inst->released.load()) return;
    inst->released.store(true);
    if (inst->pins != 0) return;  // the last user frees it
  }
  Dispose(inst);
}

void PlimSimRuntime::Dispose(PlimSystemInstance* inst) {
  // A pin never outlives a call, so this runs outside any unwinding but may be reached
  // from a destructor: nothing may escape.
  try {
    if (derivative_ != nullptr) derivative_(inst->index, 1);
  } catch (...) {
  }
  try {
    if (inst->solver != nullptr) inst->solver->Finalize();
  } catch (...) {
  }
  {
    std::lock_guard<std::mutex> lock(slotsLock_);
    PlimSystemInstance* expected = inst;
    if (!instances_[inst->index].compare_exchange_strong(expected, nullptr)) {
      for (auto it = forgotten_.begin(); it != forgotten_.end(); ++it) {
        if (*it == inst) {
          forgotten_.erase(it);
          break;
        }
      }
    }
  }
  delete inst;
}

uint32_t PlimSimRuntime::GetFlattenedArraySize(const uint32_t extents[6]) {
  uint32_t count = 1;
  for (int k = 0; k < 6 && extents[k] != 0; ++k) count *= extents[k];
  return count;
}

uint32_t PlimSimRuntime::GetFlattenedStateArraySize(uint32_t firstIndex, uint32_t count) const {
  uint32_t total = 0;
  for (uint32_t i = firstIndex; i < firstIndex + count; ++i) {
    if (const PlimSimVariableDescriptor* d = Descriptor(i)) total += GetFlattenedArraySize(d->extents);
  }
  return total;
}

bool PlimSimRuntime::IsScalarVariable(const PlimSimVariableDescriptor& descriptor) {
  return descriptor.extents[0] == 0 && descriptor.extents[1] <= 1;
}

// ---- Model-facing registration ----

extern "C" void PlimSimSetSystemInfo(uint32_t symbolCount, uint32_t integrationStates,
                                     uint32_t algebraicStates, uint32_t delayStates,
                                     uint32_t otherVariables, uint32_t derivativeSections,
                                     uint32_t discreteSections, InitializeFunction initialize,
                                     SimulationFunction simulation, DerivativeFunction derivative,
                                     uint32_t userDataSize) {
  PlimSimRuntime::GetInstance()->SetSystemInfo(symbolCount, integrationStates, algebraicStates,
                                               delayStates, otherVariables, derivativeSections,
                                               discreteSections, initialize, simulation,
                                               derivative, userDataSize);
}

extern "C" void PlimSimSetVariableDescriptor(uint32_t index, const char* name, PlimDataType datatype,
                                             PlimSymbolType symbolType, uint32_t e1, uint32_t e2,
                                             uint32_t e3, uint32_t e4, uint32_t e5, uint32_t e6,
                                             double relativeError, double absoluteError) {
  const uint32_t extents[6] = {e1, e2, e3, e4, e5, e6};
  PlimSimRuntime::GetInstance()->SetVariableDescriptor(index, name, datatype, symbolType, extents,
                                                       relativeError, absoluteError);
}

extern "C" void PlimSimSetVariableExtendedInfo(uint32_t index, uint8_t f1, uint8_t f2, uint8_t f3,
                                               uint8_t f4, uint8_t f5, uint8_t f6, uint8_t f7,
                                               uint8_t f8, uint8_t f9, uint8_t f10, uint8_t f11,
                                               uint32_t firstExtraWord, uint32_t secondExtraWord) {
  const uint8_t flags[11] = {f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11};
  PlimSimRuntime::GetInstance()->SetVariableExtendedInfo(index, flags, firstExtraWord,
                                                         secondExtraWord);
}

extern "C" void PlimSimSetVariablePointer(uint32_t instanceIndex, uint32_t index, void* storage) {
  PlimSimRuntime::GetInstance()->SetVariablePointer(instanceIndex, index, storage);
}

extern "C" void* PlimSimGetUserDataBlock(uint32_t instanceIndex) {
  PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
  PlimSystemInstance* inst = rt->InstanceForModel(rt->ModelCallInstance(instanceIndex));
  return inst != nullptr && !inst->userData.empty() ? inst->userData.data() : nullptr;
}

// ---- Library set-up and instances (host interface) ----

PLIM_API uint32_t PlimGetVersion(void) { return PLIM_INTERFACE_VERSION; }

// What a run or a delivery uses is never released under it. From another thread, a run
// that uses it is ended first (the call waits for it); from inside a run on the calling
// thread, that run is ended when it uses what goes, and an instance still in use is
// freed by its last user. A new registration waits until the calling thread's run ends
// (or its outermost host call), and replaces the symbol table only under exclusive use.
PLIM_API void PlimInitialize(void) {
  GuardedExport([] {
    PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
    PlimSimExecutionManager& em = rt->ExecutionManager();
    if (em.InRunOnThisThread()) {
      em.AfterOwnRun([] { PlimInitialize(); });
      return;
    }
    // From a callback of another host call, which reads the table: after that call.
    if (library_lock::NestedCall()) {
      library_lock::AfterOutermostCall([] { PlimInitialize(); });
      return;
    }
    library_lock::Exclusive([&em] { em.EndRuns(0, true); },
                            [rt] {
                              rt->PlimSimInitialize();
                              PlimSimMain();
                            });
  });
}

// From a thread outside any run and callback, the release is exclusive, as a
// re-registration is: from the moment it begins no run is accepted and no other host call
// begins, so a start that another thread makes meanwhile has either ended (and its worker
// is joined) before it returns, or is made once it has returned, on a library without
// instances, where it runs nothing.
PLIM_API void PlimFinalize(void) {
  GuardedExport([] {
    PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
    PlimSimExecutionManager& em = rt->ExecutionManager();
    if (em.InRunOnThisThread()) {
      em.EndOwnRun();
      rt->PlimSimDeinitialize();
      return;
    }
    // Also waits for every worker: the library may be unloaded next.
    const auto release = [rt, &em] {
      em.EndRuns(0, true);
      rt->PlimSimDeinitialize();
    };
    // From a callback of another host call on this thread, which holds a use itself; or
    // on a worker left with a call after its run that another writer waits for.
    if (library_lock::NestedCall() || !library_lock::Exclusive([&em] { em.EndRuns(0, true); }, release))
      release();
  });
}

PLIM_API uint32_t PlimCreate(void) {
  return GuardedExport(0u, [] { return PlimSimRuntime::GetInstance()->PlimSimCreateSystemInstance(); });
}

PLIM_API void PlimDestroy(uint32_t instance) {
  GuardedExport([instance] {
    PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
    // Looked up under the slots' lock: another thread's release may free it meanwhile.
    if (!rt->Acquire(instance)) return;
    PlimSimExecutionManager& em = rt->ExecutionManager();
    if (!em.InRunOnThisThread())
      em.EndRuns(instance, false);
    else if (em.RunInstanceOnThisThread() == instance)
      em.EndOwnRun();
    rt->PlimSimDestroySystemInstance(instance);
  });
}
