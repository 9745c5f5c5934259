/*
 * Sets up settings objects whose value pointers first aim at the object's own fields, fills those
 * fields with defaults through the ordinary setters, and lets Copy re-aim every pointer at another
 * object's targets. After Copy, both objects read and write the same storage. The constructor must
 * bind every pointer before SetDefaultValues runs. Each setter writes through its pointer and
 * drops the write when the pointer is null, so unbound pointers would lose the defaults.
 */
#include "engine/integrators/IntegratorSettings.h"

// Only the addresses of the own fields are taken here, so it does not matter that those fields are
// initialised later in the list. The list follows declaration order, which is the order members
// are really initialised.
IntegratorSettings::IntegratorSettings()
    : commInterval(&ownCommInterval),
      algoritm(&ownAlgoritm),
      stepsPerCint(&ownStepsPerCint),
      maxStepSize(&ownMaxStepSize),
      minStepSize(&ownMinStepSize),
      minStepSizeViolation(&ownMinStepSizeViolation),
      stopFlag(&ownStopFlag),
      numCommIntsPerOuput(&ownNumCommIntsPerOuput),
      currIntegrationOrder(&ownCurrIntegrationOrder),
      computeJacobValidity(&ownComputeJacobValidity),
      currActualStepSize(&ownCurrActualStepSize),
      doublePrecStates(&ownDoublePrecStates),
      errsBasedOnCurrState(&ownErrsBasedOnCurrState),
      forceExtraDerivEval(&ownForceExtraDerivEval),
      maxIntegOrder(&ownMaxIntegOrder),
      noExtraEvals(&ownNoExtraEvals),
      jacobNonlinThresh(&ownJacobNonlinThresh),
      twoSidedMatrixEval(&ownTwoSidedMatrixEval),
      writeEventDescription(&ownWriteEventDescription),
      writeErrorSummary(&ownWriteErrorSummary),
      writeNormalData(&ownWriteNormalData),
      writeExtraData(&ownWriteExtraData),
      numDebugDumps(&ownNumDebugDumps),
      indVarInitVal(&ownIndVarInitVal),
      commIntOnEvent(&ownCommIntOnEvent),
      jacUpperBandwidth(&ownJacUpperBandwidth),
      jacLowerBandwidth(&ownJacLowerBandwidth),
      odepackMethodFlag(&ownOdepackMethodFlag),
      intervalDone(false),
      // Overwritten at once by SetDefaultValues in the body.
      ownCommInterval(0.0),
      ownAlgoritm(0),
      ownStepsPerCint(0),
      ownMaxStepSize(0.0),
      ownMinStepSize(0.0),
      ownMinStepSizeViolation(false),
      ownStopFlag(false),
      ownNumCommIntsPerOuput(0),
      ownCurrIntegrationOrder(0),
      ownComputeJacobValidity(false),
      ownCurrActualStepSize(0.0),
      ownDoublePrecStates(false),
      ownErrsBasedOnCurrState(false),
      ownForceExtraDerivEval(false),
      ownMaxIntegOrder(0),
      ownNoExtraEvals(false),
      ownJacobNonlinThresh(0.0),
      ownTwoSidedMatrixEval(false),
      ownWriteEventDescription(false),
      ownWriteErrorSummary(false),
      ownWriteNormalData(false),
      ownWriteExtraData(false),
      ownNumDebugDumps(0),
      ownIndVarInitVal(0.0),
      // Left alone by SetDefaultValues: what a null pointer reads.
      ownCommIntOnEvent(true),
      ownJacUpperBandwidth(-1),
      ownJacLowerBandwidth(-1),
      ownOdepackMethodFlag(222)
{
    // Every pointer aims at this object's own field at this point, so each setter's write lands in
    // the object's own storage.
    SetDefaultValues();
}

IntegratorSettings::~IntegratorSettings() {}

// Writes through the pointers, not into the own fields. After Copy or after the runtime re-aims a
// pointer, the default lands in the shared target and every holder of that pointer sees it. A null
// pointer drops the write silently.
void IntegratorSettings::SetDefaultValues()
{
    SetCommInterval(0.1);
    SetAlgoritm(5);
    SetStepsPerCint(10);
    SetMaxStepSize(1e9);
    SetMinStepSize(1e-9);
    SetMinStepSizeViolation(false);
    SetStopFlag(false);
    SetNumCommIntsPerOuput(1);
    SetCurrIntegrationOrder(0);
    SetComputeJacobValidity(true);
    SetCurrActualStepSize(0.0);
    SetDoublePrecStates(false);
    SetErrsBasedOnCurrState(false);
    SetForceExtraDerivEval(false);
    SetMaxIntegOrder(6);
    SetNoExtraEvals(false);
    SetJacobNonlinThresh(0.2);
    SetTwoSidedMatrixEval(false);
    SetWriteEventDescription(true);
    SetWriteErrorSummary(true);
    SetWriteNormalData(false);
    SetWriteExtraData(false);
    SetNumDebugDumps(0);
    SetIndVarInitVal(0.0);
    // intervalDone is a plain member, not a pointer, so it is cleared directly and never shared.
    intervalDone = false;
}

// Afterwards this object's getters no longer read its own fields. Any target that is a field of
// the source is only valid while the source is alive.
void IntegratorSettings::Copy(const IntegratorSettings* source)
{
    // A null source leaves every pointer as it was.
    if (!source)
        return;
    commInterval = source->commInterval;
    algoritm = source->algoritm;
    stepsPerCint = source->stepsPerCint;
    maxStepSize = source->maxStepSize;
    minStepSize = source->minStepSize;
    minStepSizeViolation = source->minStepSizeViolation;
    stopFlag = source->stopFlag;
    numCommIntsPerOuput = source->numCommIntsPerOuput;
    currIntegrationOrder = source->currIntegrationOrder;
    computeJacobValidity = source->computeJacobValidity;
    currActualStepSize = source->currActualStepSize;
    doublePrecStates = source->doublePrecStates;
    errsBasedOnCurrState = source->errsBasedOnCurrState;
    forceExtraDerivEval = source->forceExtraDerivEval;
    maxIntegOrder = source->maxIntegOrder;
    noExtraEvals = source->noExtraEvals;
    jacobNonlinThresh = source->jacobNonlinThresh;
    twoSidedMatrixEval = source->twoSidedMatrixEval;
    writeEventDescription = source->writeEventDescription;
    writeErrorSummary = source->writeErrorSummary;
    writeNormalData = source->writeNormalData;
    writeExtraData = source->writeExtraData;
    numDebugDumps = source->numDebugDumps;
    indVarInitVal = source->indVarInitVal;
    // A pointer that is null in the source becomes null here too. Its getter then returns the
    // built-in value and its setter ignores writes.
    commIntOnEvent = source->commIntOnEvent;
    jacUpperBandwidth = source->jacUpperBandwidth;
    jacLowerBandwidth = source->jacLowerBandwidth;
    odepackMethodFlag = source->odepackMethodFlag;
}
