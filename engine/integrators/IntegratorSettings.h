#pragma once
// Run-control settings of one solver and its integrator. Every setting is held as a
// pointer to its value: a new object aims them at values of its own, the runtime re-aims
// them at the model's control variables, and Copy shares them, so solver, integrator and
// host all read and write one storage. A null pointer reads as the built-in value and
// ignores writes (a control variable the model left without storage). Booleans are
// bytes, as in the model's data block, and any non-zero byte reads as true; the host may
// write a setting while a run reads it, so every access is a relaxed atomic one.
#include <cstdint>

#include "engine/SharedValue.h"

class IntegratorSettings {
public:
    IntegratorSettings();
    virtual ~IntegratorSettings();

    IntegratorSettings(const IntegratorSettings&) = delete;
    IntegratorSettings& operator=(const IntegratorSettings&) = delete;

    // Writes the defaults from commInterval to indVarInitVal through their pointers and
    // clears intervalDone; commIntOnEvent, the two band widths and the DLSODES method
    // flag keep their values.
    void SetDefaultValues();
    // Shares every value pointer of the source; copies no value, leaves intervalDone alone.
    void Copy(const IntegratorSettings* source);

    double GetCommInterval() const { return commInterval ? LoadShared(commInterval) : 0.1; }
    void SetCommInterval(double v) { if (commInterval) StoreShared(commInterval, v); }
    int32_t GetAlgoritm() const { return algoritm ? LoadShared(algoritm) : 5; }
    void SetAlgoritm(int32_t v) { if (algoritm) StoreShared(algoritm, v); }
    int32_t GetStepsPerCint() const { return stepsPerCint ? LoadShared(stepsPerCint) : 10; }
    void SetStepsPerCint(int32_t v) { if (stepsPerCint) StoreShared(stepsPerCint, v); }
    double GetMaxStepSize() const { return maxStepSize ? LoadShared(maxStepSize) : 1e9; }
    void SetMaxStepSize(double v) { if (maxStepSize) StoreShared(maxStepSize, v); }
    double GetMinStepSize() const { return minStepSize ? LoadShared(minStepSize) : 1e-9; }
    void SetMinStepSize(double v) { if (minStepSize) StoreShared(minStepSize, v); }
    bool GetMinStepSizeViolation() const { return minStepSizeViolation ? LoadShared(minStepSizeViolation) != 0 : false; }
    void SetMinStepSizeViolation(bool v) { if (minStepSizeViolation) StoreShared<uint8_t>(minStepSizeViolation, v ? 1 : 0); }
    bool GetStopFlag() const { return stopFlag ? LoadShared(stopFlag) != 0 : false; }
    void SetStopFlag(bool v) { if (stopFlag) StoreShared<uint8_t>(stopFlag, v ? 1 : 0); }
    int32_t GetNumCommIntsPerOuput() const { return numCommIntsPerOuput ? LoadShared(numCommIntsPerOuput) : 1; }
    void SetNumCommIntsPerOuput(int32_t v) { if (numCommIntsPerOuput) StoreShared(numCommIntsPerOuput, v); }
    int32_t GetCurrIntegrationOrder() const { return currIntegrationOrder ? LoadShared(currIntegrationOrder) : 0; }
    void SetCurrIntegrationOrder(int32_t v) { if (currIntegrationOrder) StoreShared(currIntegrationOrder, v); }
    bool GetComputeJacobValidity() const { return computeJacobValidity ? LoadShared(computeJacobValidity) != 0 : true; }
    void SetComputeJacobValidity(bool v) { if (computeJacobValidity) StoreShared<uint8_t>(computeJacobValidity, v ? 1 : 0); }
    double GetCurrActualStepSize() const { return currActualStepSize ? LoadShared(currActualStepSize) : 0.0; }
    void SetCurrActualStepSize(double v) { if (currActualStepSize) StoreShared(currActualStepSize, v); }
    bool GetDoublePrecStates() const { return doublePrecStates ? LoadShared(doublePrecStates) != 0 : false; }
    void SetDoublePrecStates(bool v) { if (doublePrecStates) StoreShared<uint8_t>(doublePrecStates, v ? 1 : 0); }
    bool GetErrsBasedOnCurrState() const { return errsBasedOnCurrState ? LoadShared(errsBasedOnCurrState) != 0 : false; }
    void SetErrsBasedOnCurrState(bool v) { if (errsBasedOnCurrState) StoreShared<uint8_t>(errsBasedOnCurrState, v ? 1 : 0); }
    bool GetForceExtraDerivEval() const { return forceExtraDerivEval ? LoadShared(forceExtraDerivEval) != 0 : false; }
    void SetForceExtraDerivEval(bool v) { if (forceExtraDerivEval) StoreShared<uint8_t>(forceExtraDerivEval, v ? 1 : 0); }
    int32_t GetMaxIntegOrder() const { return maxIntegOrder ? LoadShared(maxIntegOrder) : 6; }
    void SetMaxIntegOrder(int32_t v) { if (maxIntegOrder) StoreShared(maxIntegOrder, v); }
    bool GetNoExtraEvals() const { return noExtraEvals ? LoadShared(noExtraEvals) != 0 : false; }
    void SetNoExtraEvals(bool v) { if (noExtraEvals) StoreShared<uint8_t>(noExtraEvals, v ? 1 : 0); }
    double GetJacobNonlinThresh() const { return jacobNonlinThresh ? LoadShared(jacobNonlinThresh) : 0.2; }
    void SetJacobNonlinThresh(double v) { if (jacobNonlinThresh) StoreShared(jacobNonlinThresh, v); }
    bool GetTwoSidedMatrixEval() const { return twoSidedMatrixEval ? LoadShared(twoSidedMatrixEval) != 0 : false; }
    void SetTwoSidedMatrixEval(bool v) { if (twoSidedMatrixEval) StoreShared<uint8_t>(twoSidedMatrixEval, v ? 1 : 0); }
    bool GetWriteEventDescription() const { return writeEventDescription ? LoadShared(writeEventDescription) != 0 : true; }
    void SetWriteEventDescription(bool v) { if (writeEventDescription) StoreShared<uint8_t>(writeEventDescription, v ? 1 : 0); }
    bool GetWriteErrorSummary() const { return writeErrorSummary ? LoadShared(writeErrorSummary) != 0 : true; }
    void SetWriteErrorSummary(bool v) { if (writeErrorSummary) StoreShared<uint8_t>(writeErrorSummary, v ? 1 : 0); }
    bool GetWriteNormalData() const { return writeNormalData ? LoadShared(writeNormalData) != 0 : false; }
    void SetWriteNormalData(bool v) { if (writeNormalData) StoreShared<uint8_t>(writeNormalData, v ? 1 : 0); }
    bool GetWriteExtraData() const { return writeExtraData ? LoadShared(writeExtraData) != 0 : false; }
    void SetWriteExtraData(bool v) { if (writeExtraData) StoreShared<uint8_t>(writeExtraData, v ? 1 : 0); }
    int32_t GetNumDebugDumps() const { return numDebugDumps ? LoadShared(numDebugDumps) : 0; }
    void SetNumDebugDumps(int32_t v) { if (numDebugDumps) StoreShared(numDebugDumps, v); }
    double GetIndVarInitVal() const { return indVarInitVal ? LoadShared(indVarInitVal) : 0.0; }
    void SetIndVarInitVal(double v) { if (indVarInitVal) StoreShared(indVarInitVal, v); }
    bool GetCommIntOnEvent() const { return commIntOnEvent ? LoadShared(commIntOnEvent) != 0 : true; }
    void SetCommIntOnEvent(bool v) { if (commIntOnEvent) StoreShared<uint8_t>(commIntOnEvent, v ? 1 : 0); }
    int32_t GetJacUpperBandwidth() const { return jacUpperBandwidth ? LoadShared(jacUpperBandwidth) : -1; }
    void SetJacUpperBandwidth(int32_t v) { if (jacUpperBandwidth) StoreShared(jacUpperBandwidth, v); }
    int32_t GetJacLowerBandwidth() const { return jacLowerBandwidth ? LoadShared(jacLowerBandwidth) : -1; }
    void SetJacLowerBandwidth(int32_t v) { if (jacLowerBandwidth) StoreShared(jacLowerBandwidth, v); }
    int32_t GetOdepackMethodFlag() const { return odepackMethodFlag ? LoadShared(odepackMethodFlag) : 222; }
    void SetOdepackMethodFlag(int32_t v) { if (odepackMethodFlag) StoreShared(odepackMethodFlag, v); }

