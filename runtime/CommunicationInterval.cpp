// One communication interval of a run, its output points and message delivery.
#include "engine/OdeSolver.h"
#include "engine/Thread.h"
#include "runtime/ControlAccess.h"
#include "runtime/PlimSimRuntime.h"

using MCB = ModelControlBlock;

namespace {
const char kNotStarted[] = "The run cannot continue: the instance's initial section has not run.\n";
}

void PlimSimRuntime::PlimSimCommunicationInterval(uint32_t index) {
  Thread::SafePoint();
  PlimSystemInstance* inst = Instance(index);
  if (inst == nullptr) {
    // Released meanwhile (or never there): the model's loop would call again and again
    // without ever reaching a stop flag. End the run; leave at once.
    if (executionManager_.InRunOnThisThread()) executionManager_.EndOwnRun();
    Thread::SafePoint();
    return;
  }
  OdeSolver* solver = inst->solver;
  if (solver == nullptr || solver->integrator == nullptr) {
    // A continue of an instance that was never initialised has nothing to integrate:
    // end the model's loop instead of spinning in it.
    PlimSimWriteMessage(index, kNotStarted);
    control::SetFlag(*inst, MCB::zzstopflag, true);
    if (solver != nullptr) solver->StopOnFailure();  // a failed run, not a finished one
    return;
  }

  // Tolerances a host set while the run used the solver.
  if (inst->tolerancesChanged.load(std::memory_order_relaxed)) ApplyTolerances(*inst);

  solver->commInterval = control::Double(*inst, MCB::cint);
  solver->stepsPerCommInterval = control::Long(*inst, MCB::nstp);  // negative fails the interval
  solver->maxStepSize = control::Double(*inst, MCB::maxt);
  solver->minStepSize = control::Double(*inst, MCB::mint);

  if (solver->firstStep) {
    // With what the host may have written since the initial section.
    solver->KeepAcceptedPoint();
    bool completed = false;
    try {
      completed = solver->HandleIndependentVarEvents();
    } catch (...) {
      // Ended inside a service: the start point, the events due there queued again.
      solver->ReturnToAcceptedPoint();
      throw;
    }
    // The point after the events due at the start could not be completed (the solver says
    // why and has failed the run): nothing of the interval runs from it.
    if (!completed) {
      CheckMessageBuffer(index);
      return;
    }
  }
  if (derivative_ != nullptr) derivative_(index, 2);

  // An output point: always the first interval after an initialisation, then every
  // nciout-th completed interval (every interval for nciout of 1 or below).
  if (!solver->settings.GetStopFlag()) {
    const int32_t nciout = solver->settings.GetNumCommIntsPerOuput();
    if (inst->outputCounter == 0 || nciout <= 1 ||
        inst->intervalsSinceOutput >= static_cast<uint32_t>(nciout)) {
      PlimSimInvokeTick(index, PlimTickOutput);
      PlimSimInvokeSymbolWatch(index);
      ++inst->outputCounter;
      inst->intervalsSinceOutput = 0;
    }
  }

  solver->SetDerivFuncArg1(index);
  solver->SetDerivFuncArg2(500);
  if (control::ContinueMarker(*inst)) {
    control::SetContinueMarker(*inst, false);
    solver->regridRequested = true;
  }
  solver->Step();
  if (solver->settings.intervalDone) ++inst->intervalsSinceOutput;
  CheckMessageBuffer(index);
  executionManager_.DebugTick();
  if (inst->stepPending.exchange(false)) control::SetFlag(*inst, MCB::zzstepstop, true);
}

void PlimSimRuntime::CheckMessageBuffer(uint32_t index) {
  PlimSystemInstance* inst = Instance(index);
  if (inst == nullptr || inst->solver == nullptr) return;
  OdeSolver* solver = inst->solver;
  if (!solver->messageBuffer.empty()) {
    const std::string text = std::move(solver->messageBuffer);
    solver->messageBuffer.clear();
    PlimSimWriteMessage(index, text.c_str());
  }
  if (solver->integrator != nullptr && !solver->integrator->messageBuffer.empty()) {
    const std::string text = std::move(solver->integrator->messageBuffer);
    solver->integrator->messageBuffer.clear();
    PlimSimWriteMessage(index, text.c_str());
  }
}

void PlimSimRuntime::ClearMessageBuffer(uint32_t index) {
  PlimSystemInstance* inst = Instance(index);
  if (inst != nullptr && inst->solver != nullptr) inst->solver->ClearMessages();
}

void PlimSimRuntime::WriteStatistics(uint32_t index) {
  PlimSystemInstance* inst = Instance(index);
  if (inst == nullptr || inst->solver == nullptr || inst->solver->integrator == nullptr) return;
  if (!control::Flag(*inst, MCB::wesitg)) return;
  inst->solver->integrator->WriteStatistics();
  CheckMessageBuffer(index);
}

bool PlimSimRuntime::RunFailed(uint32_t index) const {
  const PlimSystemInstance* inst = Instance(index);
  return inst != nullptr && inst->solver != nullptr && inst->solver->RunFailed();
}

void PlimSimRuntime::ClearRunFailure(uint32_t index) {
  PlimSystemInstance* inst = Instance(index);
  if (inst != nullptr && inst->solver != nullptr) inst->solver->ClearRunFailure();
}

extern "C" void PlimSimIntegrate(uint32_t instanceIndex) {
  PlimSimRuntime::GetInstance()->PlimSimCommunicationInterval(instanceIndex);
}
