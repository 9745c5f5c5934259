#include "engine/integrators/CvodeIntegrator.h"

#include <cmath>
#include <cstdio>
#include <new>

#include <cxxabi.h>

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
    return adapter->EvaluateRightHandSide(t, N_VGetArrayPointer(y), N_VGetArrayPointer(ydot));
}

int ErrorWeightFunction(N_Vector y, N_Vector weights, void* userData)
{
    auto* adapter = static_cast<CvodeIntegrator*>(userData);
    if (!adapter)
        return -1;
    return adapter->ErrorWeights(N_VGetArrayPointer(y), N_VGetArrayPointer(weights));
}

int JacobianFunction(realtype t, N_Vector y, N_Vector, SUNMatrix jacobian, void* userData, N_Vector, N_Vector,
                     N_Vector)
{
    auto* adapter = static_cast<CvodeIntegrator*>(userData);
    if (!adapter)
        return -1;
    return adapter->JacobianWithAlgebraicStatesHeld(t, N_VGetArrayPointer(y), jacobian);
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
      previousTime(0.0)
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
    linearSolver = NoLinearSolver;
    // A new memory has no history.
    lastLibraryEvaluationValid = false;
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
    if (!solutionVector || !absoluteToleranceVector)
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
        if (CVodeSetLinearSolver(cvodeMemory, linearSolverObject, matrix) != CV_SUCCESS)
            return false;
        // Without algebraic states the library's own difference quotients. With them its
        // quotients would re-solve the algebraic states at every perturbed point, and their
        // increments lie far below the tolerance the algebraic states are solved to: the
        // columns came out as that solver's noise over the increment (the corrector then
        // ran off, 0.2 or 217 where the answer is 0.02).
        if (nDae > 0 && CVodeSetJacFn(cvodeMemory, JacobianFunction) != CV_SUCCESS)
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
    if (nOde == 0 || !previousStates || !odeStates || !indVar || !lastLibraryEvaluation) {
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

    stepSizeChanged = false;
    const double h = stepSize;
    const double tout = *indVar + h;
    StartLibraryStep(*indVar, tout);
    TraceStep("Start of step.");

    if (TooShortForLibrary(*indVar, tout)) {
        // Taken here, not by CVODE; it starts afresh after it.
        FreeMemory();
        TakeStepOutsideLibrary(*indVar, h, "CVODE");
        for (uint32_t i = 0; i < nOde; ++i)
            previousStates[i] = odeStates[i];
        previousTime = *indVar;
        return;
    }

    int result = CV_SUCCESS;
    realtype reached = *indVar;
    if (!TolerancesUsable()) {
        result = CV_ILL_INPUT;
    } else {
        pendingException = nullptr;
        // The library's history holds the derivatives as they were up to here. A model
        // input that switched here (a dosing pulse that begins or ends on the step's
        // start) is not in it, and the library would fail its error test again and again
        // on its way down to a history it can use, or accept a step across the switch that
        // it cannot judge. It starts afresh from here instead. One relative tolerance for
        // all states, as the library has it.
        const double* atol = N_VGetArrayPointer(absoluteToleranceVector);
        if (!restart && InputSwitchedAtStepStart(h, maxRelativeErrors, 0, atol)) {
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
        result = CVodeSetStopTime(cvodeMemory, tout);
        if (result == CV_SUCCESS) {
            result = CVode(cvodeMemory, tout, solutionVector, &reached, CV_NORMAL);
            if (result == CV_TSTOP_RETURN)
                result = CV_SUCCESS;
        }
    }
    if (pendingException) {
        // The model's failure, out of the right-hand side: passed on as it was thrown.
        std::exception_ptr failure = pendingException;
        pendingException = nullptr;
        std::rethrow_exception(failure);
    }

    // A stop set during the call is the host's (the model raises none inside a step,
    // EvaluationKind::InsideStep): it stays, and the run ends after this step.
    if (result != CV_SUCCESS) {
        // Where the library gave up on trial points without algebraic solution, the
        // solver's own words say why.
        if (libraryTrialFailed)
            FailAtTrialPoint("CVODE");
        StopOnFailure();
        // The states below are those at the time the library reached.
        *indVar = reached;
    } else {
        *indVar = tout;
    }
    // Trial points it rejected and recovered from are no failure.
    trialFailureText.clear();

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

int CvodeIntegrator::EvaluateRightHandSide(double t, const double* y, double* ydot)
{
    // After a failure the library may still ask once more; it gets no further evaluation.
    if (pendingException)
        return -1;
    try {
        // A trial point without algebraic solution is a recoverable error of the
        // right-hand side: the library retries with a shorter step.
        return EvaluateForLibrary(t, y, ydot) ? 0 : 1;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Nothing may unwind through the library: kept and rethrown after its call returns.
        pendingException = std::current_exception();
        return -1;
    }
}

int CvodeIntegrator::JacobianWithAlgebraicStatesHeld(double t, const double* y, _generic_SUNMatrix* jacobian)
{
    if (pendingException)
        return -1;
    try {
        // The model at (t, y) with its algebraic states solved there; then each state is
        // moved with them held, as the engine's own methods difference their Jacobians.
        if (!EvaluateForLibrary(t, y, nullptr))
            return 1;
        const double* f0 = lastLibraryEvaluation;
        const double relative = maxRelativeErrors[0];
        const double* atol = N_VGetArrayPointer(absoluteToleranceVector);
        const bool band = linearSolver == BandSolver;
        const sunindextype upper = band ? SM_UBAND_B(jacobian) : 0;
        const sunindextype lower = band ? SM_LBAND_B(jacobian) : 0;
        for (uint32_t j = 0; j < nOde; ++j) {
            const double kept = odeStates[j];
            RestoreOnExit restore(&odeStates[j], kept);
            const double scale = relative * std::fabs(kept) + atol[j];
            double increment = kSqrtEpsilon * std::fmax(std::fabs(kept), scale);
            if (!(increment > 0.0))
                increment = kSqrtEpsilon;
            odeStates[j] = kept + increment;
            increment = odeStates[j] - kept;
            CalculateDerivatives();
            const sunindextype column = static_cast<sunindextype>(j);
            for (uint32_t i = 0; i < nOde; ++i) {
                const sunindextype row = static_cast<sunindextype>(i);
                const double value = (odeDerivs[i] - f0[i]) / increment;
                if (!band)
                    SM_COLUMN_D(jacobian, column)[row] = value;
                else if (row - column <= lower && column - row <= upper)
                    SM_ELEMENT_B(jacobian, row, column) = value;
            }
        }
        for (uint32_t i = 0; i < nOde; ++i)
            odeDerivs[i] = f0[i];
        return 0;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        pendingException = std::current_exception();
        return -1;
    }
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