    // The value pointers, each with the model control variable the runtime aims it at.
    // Public: the runtime re-aims them directly.
    double* commInterval;           // cint
    int32_t* algoritm;              // ialg
    int32_t* stepsPerCint;          // nstp
    double* maxStepSize;            // maxt
    double* minStepSize;            // mint
    uint8_t* minStepSizeViolation;  // zzierr
    uint8_t* stopFlag;              // zzstopflag
    int32_t* numCommIntsPerOuput;   // nciout
    int32_t* currIntegrationOrder;  // cioitg
    uint8_t* computeJacobValidity;  // cjvitg
    double* currActualStepSize;     // cssitg
    uint8_t* doublePrecStates;      // dpsitg
    uint8_t* errsBasedOnCurrState;  // ecsitg
    uint8_t* forceExtraDerivEval;   // fdeitg
    int32_t* maxIntegOrder;         // mxoitg
    uint8_t* noExtraEvals;          // nxeitg
    double* jacobNonlinThresh;      // tjnitg
    uint8_t* twoSidedMatrixEval;    // tsmitg
    uint8_t* writeEventDescription; // weditg
    uint8_t* writeErrorSummary;     // wesitg
    uint8_t* writeNormalData;       // wnditg
    uint8_t* writeExtraData;        // wxditg
    int32_t* numDebugDumps;         // ndbug
    double* indVarInitVal;          // zzticg
    uint8_t* commIntOnEvent;        // cieitg
    int32_t* jacUpperBandwidth;     // ubwitg
    int32_t* jacLowerBandwidth;     // lbwitg
    int32_t* odepackMethodFlag;     // omfitg

