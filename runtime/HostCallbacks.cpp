// Host callbacks: registration exports and the runtime's delivery to each list.
#include <cstring>

#include "engine/OdeSolver.h"
#include "engine/Thread.h"
#include "engine/odepack/PlimOdepack.h"
#include "runtime/ExportGuard.h"
#include "runtime/PlimSimRuntime.h"
#include "runtime/ValueAccess.h"

using Kind = CallbackLists::Kind;

namespace {
// Stores any callback type as a plain function pointer. The list kind records which type it was,
// and Restore must be given that same type, since a call through another type is undefined.
template <class F>
void (*Erase(F function))() {
  return reinterpret_cast<void (*)()>(function);
}
template <class F>
F Restore(void (*function)()) {
  return reinterpret_cast<F>(function);
}

// Host callbacks the calling thread is inside, nested.
thread_local int t_hostCallbacks = 0;

// Calls `call` for the registrations of one list. The delivery pins the instance, so a
// callback that destroys it (or finalises the library) leaves the lists in place until
// the delivery ends; once the instance is released, or the run delivering is ended, no
// further registration is called. A callback reached from inside a DLSODES call (the
// model's text from its derivative section) runs without the process-wide DLSODES lock:
// the host's code may wait for anything, also for another library's run on DLSODES.
template <class Call>
void Deliver(PlimSimRuntime* rt, uint32_t index, Kind kind, Call&& call) {
  // Pins the instance for the whole walk; an unknown or released index delivers nothing.
  InstanceRef inst = rt->Acquire(index);
  if (!inst) return;
  PlimSystemInstance* p = inst.get();
  // ForEach checks the stop lambda before each call, so a release or cancellation seen mid-walk
  // skips every remaining registration.
  p->callbacks.ForEach(
      kind,
      [&call](const CallbackLists::Record& r) {
        // Built for each call, so its scope covers only the host's function, not the walk between
        // calls.
        const PlimOdepackOutside outside;
        // Counts nesting on this thread for InHostCallback; the destructor also runs when the
        // callback throws.
        struct InHost {
          InHost() { ++t_hostCallbacks; }
          ~InHost() { --t_hostCallbacks; }
        } inHost;
        call(r);
      },
      [p] { return p->released.load(std::memory_order_acquire) || Thread::CancelRequested(); });
}
}  // namespace

// True on a thread inside at least one host callback, also when callbacks are nested.
bool PlimSimRuntime::InHostCallback() { return t_hostCallbacks > 0; }

void PlimSimRuntime::AddCallback(uint32_t index, Kind kind, void (*function)(), uint32_t user,
                                 uint32_t key, const PlimSymbolValue& reference) {
  InstanceRef inst = Acquire(index);
  // A null function is dropped without a registration, as is one for an unknown index.
  if (!inst || function == nullptr) return;
  inst->callbacks.Add(kind, function, user, key, reference);
}

void PlimSimRuntime::RemoveCallback(uint32_t index, Kind kind, uint32_t user, uint32_t key) {
  // Removes at most one matching record; for the unkeyed kinds Remove ignores the key.
  if (InstanceRef inst = Acquire(index)) inst->callbacks.Remove(kind, user, key);
}

void PlimSimRuntime::PlimSimRemoveAllCallbacks(uint32_t index) {
  // Unlinks every list of the instance; a delivery in progress skips the removed records.
  if (InstanceRef inst = Acquire(index)) inst->callbacks.Clear();
}

void PlimSimRuntime::PlimSimWriteMessage(uint32_t index, const char* text) {
  // Every status registration gets the same text, in registration order.
  Deliver(this, index, CallbackLists::Status, [&](const CallbackLists::Record& r) {
    Restore<PlimStatusCallback>(r.function)(index, r.user, text);
  });
}

void PlimSimRuntime::PlimSimReportError(uint32_t index, uint32_t code, const char* text) {
  Deliver(this, index, CallbackLists::Error, [&](const CallbackLists::Record& r) {
    Restore<PlimErrorCallback>(r.function)(index, r.user, code, text);
  });
}

void PlimSimRuntime::PlimSimInvokeTick(uint32_t index, PlimTickType type) {
  Deliver(this, index, CallbackLists::Tick, [&](const CallbackLists::Record& r) {
    Restore<PlimTickCallbackFunction>(r.function)(index, r.user, type);
  });
}

