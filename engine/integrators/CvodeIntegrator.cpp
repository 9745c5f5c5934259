#include "engine/integrators/CvodeIntegrator.h"

#include <cmath>
#include <cstdio>
#include <new>

#include <cxxabi.h>

#include "engine/SharedValue.h"

#include <cvode/cvode.h>
#include <cvode/cvode_diag.h>
#include <cvode/cvode_ls.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_band.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_band.h>
#include <sunmatrix/sunmatrix_dense.h>

static_assert(sizeof(realtype) == sizeof(double), "the library must compute in double");

namespace {

// Any non-zero byte reads as a set stop flag; every writer stores 1.
const uint8_t kStopMarker = 2;

const char kCreationFailed[] = "ERROR: CVodeMalloc failed in CVODE.\n";
// Error-test failures on one step before the library gives up (its default is 7). A step
// that begins where a model input switched inside the previous one needs up to 8: three
// at its order, one per order down to 1, then one with its history reloaded.
const int kMaxErrorTestFailures = 10;
const char kInconsistentBandwidths[] =
    "Error: Inconsistent values for UBWITG and LBWITG supplied to CVODE.  Assuming dense matrix.";

int RightHandSide(realtype t, N_Vector y, N_Vector ydot, void* userData)
{
    auto* adapter = static_cast<CvodeIntegrator*>(userData);
    if (!adapter)
        return -1;
    return adapter->EvaluateForLibrary(t, N_VGetArrayPointer(y), N_VGetArrayPointer(ydot));
}

int ErrorWeightFunction(N_Vector y, N_Vector weights, void* userData)
{
    auto* adapter = static_cast<CvodeIntegrator*>(userData);
    if (!adapter)
        return -1;
    return adapter->ErrorWeights(N_VGetArrayPointer(y), N_VGetArrayPointer(weights));
}

void ErrorHandler(int errorCode, const char* module, const char* function, char* text, void* userData)
{
    if (auto* adapter = static_cast<CvodeIntegrator*>(userData))
        adapter->LibraryDiagnostic(errorCode, module, function, text);
}

bool Differs(double a, double b)
{
    return !(a == b);  // a NaN on either side differs
}

}  // namespace

CvodeIntegrator::CvodeIntegrator()
    : cvodeMemory(nullptr),
      solutionVector(nullptr),
      absoluteToleranceVector(nullptr),
      previousStates(nullptr),
      linearSolver(NoLinearSolver),
      jumpRestarts(0),
      context(nullptr),
      matrix(nullptr),
      linearSolverObject(nullptr),
      slopeVector(nullptr),
      probeVector(nullptr),
      previousTime(0.0),
      callEnd(0.0),
      insideCall(false),
      modelStopInsideCall(false),
      hostStopInsideCall(false)
{
    algorithmId = AlgorithmCvode;
    currentOrder = 2;
}

CvodeIntegrator::~CvodeIntegrator()
{
    CvodeIntegrator::Finalize();
}

bool CvodeIntegrator::Initialize(double* indVar_, uint32_t nOde_, double* odeStates_, double* odeDerivs_,
                                 double* odeICs_, uint32_t nDae_, double* daeStates_, double* daeResiduals_,
                                 double* daeICs_, DerivativeFunction derivativeFunction_)
{
    // A second set-up starts afresh; the library memory of the first is of no use.
    FreeMemory();
    delete[] previousStates;
    previousStates = nullptr;
    if (!Integrator::Initialize(indVar_, nOde_, odeStates_, odeDerivs_, odeICs_, nDae_, daeStates_, daeResiduals_,
                                daeICs_, derivativeFunction_))
        return false;
    if (nOde > 0) {
        previousStates = new (std::nothrow) double[nOde]();
        if (!previousStates) {
            Integrator::Finalize();
            return false;
        }
    }
    return true;
}

void CvodeIntegrator::Finalize()
{
    FreeMemory();
    if (context) {
        SUNContext_Free(&context);
        context = nullptr;
    }
    delete[] previousStates;
    previousStates = nullptr;
    Integrator::Finalize();
}

void CvodeIntegrator::FreeMemory()
{
    if (cvodeMemory)
        CVodeFree(&cvodeMemory);
    cvodeMemory = nullptr;
    if (linearSolverObject)
        SUNLinSolFree(linearSolverObject);
    linearSolverObject = nullptr;
    if (matrix)
        SUNMatDestroy(matrix);
    matrix = nullptr;
    if (solutionVector)
        N_VDestroy(solutionVector);
    solutionVector = nullptr;
    if (absoluteToleranceVector)
        N_VDestroy(absoluteToleranceVector);
    absoluteToleranceVector = nullptr;
    if (slopeVector)
        N_VDestroy(slopeVector);
    slopeVector = nullptr;
    if (probeVector)
        N_VDestroy(probeVector);
    probeVector = nullptr;
    linearSolver = NoLinearSolver;
}

