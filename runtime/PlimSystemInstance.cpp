// System instances: initialisation at the start of every initial section, and the reset
// before every start.
#include "engine/OdeSolver.h"
#include "runtime/ControlAccess.h"
#include "runtime/PlimSimRuntime.h"

using MCB = ModelControlBlock;

PlimSystemInstance::~PlimSystemInstance() { delete solver; }

void PlimSimRuntime::PlimSimInitializeSystemInstance(uint32_t index) {
  PlimSystemInstance* inst = Instance(index);
  if (inst == nullptr) return;
  control::SetLong(*inst, MCB::zzinstidx, static_cast<int32_t>(index));
  auto* indVar = static_cast<double*>(inst->Storage(inst->indVarEntry));
  if (indVar != nullptr) StoreShared(indVar, control::Double(*inst, MCB::zzticg));
  ClearStopFlag(*inst);
  control::SetContinueMarker(*inst, false);
  inst->outputCounter = 0;
  inst->intervalsSinceOutput = 0;
  control::SetFlag(*inst, MCB::zzstepstop, false);

  auto storage = [inst](uint32_t entry) { return static_cast<double*>(inst->Storage(entry)); };
  // A code without a working integrator would run nothing: RK4 takes its place.
  const auto algorithm = static_cast<IntegrationAlgorithm>(control::Long(*inst, MCB::ialg));
  if (!OdeSolver::IsSupportedAlgorithm(algorithm)) {
    PlimSimWriteMessage(index, "WARNING: Invalid integration algorithm was specified.");
    PlimSimWriteMessage(index, "The default algorithm (RK4) is being used instead.");
    control::SetLong(*inst, MCB::ialg, AlgorithmRungeKutta4);
  }
  OdeSolver* solver = inst->solver;
  if (solver == nullptr) return;
  solver->Initialize(static_cast<IntegrationAlgorithm>(control::Long(*inst, MCB::ialg)), indVar,
                     inst->odeElements, storage(inst->odeStateEntry), storage(inst->odeDerivEntry),
                     storage(inst->odeICEntry), inst->daeElements, storage(inst->daeStateEntry),
                     storage(inst->daeResidualEntry), storage(inst->daeICEntry), inst->delayElements,
                     storage(inst->delayStateEntry), storage(inst->delayPendingEntry),
                     storage(inst->delayICEntry), derivative_);
  ClearStopFlag(*inst);  // the solver's initialisation has cleared it too

  const double cint = control::Double(*inst, MCB::cint);
  const int32_t nstp = control::Long(*inst, MCB::nstp);
  solver->commInterval = cint;
  solver->stepsPerCommInterval = nstp;
  solver->maxStepSize = control::Double(*inst, MCB::maxt);
  solver->minStepSize = control::Double(*inst, MCB::mint);
  // A negative count fails the first interval (OdeSolver::Step); 0 is an infinite
  // quotient, and both leave the whole interval as the first step.
  solver->stepSize = nstp >= 1 ? cint / nstp : cint;

  if (inst->delayElements != 0 && solver->delayEventKey != nullptr) {
    const uint32_t first = inst->delayStateEntry;
    uint32_t element = 0;
    for (uint32_t s = first; s < first + delayStates_; ++s) {
      const PlimSimVariableDescriptor* d = Descriptor(s);
      if (d == nullptr) continue;
      for (uint32_t e = 0; e < GetFlattenedArraySize(d->extents) && element < inst->delayElements; ++e)
        solver->delayEventKey[element++] = d->firstExtraWord;
    }
  }

  IntegratorSettings& settings = solver->settings;
  auto d = [inst](MCB::Index k) { return static_cast<double*>(inst->Control(k)); };
  auto l = [inst](MCB::Index k) { return static_cast<int32_t*>(inst->Control(k)); };
  auto b = [inst](MCB::Index k) { return static_cast<uint8_t*>(inst->Control(k)); };
  settings.commInterval = d(MCB::cint);
  settings.algoritm = l(MCB::ialg);
  settings.stepsPerCint = l(MCB::nstp);
  settings.maxStepSize = d(MCB::maxt);
  settings.minStepSize = d(MCB::mint);
  settings.minStepSizeViolation = b(MCB::zzierr);
  settings.stopFlag = b(MCB::zzstopflag);
  settings.numCommIntsPerOuput = l(MCB::nciout);
  settings.currIntegrationOrder = l(MCB::cioitg);
  settings.computeJacobValidity = b(MCB::cjvitg);
  settings.currActualStepSize = d(MCB::cssitg);
  settings.doublePrecStates = b(MCB::dpsitg);
  settings.errsBasedOnCurrState = b(MCB::ecsitg);
  settings.forceExtraDerivEval = b(MCB::fdeitg);
  settings.maxIntegOrder = l(MCB::mxoitg);
  settings.noExtraEvals = b(MCB::nxeitg);
  settings.jacobNonlinThresh = d(MCB::tjnitg);
  settings.twoSidedMatrixEval = b(MCB::tsmitg);
  settings.writeEventDescription = b(MCB::weditg);
  settings.writeErrorSummary = b(MCB::wesitg);
  settings.writeNormalData = b(MCB::wnditg);
  settings.writeExtraData = b(MCB::wxditg);
  settings.numDebugDumps = l(MCB::ndbug);
  settings.indVarInitVal = d(MCB::zzticg);
  settings.commIntOnEvent = b(MCB::cieitg);
  settings.jacUpperBandwidth = l(MCB::ubwitg);
  settings.jacLowerBandwidth = l(MCB::lbwitg);
  settings.odepackMethodFlag = l(MCB::omfitg);

  Integrator* integrator = solver->integrator;
  if (integrator == nullptr) return;
  integrator->settings.Copy(&settings);
  ApplyTolerances(*inst);
}

