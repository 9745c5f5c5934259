// Host interface: run control.
#include <algorithm>
#include <cmath>

#include "engine/OdeSolver.h"
#include "runtime/ControlAccess.h"
#include "runtime/ExportGuard.h"
#include "runtime/PlimSimRuntime.h"

using MCB = ModelControlBlock;

namespace {

PlimSimRuntime* Runtime() { return PlimSimRuntime::GetInstance(); }

// Every call that starts or continues a run first ends a previous worker, before it
// touches a flag or the solver that worker may still be using.
void EndPreviousRun() { Runtime()->ExecutionManager().EndWorker(); }

// The instance when it exists and its initial section has run (its solver has an integrator).
PlimSystemInstance* StartedInstance(uint32_t index) {
  PlimSystemInstance* inst = Runtime()->Instance(index);
  return inst != nullptr && inst->solver != nullptr && inst->solver->integrator != nullptr ? inst
                                                                                          : nullptr;
}

double IndependentVariable(const PlimSystemInstance& inst) {
  const auto* t = static_cast<const double*>(inst.Storage(inst.indVarEntry));
  return t != nullptr ? LoadShared(t) : 0.0;
}

void Continue(uint32_t index, bool blocking) {
  EndPreviousRun();
  PlimSimRuntime* rt = Runtime();
  if (PlimSystemInstance* inst = rt->Instance(index)) {
    control::SetFlag(*inst, MCB::zzstopflag, false);
    control::SetContinueMarker(*inst, true);
    control::SetFlag(*inst, MCB::zzstepstop, false);
    rt->PlimSimSetExecutionState(index, PlimExecContinueRequested);
  }
  if (blocking)
    rt->ExecutionManager().StartBlocking();
  else
    rt->ExecutionManager().Start();
}

void RunToTime(uint32_t index, double end) {
  EndPreviousRun();
  PlimSystemInstance* inst = StartedInstance(index);
  if (inst == nullptr) return;
  for (;;) {
    const double t = IndependentVariable(*inst);
    const double cint = control::Double(*inst, MCB::cint);
    const double remaining = end - t;
    const double threshold = 2e-15 * std::max(std::fabs(t), cint);
    // Also ends on a NaN end time, which would otherwise never be reached.
    if (!(remaining > threshold)) return;
    if (control::Flag(*inst, MCB::zzstopflag)) return;
    if (cint > remaining) {
      control::SetDouble(*inst, MCB::cint, remaining);
      inst->solver->Restart(remaining);
    }
    inst->stepPending = true;
    Continue(index, true);
    control::SetDouble(*inst, MCB::cint, cint);
    // The run may have ended the instance's integrator (a start from a callback).
    if (StartedInstance(index) != inst) return;
  }
}

}  // namespace

PLIM_API void PlimCalcDeriv(uint32_t instance, uint32_t section) {
  GuardedExport([=] {
    if (DerivativeFunction derivative = Runtime()->DerivativeEntry())
      derivative(instance, section >= 500 && section <= 999 ? section : 500);
  });
}

PLIM_API void PlimStart(uint32_t instance) {
  GuardedExport([=] {
    EndPreviousRun();
    Runtime()->PlimSimReset(instance);
    Runtime()->ExecutionManager().Start();
  });
}

PLIM_API void PlimStartBlocking(uint32_t instance) {
  GuardedExport([=] {
    EndPreviousRun();
    Runtime()->PlimSimReset(instance);
    Runtime()->ExecutionManager().StartBlocking();
  });
}

PLIM_API void PlimContinue(uint32_t instance) {
  GuardedExport([=] { Continue(instance, false); });
}

PLIM_API void PlimContinueBlocking(uint32_t instance) {
  GuardedExport([=] { Continue(instance, true); });
}

PLIM_API void PlimStop(uint32_t instance) {
  if (PlimSystemInstance* inst = Runtime()->Instance(instance))
    control::SetFlag(*inst, MCB::zzstopflag, true);
}

PLIM_API void PlimReinitialize(uint32_t instance) {
  GuardedExport([=] {
    PlimSystemInstance* inst = Runtime()->Instance(instance);
    if (inst == nullptr) return;
    control::SetDouble(*inst, MCB::zzticg, IndependentVariable(*inst));
    if (inst->solver != nullptr) inst->solver->CopyStatesToInitConds();
  });
}

PLIM_API void PlimPreStep(uint32_t instance) {
  GuardedExport([=] {
    EndPreviousRun();
    PlimSimRuntime* rt = Runtime();
    rt->PlimSimReset(instance);
    PlimSystemInstance* inst = rt->Instance(instance);
    if (inst == nullptr) return;
    inst->preStepPending = true;
    rt->ExecutionManager().StartBlocking();
  });
}

PLIM_API void PlimStep(uint32_t instance) {
  GuardedExport([=] {
    EndPreviousRun();
    PlimSystemInstance* inst = StartedInstance(instance);
    if (inst == nullptr) return;
    inst->stepPending = true;
    Continue(instance, true);
  });
}

PLIM_API void PlimRunToTime(uint32_t instance, double endTime) {
  GuardedExport([=] { RunToTime(instance, endTime); });
}

PLIM_API void PlimStepIncr(uint32_t instance, double increment) {
  GuardedExport([=] {
    PlimSystemInstance* inst = StartedInstance(instance);
    if (inst == nullptr || !(increment > 0.0)) return;
    RunToTime(instance, IndependentVariable(*inst) + increment);
  });
}