// Called at each output point after the output tick. The reference is never refreshed, so a symbol
// that stays changed fires its watch at every later output point.
void PlimSimRuntime::PlimSimInvokeSymbolWatch(uint32_t index) {
  Deliver(this, index, CallbackLists::SymbolWatch, [&](const CallbackLists::Record& r) {
    PlimSymbolValue current{};
    PlimDataType datatype = PlimDataTypeInvalid;
    uint32_t extents[6];
    // A symbol that can't be read now is skipped for this delivery, and its registration stays.
    if (!ReadSymbolValue(index, r.key, &datatype, &current, extents)) return;
    // Fires while the value differs from the one captured at registration.
    if (std::memcmp(&current, &r.reference, sizeof current) != 0)
      Restore<PlimSymbolWatchCallback>(r.function)(index, r.user, r.key);
  });
}

void PlimSimRuntime::PlimSimInvokeDiscreteEventOccurred(uint32_t index, uint32_t key) {
  // The walk visits every discrete-event registration and calls only those whose key matches; a
  // registration for another key is passed over.
  Deliver(this, index, CallbackLists::DiscreteEvent, [&](const CallbackLists::Record& r) {
    if (r.key == key) Restore<PlimDiscreteEventCallbackFunction>(r.function)(index, r.user, key);
  });
}

void PlimSimRuntime::PlimSimSetExecutionState(uint32_t index, PlimExecutionState state) {
  InstanceRef inst = Acquire(index);
  if (!inst) return;
  // The exchange stores the new state before any callback runs, and the callbacks get the state it
  // replaced, also when both are equal.
  const PlimExecutionState old = inst->executionState.exchange(state);
  Deliver(this, index, CallbackLists::ExecutionState, [&](const CallbackLists::Record& r) {
    Restore<PlimExecutionStateChangeCallbackFunction>(r.function)(index, r.user, old, state);
  });
}

// ---- Model-facing ----

extern "C" void PlimSimDiscreteEventOccurred(uint32_t instanceIndex, uint32_t key) {
  PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
  // The model's index goes through ModelCallInstance before delivery, as in the event scheduling
  // calls below.
  rt->PlimSimInvokeDiscreteEventOccurred(rt->ModelCallInstance(instanceIndex), key);
}

// ---- Exports ----

namespace {
// GuardedExport keeps any exception from Add, allocation failure included, away from the host; the
// key defaults to 0 for the kinds that don't match on it.
void AddExport(uint32_t instance, Kind kind, void (*function)(), uint32_t user, uint32_t key = 0) {
  GuardedExport([&] { PlimSimRuntime::GetInstance()->AddCallback(instance, kind, function, user, key); });
}
void RemoveExport(uint32_t instance, Kind kind, uint32_t user, uint32_t key = 0) {
  GuardedExport([&] { PlimSimRuntime::GetInstance()->RemoveCallback(instance, kind, user, key); });
}
}  // namespace

PLIM_API void PlimAddStatusCallback(uint32_t instance, uint32_t user, PlimStatusCallback callback) {
  library_lock::SharedUse use;
  AddExport(instance, CallbackLists::Status, Erase(callback), user);
}
// The function argument is unused: removal matches on user alone, so the first status registration
// with that user goes, whatever its function.
PLIM_API void PlimRemoveStatusCallback(uint32_t instance, uint32_t user, PlimStatusCallback) {
  library_lock::SharedUse use;
  RemoveExport(instance, CallbackLists::Status, user);
}
PLIM_API void PlimAddErrorCallback(uint32_t instance, uint32_t user, PlimErrorCallback callback) {
  library_lock::SharedUse use;
  AddExport(instance, CallbackLists::Error, Erase(callback), user);
}
PLIM_API void PlimRemoveErrorCallback(uint32_t instance, uint32_t user, PlimErrorCallback) {
  library_lock::SharedUse use;
  RemoveExport(instance, CallbackLists::Error, user);
}
PLIM_API void PlimAddTickCallbackFunction(uint32_t instance, uint32_t user,
                                          PlimTickCallbackFunction callback) {
  library_lock::SharedUse use;
  AddExport(instance, CallbackLists::Tick, Erase(callback), user);
}
PLIM_API void PlimRemoveTickCallbackFunction(uint32_t instance, uint32_t user, PlimTickCallbackFunction) {
  library_lock::SharedUse use;
  RemoveExport(instance, CallbackLists::Tick, user);
}
// The key is stored and later compared with each discrete event the model reports.
PLIM_API void PlimAddDiscreteEventCallbackFunction(uint32_t instance, uint32_t user, uint32_t key,
                                                   PlimDiscreteEventCallbackFunction callback) {
  library_lock::SharedUse use;
  AddExport(instance, CallbackLists::DiscreteEvent, Erase(callback), user, key);
}
// Removal needs both user and key to match.
PLIM_API void PlimRemoveDiscreteEventCallbackFunction(uint32_t instance, uint32_t user, uint32_t key,
                                                      PlimDiscreteEventCallbackFunction) {
  library_lock::SharedUse use;
  RemoveExport(instance, CallbackLists::DiscreteEvent, user, key);
}
PLIM_API void PlimAddExecutionStateChangeCallbackFunction(
    uint32_t instance, uint32_t user, PlimExecutionStateChangeCallbackFunction callback) {
  library_lock::SharedUse use;
  AddExport(instance, CallbackLists::ExecutionState, Erase(callback), user);
}
PLIM_API void PlimRemoveExecutionStateChangeCallbackFunction(uint32_t instance, uint32_t user,
                                                             PlimExecutionStateChangeCallbackFunction) {
  library_lock::SharedUse use;
  RemoveExport(instance, CallbackLists::ExecutionState, user);
}

