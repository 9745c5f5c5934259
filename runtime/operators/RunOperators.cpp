// Operators that drive the run: open and close the initial section, end the run, and
// restart the integrator.
#include <algorithm>
#include <exception>
#include <vector>

#include "engine/OdeSolver.h"
#include "runtime/ControlAccess.h"
#include "runtime/PlimSimRuntime.h"
#include "runtime/operators/ModelOperators.h"

using MCB = ModelControlBlock;

extern "C" {

void zznits(uint32_t index, const char* /*text: not used*/) {
  PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
  rt->PlimSimInitializeSystemInstance(index);
  rt->PlimSimSetExecutionState(index, PlimExecInitialSection);
}

void zzrset(uint32_t index) {
  PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
  PlimSystemInstance* inst = rt->Instance(index);
  if (inst == nullptr || inst->solver == nullptr) return;
  OdeSolver* solver = inst->solver;
  Integrator* integrator = solver->integrator;
  if (integrator == nullptr) return;  // nothing to evaluate with

  // The reset pass ends however its evaluations end: a flag left set would make a later
  // run's evaluations unguarded and drop its events.
  struct ResetPass {
    OdeSolver* solver;
    explicit ResetPass(OdeSolver* s) : solver(s) { solver->SetInitializationInProgress(true); }
    ~ResetPass() { solver->SetInitializationInProgress(false); }
  } pass(solver);
  // Ended inside the reset pass, the run stays at the initial point, its initial
  // conditions (as far as they were computed) in the states.
  struct InitialPointOnEnd {
    OdeSolver* solver;
    int pending;
    ~InitialPointOnEnd() {
      if (std::uncaught_exceptions() > pending) solver->CopyInitCondsToStates();
    }
  } initialPoint{solver, std::uncaught_exceptions()};
  solver->SetDerivFuncArg1(index);
  solver->SetDerivFuncArg2(500);
  integrator->CalculateDerivatives();  // the initial conditions from the parameters
  rt->ClearStopFlag(*inst);
  solver->CopyInitCondsToStates();
  // The derivatives at the initial states; stateful operators take their initial values.
  solver->SetDerivFuncArg2(500);
  {
    ScopedFlag first(integrator->firstDerivEvalOfStep);
    integrator->CalculateDerivatives();
  }
  if (rt->AlgebraicStateSymbols() != 0) {
    // Unsolved, the initial point is no answer to output or step from: the run fails there,
    // keeping the initial conditions rather than the failed iteration's last iterate.
    double* const algebraic = integrator->daeStates;
    const std::vector<double> initial(algebraic, algebraic + (algebraic ? inst->daeElements : 0));
    if (!integrator->CalculateAlgebraicStates()) {
      std::copy(initial.begin(), initial.end(), algebraic);
      solver->WriteMessage(Integrator::FormatText("Algebraic states not solved at the start, t = %.15g.",
                                                  solver->indVar != nullptr ? *solver->indVar : 0.0)
                               .c_str());
      solver->StopOnFailure();
      rt->CheckMessageBuffer(index);  // the model's loop may run no interval to deliver it
    }
  }
  if (inst->preStepPending.exchange(false)) control::SetFlag(*inst, MCB::zzstepstop, true);
}

void zztrmt(uint32_t index, const char* text) {
  PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
  // The request ends the run it comes from, whatever instance index the model passes.
  // The message's callbacks may release the instance; the pin keeps it until the flag is set.
  const ModelInstanceRef inst(rt, index);
  if (!inst) return;
  index = inst.index();
  // At a trial point of an integration step (a stage, a predictor, an attempt that may be
  // rejected), and at the point a step reached until the solver keeps it, the request is
  // not taken and its text not written: the model makes it again where it is taken.
  OdeSolver* solver = inst->solver;
  if (solver != nullptr && !solver->ModelStopTakenHere()) return;
  if (!control::Flag(*inst, MCB::zzstopflag)) rt->PlimSimWriteMessage(index, text);
  control::SetFlag(*inst, MCB::zzstopflag, true);
}

void zzdebugtick(void) { PlimSimRuntime::GetInstance()->ExecutionManager().DebugTick(); }

void zzrstart(uint32_t index, uint32_t /*unused*/, double h) {
  const ModelInstanceRef inst(PlimSimRuntime::GetInstance(), index);
  if (inst && inst->solver != nullptr) inst->solver->Restart(h);
}
}
