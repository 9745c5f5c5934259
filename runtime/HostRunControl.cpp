// Host interface: run control.
#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/OdeSolver.h"
#include "runtime/ControlAccess.h"
#include "runtime/ExportGuard.h"
#include "runtime/PlimSimRuntime.h"

using MCB = ModelControlBlock;

namespace {

using Outcome = PlimSimExecutionManager::Outcome;

PlimSimRuntime* Runtime() { return PlimSimRuntime::GetInstance(); }
PlimSimExecutionManager& Manager() { return Runtime()->ExecutionManager(); }

double IndependentVariable(const PlimSystemInstance& inst) {
  const auto* t = static_cast<const double*>(inst.Storage(inst.indVarEntry));
  return t != nullptr ? LoadShared(t) : 0.0;
}

// A call from inside a run on the same thread cannot wait for that run: a blocking
// start is refused, a threaded one ends the run and is made again once it has ended.
// True when the call was dealt with so.
bool InsideOwnRun(uint32_t index, bool blocking, std::function<void()> again) {
  PlimSimExecutionManager& em = Manager();
  if (!em.InRunOnThisThread()) return false;
  if (blocking)
    em.RefuseNestedRun(index);
  else
    em.EndOwnRun(std::move(again));
  return true;
}

const char kNothingRuns[] =
    "Error: Nothing runs: the instance created last, which every start runs, no longer exists.";

// Once a start is accepted: false, saying so to the named instance, when the instance that
// would run (the one created last) no longer exists.
bool SomethingRuns(uint32_t named) {
  PlimSimRuntime* rt = Runtime();
  if (rt->Acquire(Manager().CurrentInstance())) return true;
  if (rt->Acquire(named)) rt->PlimSimWriteMessage(named, kNothingRuns);
  return false;
}

// The flags and state 11 of a continue, when the index names a live instance.
void MarkContinued(uint32_t index) {
  PlimSimRuntime* rt = Runtime();
  if (InstanceRef inst = rt->Acquire(index)) {
    rt->ClearStopFlag(*inst);
    control::SetContinueMarker(*inst, true);
    control::SetFlag(*inst, MCB::zzstepstop, false);
    rt->PlimSimSetExecutionState(index, PlimExecContinueRequested);
  }
}

Outcome Continue(uint32_t index, bool blocking) {
  auto prologue = [index] {
    if (!SomethingRuns(index)) return false;
    MarkContinued(index);
    return true;
  };
  return blocking ? Manager().StartBlocking(prologue) : Manager().Start(prologue);
}

// `increment`: `end` is an increment from the time the first accepted interval finds.
void RunToTime(uint32_t index, double end, bool increment = false) {
  // Whether it has an integrator is asked once accepted: a run elsewhere may replace it.
  InstanceRef inst = Runtime()->Acquire(index);
  if (!inst) return;
  // The stop flag that ended the previous run (the model's stop, PlimStop, a failure) is
  // cleared by the first continue, as by any continue; later ones end on a stop.
  for (bool first = true;; first = false) {
    bool done = false;
    double before = 0.0, after = 0.0, cint = 0.0;
    // Everything that touches the flags, the interval or the solver happens once the
    // continue is accepted, when no other run can be using them.
    const auto prologue = [&] {
      done = true;
      if (inst->released.load() || inst->solver == nullptr || !SomethingRuns(index)) return false;
      // Never initialised: continued all the same, the run fails saying why.
      const bool started = inst->solver->integrator != nullptr;
      before = IndependentVariable(*inst);
      if (increment) {
        end += before;
        increment = false;
      }
      cint = control::Double(*inst, MCB::cint);
      // An end on the grid of the intervals but for rounding (a sum of increments, a
      // multiple of the interval) is taken as that grid time: the run ends where a run in
      // one go ends, with whole intervals only.
      const bool onGrid = inst->solver->SnapToGrid(cint, 2e-15 * std::max(std::fabs(end), cint), &end);
      const double remaining = end - before;
      const double threshold = 2e-15 * std::max(std::fabs(before), cint);
      // Also ends on a NaN end time, which would otherwise never be reached.
      if (!(remaining > threshold)) return false;
      if (!first && control::Flag(*inst, MCB::zzstopflag)) return false;
      // The manager runs the instance created last. When that is another one, the
      // intervals that run are not the one requested here (its step request is this
      // instance's), and a shortened interval, shared by all instances, would hold for
      // that whole run.
      const auto runsHere = [index] { return index == Manager().CurrentInstance(); };
      const bool shorten = started && cint > remaining && !onGrid && runsHere();
      if (shorten) {
        control::SetDouble(*inst, MCB::cint, remaining);
        inst->solver->Restart(remaining);
      }
      done = false;
      inst->stepPending = true;
      Manager().CarryRequest(Runtime()->Acquire(index));
      MarkContinued(index);
      // A state callback may have created the instance that runs instead.
      if (shorten && !runsHere()) control::SetDouble(*inst, MCB::cint, cint);
      return true;
    };
    // Once the interval has ended, before anything its callbacks asked for (a start
    // takes over the model from there on): the host's interval back, the time reached.
    const auto epilogue = [&] {
      if (done) return;
      control::SetDouble(*inst, MCB::cint, cint);
      after = IndependentVariable(*inst);
    };
    const Outcome outcome = Manager().StartBlocking(prologue, epilogue);
    if (done) return;
    // An interval that failed, ran nothing or left the time where it was would repeat
    // the same way forever; one whose callback started a run or released what it ran
    // (Superseded) has handed the model over, as a blocking run does.
    if (outcome != Outcome::Finished) return;
    if (!(after != before)) return;
    if (Runtime()->Acquire(index).get() != inst.get()) return;
  }
}

}  // namespace

