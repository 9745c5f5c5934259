#include "runtime/PlimSimRuntime.h"

#include <cmath>

#include "engine/OdeSolver.h"
#include "runtime/ExportGuard.h"

namespace {
// Constructed at load, before any export can run; destroyed at unload.
PlimSimRuntime theRuntimeInstance;

double RegisteredTolerance(double value) {
  // Not greater than 0, or not a number: the default.
  return value > 0.0 ? value : PlimSimRuntime::kDefaultTolerance;
}
}  // namespace

PlimSimRuntime::PlimSimRuntime() { executionManager_.runtime = this; }

PlimSimRuntime::~PlimSimRuntime() {
  // Unload: a worker must be gone before the instances it uses are released.
  executionManager_.EndWorker();
  // Release what is left without calling into the model.
  for (uint32_t i = 0; i <= kMaxInstances; ++i) ReleaseInstance(i);
  for (PlimSystemInstance* inst : forgotten_) delete inst;
}

PlimSimRuntime* PlimSimRuntime::GetInstance() { return &theRuntimeInstance; }

void PlimSimRuntime::PlimSimInitialize() {
  // Instances still in the slots are forgotten, not destroyed.
  for (auto& slot : instances_) {
    if (slot != nullptr) forgotten_.push_back(slot);
    slot = nullptr;
  }
}

void PlimSimRuntime::PlimSimDeinitialize() {
  for (uint32_t i = 0; i <= kMaxInstances; ++i) {
    if (instances_[i] != nullptr) PlimSimDestroySystemInstance(i);
  }
}

void PlimSimRuntime::SetSystemInfo(uint32_t symbolCount, uint32_t integrationStates,
                                   uint32_t algebraicStates, uint32_t delayStates,
                                   uint32_t otherVariables, uint32_t derivativeSections,
                                   uint32_t discreteSections, InitializeFunction initialize,
                                   SimulationFunction simulation, DerivativeFunction derivative,
                                   uint32_t userDataSize) {
  // Until the new table exists the runtime describes no symbol, so a failed allocation
  // leaves a consistent, empty model behind.
  symbolCount_ = 0;
  symbols_.clear();
  symbols_.shrink_to_fit();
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
  symbols_.resize(static_cast<size_t>(symbolCount) + 1);
  symbolCount_ = symbolCount;
}

void PlimSimRuntime::SetVariableDescriptor(uint32_t index, const char* name, PlimDataType datatype,
                                           PlimSymbolType symbolType, const uint32_t extents[6],
                                           double relativeError, double absoluteError) {
  PlimSimVariableDescriptor* d = MutableDescriptor(index);
  if (d == nullptr) return;
  d->name = name != nullptr ? name : "";
  d->datatype = datatype;
  d->symbolType = symbolType;
  for (int k = 0; k < 6; ++k) d->extents[k] = extents[k];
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

void PlimSimRuntime::SetVariablePointer(uint32_t instanceIndex, uint32_t index, void* storage) {
  PlimSystemInstance* inst = Instance(instanceIndex);
  if (inst == nullptr || index > symbolCount_ || index >= inst->pointerTable.size()) return;
  inst->pointerTable[index] = storage;
}

uint32_t PlimSimRuntime::PlimSimCreateSystemInstance() {
  // Without a registered model there is nothing to bind an instance to.
  if (symbols_.empty() || initialize_ == nullptr) return 0;
  uint32_t index = 0;
  for (uint32_t i = 1; i <= kMaxInstances; ++i) {
    if (instances_[i] == nullptr) {
      index = i;
      break;
    }
  }
  if (index == 0) return 0;

  auto* inst = new PlimSystemInstance();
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
    delete inst;
    throw;
  }
  instances_[index] = inst;
  initialize_(index);
  inst->solver = new OdeSolver();
  // The execution manager always runs the instance created last.
  executionManager_.SetCurrentInstance(index);
  return index;
}

void PlimSimRuntime::PlimSimDestroySystemInstance(uint32_t index) {
  PlimSystemInstance* inst = Instance(index);
  if (inst == nullptr) return;
  if (derivative_ != nullptr) derivative_(index, 1);
  if (inst->solver != nullptr) inst->solver->Finalize();
  ReleaseInstance(index);
}

void PlimSimRuntime::ReleaseInstance(uint32_t index) {
  delete instances_[index];
  instances_[index] = nullptr;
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
  PlimSystemInstance* inst = PlimSimRuntime::GetInstance()->Instance(instanceIndex);
  return inst != nullptr && !inst->userData.empty() ? inst->userData.data() : nullptr;
}

// ---- Library set-up and instances (host interface) ----

PLIM_API uint32_t PlimGetVersion(void) { return PLIM_INTERFACE_VERSION; }

// What a run uses is never released under it: a worker running it is ended first, and
// a call made from inside a run, or during a blocking run on another thread, releases
// nothing.
PLIM_API void PlimInitialize(void) {
  GuardedExport([] {
    PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
    if (!rt->ExecutionManager().ReleaseFromRuns(0)) return;
    rt->PlimSimInitialize();
    PlimSimMain();
  });
}

PLIM_API void PlimFinalize(void) {
  GuardedExport([] {
    PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
    if (!rt->ExecutionManager().ReleaseFromRuns(0)) return;
    rt->PlimSimDeinitialize();
  });
}

PLIM_API uint32_t PlimCreate(void) {
  return GuardedExport(0u, [] { return PlimSimRuntime::GetInstance()->PlimSimCreateSystemInstance(); });
}

PLIM_API void PlimDestroy(uint32_t instance) {
  GuardedExport([instance] {
    PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
    if (rt->Instance(instance) == nullptr || !rt->ExecutionManager().ReleaseFromRuns(instance)) return;
    rt->PlimSimDestroySystemInstance(instance);
  });
}