bool CvodeIntegrator::CreateMemory()
{
    FreeMemory();
    // Without states, arrays or limits there is nothing the library could integrate.
    if (nOde == 0 || !indVar || !odeStates || !odeDerivs || !maxAbsoluteErrors || !maxRelativeErrors)
        return false;
    if (!context && SUNContext_Create(nullptr, &context) != 0) {
        context = nullptr;
        return false;
    }
    const sunindextype n = static_cast<sunindextype>(nOde);
    solutionVector = N_VNew_Serial(n, context);
    absoluteToleranceVector = N_VNew_Serial(n, context);
    slopeVector = N_VNew_Serial(n, context);
    probeVector = N_VNew_Serial(n, context);
    if (!solutionVector || !absoluteToleranceVector || !slopeVector || !probeVector)
        return false;
    double* y = N_VGetArrayPointer(solutionVector);
    double* atol = N_VGetArrayPointer(absoluteToleranceVector);
    for (uint32_t i = 0; i < nOde; ++i) {
        y[i] = odeStates[i];
        atol[i] = maxAbsoluteErrors[i];
    }

    cvodeMemory = CVodeCreate(CV_BDF, context);
    if (!cvodeMemory)
        return false;
    // First, so that no later diagnostic is printed.
    if (CVodeSetErrHandlerFn(cvodeMemory, ErrorHandler, this) != CV_SUCCESS)
        return false;
    if (CVodeInit(cvodeMemory, RightHandSide, *indVar, solutionVector) != CV_SUCCESS)
        return false;
    if (CVodeSetUserData(cvodeMemory, this) != CV_SUCCESS)
        return false;
    if (CVodeSetMaxErrTestFails(cvodeMemory, kMaxErrorTestFailures) != CV_SUCCESS)
        return false;
    if (!TolerancesUsable() || CVodeWFtolerances(cvodeMemory, ErrorWeightFunction) != CV_SUCCESS)
        return false;

    // The bandwidths are read only here, when the memory is made.
    const int32_t upper = settings.GetJacUpperBandwidth();
    const int32_t lower = settings.GetJacLowerBandwidth();
    LinearSolverKind kind = DenseSolver;
    if (upper < 0 && lower < 0) {
        kind = DenseSolver;
    } else if (upper == 0 && lower == 0) {
        kind = DiagonalSolver;
    } else if (upper > 0 && lower > 0 && static_cast<uint32_t>(upper) < nOde &&
               static_cast<uint32_t>(lower) < nOde) {
        kind = BandSolver;
    } else {
        // Also a band wider than the system, which the band solver does not take.
        WriteMessage(kInconsistentBandwidths);
    }

    if (kind == DiagonalSolver) {
        if (CVDiag(cvodeMemory) != CV_SUCCESS)
            return false;
    } else {
        matrix = kind == BandSolver ? SUNBandMatrix(n, upper, lower, context) : SUNDenseMatrix(n, n, context);
        if (!matrix)
            return false;
        linearSolverObject = kind == BandSolver ? SUNLinSol_Band(solutionVector, matrix, context)
                                                : SUNLinSol_Dense(solutionVector, matrix, context);
        if (!linearSolverObject)
            return false;
        // No Jacobian routine: the library's difference quotients.
        if (CVodeSetLinearSolver(cvodeMemory, linearSolverObject, matrix) != CV_SUCCESS)
            return false;
    }
    linearSolver = kind;
    return true;
}

bool CvodeIntegrator::TolerancesUsable()
{
    // The library would refuse a negative tolerance, but a NaN makes every weight NaN
    // without its noticing.
    bool usable = maxRelativeErrors[0] >= 0.0;
    const double* atol = N_VGetArrayPointer(absoluteToleranceVector);
    for (uint32_t i = 0; i < nOde && usable; ++i)
        usable = atol[i] >= 0.0;
    if (!usable)
        WriteMessage("ERROR: An error tolerance given to CVODE is negative or not a number.");
    return usable;
}