PLIM_API void PlimCalcDeriv(uint32_t instance, uint32_t section) {
  GuardedExport([=] {
    DerivativeFunction derivative = Runtime()->DerivativeEntry();
    if (derivative == nullptr) return;
    const uint32_t which = section >= 500 && section <= 999 ? section : 500;
    // The model is handed only an index that names a live instance.
    InstanceRef pin = Runtime()->Acquire(instance);
    if (!pin) return;
    // From the run's own callback, on its thread: the run is paused in that callback.
    if (Manager().InRunOnThisThread()) {
      derivative(instance, which);
      return;
    }
    // Elsewhere the model's data block is the run's: refused while a run is in progress,
    // and host evaluations take turns.
    if (!Manager().BeginHostEvaluation()) return;
    struct End {
      ~End() { Manager().EndHostEvaluation(); }
    } end;
    derivative(instance, which);
  });
}

PLIM_API void PlimStart(uint32_t instance) {
  const PlimSimExecutionManager::StartReturn returning(Manager());
  GuardedExport([=] {
    if (InsideOwnRun(instance, false, [instance] { PlimStart(instance); })) return;
    Manager().Start([instance] {
      if (!SomethingRuns(instance)) return false;
      Runtime()->PlimSimReset(instance);
      return true;
    });
  });
}

PLIM_API void PlimStartBlocking(uint32_t instance) {
  GuardedExport([=] {
    if (InsideOwnRun(instance, true, nullptr)) return;
    Manager().StartBlocking([instance] {
      if (!SomethingRuns(instance)) return false;
      Runtime()->PlimSimReset(instance);
      return true;
    });
  });
}

PLIM_API void PlimContinue(uint32_t instance) {
  const PlimSimExecutionManager::StartReturn returning(Manager());
  GuardedExport([=] {
    if (InsideOwnRun(instance, false, [instance] { PlimContinue(instance); })) return;
    Continue(instance, false);
  });
}

PLIM_API void PlimContinueBlocking(uint32_t instance) {
  GuardedExport([=] {
    if (InsideOwnRun(instance, true, nullptr)) return;
    Continue(instance, true);
  });
}

PLIM_API void PlimStop(uint32_t instance) {
  GuardedExport([=] {
    InstanceRef inst = Runtime()->Acquire(instance);
    if (!inst) return;
    // Noted first, so that a run whose start is still clearing the flag sets it again.
    Manager().NoteHostStop(inst->Control(MCB::zzstopflag));
    control::SetFlag(*inst, MCB::zzstopflag, true);
  });
}

PLIM_API void PlimReinitialize(uint32_t instance) {
  GuardedExport([=] {
    InstanceRef inst = Runtime()->Acquire(instance);
    if (!inst) return;
    // The solver may be replaced by a run's initial section: only while no run of
    // another thread is in progress.
    Manager().IfNoRunElsewhere([&] {
      control::SetDouble(*inst, MCB::zzticg, IndependentVariable(*inst));
      if (inst->solver != nullptr) inst->solver->CopyStatesToInitConds();
    });
  });
}

PLIM_API void PlimPreStep(uint32_t instance) {
  GuardedExport([=] {
    if (InsideOwnRun(instance, true, nullptr)) return;
    Manager().StartBlocking([instance] {
      if (!SomethingRuns(instance)) return false;
      PlimSimRuntime* rt = Runtime();
      rt->PlimSimReset(instance);
      InstanceRef inst = rt->Acquire(instance);
      if (!inst) return false;
      inst->preStepPending = true;
      Manager().CarryRequest(std::move(inst));
      return true;
    });
  });
}

PLIM_API void PlimStep(uint32_t instance) {
  GuardedExport([=] {
    if (InsideOwnRun(instance, true, nullptr)) return;
    Manager().StartBlocking([instance] {
      // An instance never initialised is continued all the same: the run fails saying why.
      InstanceRef inst = Runtime()->Acquire(instance);
      if (!inst || !SomethingRuns(instance)) return false;
      inst->stepPending = true;
      Manager().CarryRequest(std::move(inst));
      MarkContinued(instance);
      return true;
    });
  });
}

PLIM_API void PlimRunToTime(uint32_t instance, double endTime) {
  GuardedExport([=] {
    if (InsideOwnRun(instance, true, nullptr)) return;
    RunToTime(instance, endTime);
  });
}

PLIM_API void PlimStepIncr(uint32_t instance, double increment) {
  GuardedExport([=] {
    if (InsideOwnRun(instance, true, nullptr)) return;
    if (!(increment > 0.0)) return;
    // The time is read once the interval is accepted: a threaded run may still be moving it.
    RunToTime(instance, increment, true);
  });
}