PLIM_API void PlimAddSymbolWatchCallback(uint32_t instance, uint32_t user, uint32_t symbol,
                                         PlimSymbolWatchCallback callback) {
  // Registers nothing when the callback is null, the symbol has no descriptor or its value can't
  // be read for this instance.
  GuardedExport([&] {
    PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
    if (callback == nullptr || rt->Descriptor(symbol) == nullptr) return;
    PlimSymbolValue reference{};
    PlimDataType datatype = PlimDataTypeInvalid;
    uint32_t extents[6];
    // The value read now becomes the record's reference, compared at each later delivery.
    if (!ReadSymbolValue(instance, symbol, &datatype, &reference, extents)) return;
    rt->AddCallback(instance, CallbackLists::SymbolWatch, Erase(callback), user, symbol, reference);
  });
}

PLIM_API void PlimRemoveSymbolWatchCallback(uint32_t instance, uint32_t user, uint32_t symbol,
                                            PlimSymbolWatchCallback) {
  library_lock::SharedUse use;
  // The symbol index serves as the key, so a user watching several symbols removes one watch at a
  // time.
  RemoveExport(instance, CallbackLists::SymbolWatch, user, symbol);
}

// ---- Solver events scheduled by the model ----

bool PlimSimRuntime::PlimSimAddEvent(uint32_t index, uint32_t eventId, uint32_t eventNumber,
                                     uint32_t scheduleType, double value, bool* flag) {
  InstanceRef inst = Acquire(index);
  // Without an instance or a solver the event is refused with false.
  if (!inst || inst->solver == nullptr) return false;
  // Maps scheduleType 0 to 3 in order, so 2 schedules a rising state event; the check below
  // refuses anything larger before the table is indexed.
  static const OdeEventType kEventType[4] = {OdeTimeEvent, OdeStateEvent, OdeStateEventRising,
                                             OdeStateEventFalling};
  if (scheduleType > 3) return false;
  return inst->solver->AddEvent(eventId, kEventType[scheduleType], value, index, eventNumber, flag);
}

void PlimSimRuntime::PlimSimAddIntervalEvent(uint32_t index, uint32_t eventId, uint32_t eventNumber,
                                             double* interval) {
  InstanceRef inst = Acquire(index);
  if (!inst || inst->solver == nullptr) return;
  // No result: a missing instance or solver drops the interval event silently.
  inst->solver->AddIntervalEvent(eventId, index, eventNumber, interval);
}

// Entry points for the model's code, with C linkage; each resolves the index through
// ModelCallInstance first.
extern "C" bool PlimSimScheduleEvent(uint32_t instanceIndex, uint32_t eventId, uint32_t eventNumber,
                                     uint32_t scheduleType, double value, bool* flag) {
  PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
  return rt->PlimSimAddEvent(rt->ModelCallInstance(instanceIndex), eventId, eventNumber, scheduleType, value,
                             flag);
}

extern "C" void PlimSimSetIntervalEvent(uint32_t instanceIndex, uint32_t eventId, uint32_t eventNumber,
                                        double* interval) {
  PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
  rt->PlimSimAddIntervalEvent(rt->ModelCallInstance(instanceIndex), eventId, eventNumber, interval);
}