int CvodeIntegrator::ErrorWeights(const double* y, double* weights)
{
    // The relative tolerance is read whenever the library asks, so a change reaches the
    // running integration; the absolute ones are those copied when the memory was made.
    const double relative = maxRelativeErrors[0];
    const double* atol = N_VGetArrayPointer(absoluteToleranceVector);
    for (uint32_t i = 0; i < nOde; ++i) {
        const double tolerance = relative * std::fabs(y[i]) + atol[i];
        if (!(tolerance > 0.0))
            return -1;
        weights[i] = 1.0 / tolerance;
    }
    return 0;
}

void CvodeIntegrator::Step()
{
    // Without its arrays (never initialised, or finalized) there is nothing to step.
    if (nOde == 0 || !previousStates || !odeStates || !indVar) {
        FreeMemory();
        WriteMessage(kCreationFailed);
        StopOnFailure();
        return;
    }
    // Restart when the states or the time are not those the library left: a host write, a
    // restored checkpoint, a serviced event.
    bool restart = false;
    for (uint32_t i = 0; i < nOde; ++i) {
        if (Differs(previousStates[i], odeStates[i])) {
            restart = true;
            previousStates[i] = odeStates[i];
        }
    }
    if (cvodeMemory && Differs(previousTime, *indVar))
        restart = true;
    if (restartRequested) {
        restartRequested = false;
        restart = true;
    }
    if (restart)
        FreeMemory();

    if (!cvodeMemory && !CreateMemory()) {
        FreeMemory();
        WriteMessage(kCreationFailed);
        StopOnFailure();
        return;
    }

    SolveAlgebraicStates();
    FirstEvaluation();
    TraceStep("Start of step.");

    stepSizeChanged = false;
    const double h = stepSize;
    const double tout = *indVar + h;

    // What the stop flag holds before the call is kept; see EvaluateInsideCall for the call.
    const bool stopBeforeCall = settings.GetStopFlag();
    int result = CV_SUCCESS;
    realtype reached = *indVar;
    if (!TolerancesUsable()) {
        result = CV_ILL_INPUT;
    } else {
        pendingException = nullptr;
        insideCall = true;
        modelStopInsideCall = false;
        hostStopInsideCall = false;
        callEnd = h > 0.0 ? tout : HUGE_VAL;
        // The library's history holds the derivatives as they were up to here. A model
        // input that switched exactly here (a dosing pulse that begins or ends on the
        // step's start) is not in it, and the library would fail its error test again and
        // again on its way down to a history it can use, or accept a step across the
        // switch that it cannot judge. It starts afresh from here instead.
        if (!restart && h > 0.0 && HistoryMissesTheModel(h) && InputSwitchedHere(h) && !pendingException) {
            double* y = N_VGetArrayPointer(solutionVector);
            for (uint32_t i = 0; i < nOde; ++i)
                y[i] = odeStates[i];
            if (CVodeReInit(cvodeMemory, *indVar, solutionVector) == CV_SUCCESS)
                ++jumpRestarts;
        }
        // The library never integrates past tout: with its stop time there, it ends its
        // last step on tout instead of stepping past it and interpolating back, so no step
        // of its own can begin and end between two pulses of a model input. The stop time
        // is cleared once reached, so it is set for every call; a return at it is a success.
        if (!pendingException) {
            result = CVodeSetStopTime(cvodeMemory, tout);
            if (result == CV_SUCCESS) {
                result = CVode(cvodeMemory, tout, solutionVector, &reached, CV_NORMAL);
                if (result == CV_TSTOP_RETURN)
                    result = CV_SUCCESS;
            }
        }
        insideCall = false;
    }
    if (pendingException) {
        // The model's failure, out of the right-hand side: passed on as it was thrown.
        std::exception_ptr failure = pendingException;
        pendingException = nullptr;
        std::rethrow_exception(failure);
    }

    // A stop the model raised at one of the library's trial points says nothing about the
    // solution; the solver's evaluation at tout lets it raise it again. A host stop stays.
    if (modelStopInsideCall && !hostStopInsideCall && !stopBeforeCall)
        settings.SetStopFlag(false);
    if (result != CV_SUCCESS) {
        StopOnFailure();
        // The states below are those at the time the library reached.
        *indVar = reached;
    } else {
        *indVar = tout;
    }

    realtype hcur = 0.0;
    if (CVodeGetCurrentStep(cvodeMemory, &hcur) == CV_SUCCESS && hcur > 0.0 && Differs(hcur, h)) {
        stepSize = hcur;
        stepSizeChanged = true;
    }

    const double* y = N_VGetArrayPointer(solutionVector);
    for (uint32_t i = 0; i < nOde; ++i) {
        odeStates[i] = y[i];
        previousStates[i] = y[i];
    }
    previousTime = *indVar;
}

