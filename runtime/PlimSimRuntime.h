#pragma once
// The one runtime object of a model library: the model's registered description, the
// symbol table and the instance slots.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/ModelInterface.h"
#include "runtime/PlimSimExecutionManager.h"
#include "runtime/PlimSystemInstance.h"

struct PlimSimVariableDescriptor {
  std::string name;
  PlimDataType datatype = 0;
  PlimSymbolType symbolType = 0;
  uint32_t extents[6] = {0, 0, 0, 0, 0, 0};
  double relativeError = 0.0;
  double absoluteError = 0.0;
  uint8_t flags[11] = {};
  uint32_t derivativeIndex = 0;
  uint32_t initialConditionIndex = 0;
  uint32_t firstExtraWord = 0;   // delay event key of a delay-state symbol
  uint32_t secondExtraWord = 0;  // string cell length
};

class PlimSimRuntime;

// A pin on a live instance: while it is held the instance, its callback lists and its
// solver stay allocated, also when the host destroys the instance meanwhile.
class InstanceRef {
 public:
  InstanceRef() = default;
  InstanceRef(PlimSimRuntime* runtime, PlimSystemInstance* instance) : runtime_(runtime), instance_(instance) {}
  ~InstanceRef() { reset(); }
  InstanceRef(InstanceRef&& other) noexcept : runtime_(other.runtime_), instance_(other.instance_) {
    other.instance_ = nullptr;
  }
  InstanceRef& operator=(InstanceRef&& other) noexcept {
    if (this != &other) {
      reset();
      runtime_ = other.runtime_;
      instance_ = other.instance_;
      other.instance_ = nullptr;
    }
    return *this;
  }
  InstanceRef(const InstanceRef&) = delete;
  InstanceRef& operator=(const InstanceRef&) = delete;

  void reset();
  PlimSystemInstance* get() const { return instance_; }
  PlimSystemInstance* operator->() const { return instance_; }
  PlimSystemInstance& operator*() const { return *instance_; }
  explicit operator bool() const { return instance_ != nullptr; }

 private:
  PlimSimRuntime* runtime_ = nullptr;
  PlimSystemInstance* instance_ = nullptr;
};

// The instance that model code names (PlimSimRuntime::ModelCallInstance): from a run, the
// run's own, which the run holds already (kept free of the lock); elsewhere the named one,
// pinned, since it may be one another thread is releasing.
class ModelInstanceRef {
 public:
  ModelInstanceRef(PlimSimRuntime* runtime, uint32_t index);
  PlimSystemInstance* get() const { return instance_; }
  PlimSystemInstance* operator->() const { return instance_; }
  PlimSystemInstance& operator*() const { return *instance_; }
  explicit operator bool() const { return instance_ != nullptr; }
  uint32_t index() const { return index_; }

 private:
  InstanceRef pin_;
  PlimSystemInstance* instance_ = nullptr;
  uint32_t index_ = 0;
};

class PlimSimRuntime {
 public:
  static constexpr uint32_t kMaxInstances = 99;
  static constexpr double kDefaultTolerance = 0.0001;

  PlimSimRuntime();
  virtual ~PlimSimRuntime();
  PlimSimRuntime(const PlimSimRuntime&) = delete;
  PlimSimRuntime& operator=(const PlimSimRuntime&) = delete;

  static PlimSimRuntime* GetInstance();

  void PlimSimInitialize();
  void PlimSimDeinitialize();

  // Registration, called by the model's generated code.
  void SetSystemInfo(uint32_t symbolCount, uint32_t integrationStates, uint32_t algebraicStates,
                     uint32_t delayStates, uint32_t otherVariables, uint32_t derivativeSections,
                     uint32_t discreteSections, InitializeFunction initialize,
                     SimulationFunction simulation, DerivativeFunction derivative,
                     uint32_t userDataSize);
  void SetVariableDescriptor(uint32_t index, const char* name, PlimDataType datatype,
                             PlimSymbolType symbolType, const uint32_t extents[6],
                             double relativeError, double absoluteError);
  void SetVariableExtendedInfo(uint32_t index, const uint8_t flags[11], uint32_t firstExtraWord,
                               uint32_t secondExtraWord);
  void SetVariablePointer(uint32_t instanceIndex, uint32_t index, void* storage);