void PlimSimRuntime::ApplyTolerances(PlimSystemInstance& inst) {
  Integrator* integrator = inst.solver != nullptr ? inst.solver->integrator : nullptr;
  if (integrator == nullptr) return;
  // Cleared first: a change the host makes from here on is applied again later.
  inst.tolerancesChanged.exchange(false);
  // Every element of a state symbol takes its symbol's tolerances.
  uint32_t element = 0;
  for (uint32_t s = 2; s < 2 + integrationStates_ + algebraicStates_; ++s) {
    const PlimSimVariableDescriptor* desc = Descriptor(s);
    if (desc == nullptr) continue;
    const uint32_t count = GetFlattenedArraySize(desc->extents);
    for (uint32_t e = 0; e < count; ++e, ++element) {
      integrator->SetMaxAbsoluteError(element, LoadShared(&desc->absoluteError));
      integrator->SetMaxRelativeError(element, LoadShared(&desc->relativeError));
    }
  }
}

void PlimSimRuntime::PlimSimReset(uint32_t index) {
  // The start runs the instance created last, whatever index it names: the events that
  // instance's earlier run left queued go too.
  const uint32_t runs = executionManager_.CurrentInstance();
  if (runs != index) {
    InstanceRef current = Acquire(runs);
    if (current && current->solver != nullptr) current->solver->ClearEventQueues();
  }
  InstanceRef inst = Acquire(index);
  if (!inst) return;
  ClearStopFlag(*inst);
  control::SetContinueMarker(*inst, false);
  control::SetFlag(*inst, MCB::zzstepstop, true);
  inst->stepPending = false;
  inst->preStepPending = false;
  if (inst->solver != nullptr) inst->solver->ClearEventQueues();
}

void PlimSimRuntime::ClearStopFlag(const PlimSystemInstance& inst) {
  control::SetFlag(inst, MCB::zzstopflag, false);
  // Read after the clear: a stop noted later sets the flag after it (PlimStop notes first).
  if (executionManager_.HostStoppedOwnRun(inst.Control(MCB::zzstopflag)))
    control::SetFlag(inst, MCB::zzstopflag, true);
}