    // Set by the solver when a communication interval is complete; not a setting.
    bool intervalDone;

private:
    // The object's own values, aimed at by a new object's pointers. Those that
    // SetDefaultValues leaves alone start at what a null pointer reads.
    double ownCommInterval;
    int32_t ownAlgoritm;
    int32_t ownStepsPerCint;
    double ownMaxStepSize;
    double ownMinStepSize;
    uint8_t ownMinStepSizeViolation;
    uint8_t ownStopFlag;
    int32_t ownNumCommIntsPerOuput;
    int32_t ownCurrIntegrationOrder;
    uint8_t ownComputeJacobValidity;
    double ownCurrActualStepSize;
    uint8_t ownDoublePrecStates;
    uint8_t ownErrsBasedOnCurrState;
    uint8_t ownForceExtraDerivEval;
    int32_t ownMaxIntegOrder;
    uint8_t ownNoExtraEvals;
    double ownJacobNonlinThresh;
    uint8_t ownTwoSidedMatrixEval;
    uint8_t ownWriteEventDescription;
    uint8_t ownWriteErrorSummary;
    uint8_t ownWriteNormalData;
    uint8_t ownWriteExtraData;
    int32_t ownNumDebugDumps;
    double ownIndVarInitVal;
    uint8_t ownCommIntOnEvent;
    int32_t ownJacUpperBandwidth;
    int32_t ownJacLowerBandwidth;
    int32_t ownOdepackMethodFlag;
};