  uint32_t PlimSimCreateSystemInstance();
  // Frees the instance now, or, while something uses it, marks it released and leaves
  // the freeing to the last user (InstanceRef).
  void PlimSimDestroySystemInstance(uint32_t index);
  // Binds the model's state arrays, control variables and tolerances to a new solver and
  // integrator; run by the model's initial section.
  void PlimSimInitializeSystemInstance(uint32_t index);
  // Before every start: clears the stop and continue markers, sets the step stop and
  // deletes the queued events of the instance's solver and of the one the start runs.
  void PlimSimReset(uint32_t index);
  // Clears the instance's stop flag for a new run or a continue. A host's stop made since
  // the calling thread's run was accepted is that run's to keep: the flag stays set.
  void ClearStopFlag(const PlimSystemInstance& inst);

  // One communication interval of a run (PlimSimIntegrate).
  void PlimSimCommunicationInterval(uint32_t index);
  // Hands the solver's, then the integrator's collected message lines to the status callbacks.
  void CheckMessageBuffer(uint32_t index);
  // Drops the lines an earlier run left in those buffers; at the start of every run.
  void ClearMessageBuffer(uint32_t index);
  // The integrator's end-of-run statistics, when the model asks for them.
  void WriteStatistics(uint32_t index);
  // A failure of the instance's solver or integrator ended its run (OdeSolver::RunFailed);
  // forgotten at the start of every run.
  bool RunFailed(uint32_t index) const;
  void ClearRunFailure(uint32_t index);

  // Tolerance setters: the symbol table and, for a state, the instance's integrator.
  void PlimSimSetRelativeErrorTol(uint32_t index, uint32_t symbol, double value);
  void PlimSimSetAbsoluteErrorTol(uint32_t index, uint32_t symbol, double value);

  // Solver events scheduled by the model.
  bool PlimSimAddEvent(uint32_t index, uint32_t eventId, uint32_t eventNumber, uint32_t scheduleType,
                       double value, bool* flag);
  void PlimSimAddIntervalEvent(uint32_t index, uint32_t eventId, uint32_t eventNumber,
                               double* interval);

  // Callback registration and delivery. An index that names no live instance does nothing.
  void AddCallback(uint32_t index, CallbackLists::Kind kind, void (*function)(), uint32_t user,
                   uint32_t key = 0, const PlimSymbolValue& reference = PlimSymbolValue{});
  void RemoveCallback(uint32_t index, CallbackLists::Kind kind, uint32_t user, uint32_t key = 0);
  void PlimSimRemoveAllCallbacks(uint32_t index);
  void PlimSimWriteMessage(uint32_t index, const char* text);
  void PlimSimReportStatus(uint32_t index, const char* text) { PlimSimWriteMessage(index, text); }
  void PlimSimReportError(uint32_t index, uint32_t code, const char* text);
  void PlimSimInvokeTick(uint32_t index, PlimTickType type);
  void PlimSimInvokeSymbolWatch(uint32_t index);
  void PlimSimInvokeDiscreteEventOccurred(uint32_t index, uint32_t key);
  void PlimSimSetExecutionState(uint32_t index, PlimExecutionState state);
  // True while the calling thread is inside a host callback that a delivery called: an
  // exception must not unwind through the host's frames.
  static bool InHostCallback();