int CvodeIntegrator::EvaluateForLibrary(double t, const double* y, double* ydot)
{
    // After a failure the library may still ask once more; it gets no further evaluation.
    if (pendingException)
        return -1;
    try {
        for (uint32_t i = 0; i < nOde; ++i)
            odeStates[i] = y[i];
        // With the next step's input in its last derivative, the library would accept a
        // short last step before tout with an error far above its tolerance (its error
        // estimate vanishes for a step much shorter than the ones before).
        *indVar = TimeInsideStep(t, callEnd);
        EvaluateInsideCall();
        for (uint32_t i = 0; i < nOde; ++i)
            ydot[i] = odeDerivs[i];
        return 0;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Nothing may unwind through the library: kept and rethrown after its call returns.
        pendingException = std::current_exception();
        return -1;
    }
}

double CvodeIntegrator::WeightedDifference(const double* a, const double* b, double h) const
{
    // One relative tolerance for all states, the first state's.
    return WeightedRmsChange(a, b, h, maxRelativeErrors, 0, N_VGetArrayPointer(absoluteToleranceVector));
}

bool CvodeIntegrator::HistoryMissesTheModel(double h)
{
    // Only a memory that has taken steps has a history, and only at the time it reached.
    long steps = 0;
    realtype reachedTime = 0.0;
    if (!cvodeMemory || !slopeVector || CVodeGetNumSteps(cvodeMemory, &steps) != CV_SUCCESS || steps == 0 ||
        CVodeGetCurrentTime(cvodeMemory, &reachedTime) != CV_SUCCESS || Differs(reachedTime, *indVar) ||
        CVodeGetDky(cvodeMemory, reachedTime, 1, slopeVector) != CV_SUCCESS)
        return false;
    // The derivatives of the library's interpolating polynomial against the model's at
    // the step start. They differ by the corrector's residual only, unless an input
    // switched; in a stiff system that residual can look large too, which the probe in
    // InputSwitchedHere tells apart.
    return WeightedDifference(odeDerivs, N_VGetArrayPointer(slopeVector), h) > 1.0;  // false for a NaN
}

bool CvodeIntegrator::InputSwitchedHere(double h)
{
    // The model at the same states just before the step start: what differs from the
    // step start's own evaluation is what switched at this time.
    const double t = *indVar;
    double* right = N_VGetArrayPointer(slopeVector);
    double* left = N_VGetArrayPointer(probeVector);
    for (uint32_t i = 0; i < nOde; ++i)
        right[i] = odeDerivs[i];
    const bool evaluated = EvaluateForLibrary(std::nextafter(t, -HUGE_VAL), odeStates, left) == 0;
    *indVar = t;
    for (uint32_t i = 0; i < nOde; ++i)
        odeDerivs[i] = right[i];
    return evaluated && WeightedDifference(right, left, h) > 1.0;
}

void CvodeIntegrator::EvaluateInsideCall()
{
    // A failing algebraic solve at a trial point is dropped like the model's stop there.
    if (nDae > 0)
        CalculateAlgebraicStates();
    uint8_t* flag = settings.stopFlag;
    if (!flag || !insideCall || LoadShared(flag) != 0) {
        CalculateDerivatives();
        return;
    }
    CalculateDerivatives();
    if (LoadShared(flag) == 0)
        return;
    // The flag rose during this evaluation: the model's terminate condition at a trial
    // point, or a host stop that landed meanwhile. Both store 1; the model stores it again
    // at the same point, over a marker that still reads as set, so its text is not
    // written twice. A host stop does not come back.
    StoreShared<uint8_t>(flag, kStopMarker);
    CalculateDerivatives();
    if (LoadShared(flag) == kStopMarker)
        hostStopInsideCall = true;
    else
        modelStopInsideCall = true;
    // Set for the rest of the call.
    StoreShared<uint8_t>(flag, 1);
}

void CvodeIntegrator::LibraryDiagnostic(int errorCode, const char* module, const char* function, const char* text)
{
    // The library's report of the model's failure is not one: the failure itself follows.
    if (pendingException)
        return;
    const std::string message = FormatText("[%s %s]  %s\n  %s\n\n", module ? module : "CVODE",
                                           errorCode == CV_WARNING ? "WARNING" : "ERROR",
                                           function ? function : "", text ? text : "");
    cvwritemsg(message.c_str());
}

void CvodeIntegrator::cvwritemsg(const char* message)
{
    char msgBuff[512];
    // A longer text is cut at the buffer's end.
    std::snprintf(msgBuff, sizeof msgBuff, "%s\n", message ? message : "");
    WriteMessage(msgBuff);
}