  // The live instance with this index, or null (0, above 99, an empty slot, or an
  // instance the host has released). Not pinned: for code that runs under a pin already
  // (a run holds its instance from its acceptance to its end).
  PlimSystemInstance* Instance(uint32_t index) const {
    if (index < 1 || index > kMaxInstances) return nullptr;
    PlimSystemInstance* inst = instances_[index].load(std::memory_order_acquire);
    return inst != nullptr && !inst->released.load(std::memory_order_acquire) ? inst : nullptr;
  }
  // Instance(), or the instance the calling thread is creating: for the model's
  // registration calls from its initialisation.
  PlimSystemInstance* InstanceForModel(uint32_t index) const;
  // The live instance with this index, pinned; empty when there is none.
  InstanceRef Acquire(uint32_t index);
  // The instance an operator or a call from the model's derivative section acts on when
  // the model names `index`: on a thread that runs an instance, that run's own, whatever
  // the model passes (it keeps the index in its data block, which every instance's
  // creation rewrites and a host may overwrite); elsewhere, and for the instance the
  // thread is creating (the model's initialisation binds it), `index`.
  uint32_t ModelCallInstance(uint32_t index) const;
  // The descriptor of a valid symbol (1..N), or null.
  const PlimSimVariableDescriptor* Descriptor(uint32_t symbol) const {
    return symbol >= 1 && symbol <= symbolCount_ && symbol < symbols_.size() ? &symbols_[symbol]
                                                                             : nullptr;
  }
  PlimSimVariableDescriptor* MutableDescriptor(uint32_t symbol) {
    return const_cast<PlimSimVariableDescriptor*>(Descriptor(symbol));
  }

  uint32_t SymbolCount() const { return symbolCount_; }
  uint32_t IntegrationStateSymbols() const { return integrationStates_; }
  uint32_t AlgebraicStateSymbols() const { return algebraicStates_; }
  uint32_t DelayStateSymbols() const { return delayStates_; }
  uint32_t StateSymbols() const { return integrationStates_ + algebraicStates_ + delayStates_; }
  uint32_t OtherVariables() const { return otherVariables_; }
  uint32_t DerivativeSections() const { return derivativeSections_; }
  uint32_t DiscreteSections() const { return discreteSections_; }
  InitializeFunction InitializeEntry() const { return initialize_; }
  SimulationFunction SimulationEntry() const { return simulation_; }
  DerivativeFunction DerivativeEntry() const { return derivative_; }
  uint32_t UserDataSize() const { return userDataSize_; }
  // Symbol index of the first control variable.
  uint32_t ControlBlockStart() const { return 2 + 3 * StateSymbols() + otherVariables_; }

  PlimSimExecutionManager& ExecutionManager() { return executionManager_; }

  static uint32_t GetFlattenedArraySize(const uint32_t extents[6]);
  uint32_t GetFlattenedStateArraySize(uint32_t firstIndex, uint32_t count) const;
  static bool IsScalarVariable(const PlimSimVariableDescriptor& descriptor);

  // Gives every state element of the instance's integrator its symbol's tolerances.
  void ApplyTolerances(PlimSystemInstance& inst);

  // Synchronisation times (PlimSetDataBlock) through a live instance `index`: they are
  // the library's, so every instance's solver takes them, and instances created later.
  void SetSyncPoints(uint32_t index, bool enable, int32_t count, const double* times);

 private:
  friend class InstanceRef;
  void Unpin(PlimSystemInstance* inst);
  // Section 1 of the model, the solver's Finalize, then the record; the slot frees last.
  void Dispose(PlimSystemInstance* inst);
  void SetErrorTolerance(uint32_t index, uint32_t symbol, double value, bool relative);

  uint32_t symbolCount_ = 0;
  uint32_t integrationStates_ = 0;
  uint32_t algebraicStates_ = 0;
  uint32_t delayStates_ = 0;
  uint32_t otherVariables_ = 0;
  uint32_t derivativeSections_ = 0;
  uint32_t discreteSections_ = 0;
  InitializeFunction initialize_ = nullptr;
  SimulationFunction simulation_ = nullptr;
  DerivativeFunction derivative_ = nullptr;
  uint32_t userDataSize_ = 0;
  std::vector<PlimSimVariableDescriptor> symbols_;  // entry 0 is never a symbol
  // Slot changes, pins and releases happen under this lock; lookups read the slots.
  mutable std::mutex slotsLock_;
  std::atomic<PlimSystemInstance*> instances_[kMaxInstances + 1] = {};
  // Instances a new PlimInitialize forgot while a call still held them: out of reach,
  // released at unload.
  std::vector<PlimSystemInstance*> forgotten_;
  // The library's synchronisation times, ascending; taken before slotsLock_.
  std::mutex syncPointsLock_;
  std::vector<double> syncPoints_;
  PlimSimExecutionManager executionManager_;
};
