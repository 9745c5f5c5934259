#include "engine/integrators/OdepackIntegrator.h"

#include <climits>
#include <cmath>
#include <new>
#include <string>

#include "engine/Thread.h"
#include "engine/odepack/PlimOdepack.h"

namespace {

const int32_t kDefaultMethodFlag = 222;
// DLSODES's own bound on the steps of one call (MXSTEP's default), kept for the calls of
// one step each that make up a solver's step.
const int32_t kStepsPerCall = 500;

// Adams or BDF with functional iteration, an internally generated sparse Jacobian or a
// diagonal approximation: the flags that need neither a Jacobian routine nor a given
// sparsity structure.
bool AcceptedMethodFlag(int32_t value)
{
    switch (value) {
    case 210: case 212: case 213: case 220: case 222: case 223:
        return true;
    default:
        return false;
    }
}

// A call that waits for the process-wide lock gives up once the run it belongs to has
// been ended: the run leaves at once, as it would at its next step.
int RunEnded()
{
    return Thread::CancelRequested() ? 1 : 0;
}

}  // namespace

OdepackIntegrator::OdepackIntegrator()
    : methodFlagPending(true),
      itol(4),
      itask(4),
      istate(1),
      iopt(0),
      mf(kDefaultMethodFlag),
      rwork(nullptr),
      lrw(0),
      iwork(nullptr),
      liw(0),
      neq(0),
      previousStates(nullptr),
      previousTime(0.0),
      commonBlocks(nullptr),
      switchRestarts(0),
      tout(0.0)
{
    algorithmId = AlgorithmDlsodes;
}

OdepackIntegrator::~OdepackIntegrator()
{
    OdepackIntegrator::Finalize();
}

bool OdepackIntegrator::Initialize(double* indVar_, uint32_t nOde_, double* odeStates_, double* odeDerivs_,
                                   double* odeICs_, uint32_t nDae_, double* daeStates_, double* daeResiduals_,
                                   double* daeICs_, DerivativeFunction derivativeFunction_)
{
    if (!Integrator::Initialize(indVar_, nOde_, odeStates_, odeDerivs_, odeICs_, nDae_, daeStates_,
                                daeResiduals_, daeICs_, derivativeFunction_))
        return false;
    // Room for a Jacobian with all n^2 elements present; the sizes are ODEPACK integers.
    const uint64_t n = nOde;
    const uint64_t realWords = 3 * n * n + 32 * n + 30;
    const uint64_t intWords = n + 30;
    if (realWords > INT_MAX) {
        Finalize();
        return false;
    }
    neq = static_cast<int32_t>(n);
    lrw = static_cast<int32_t>(realWords);
    liw = static_cast<int32_t>(intWords);
    istate = 1;
    rwork = new (std::nothrow) double[realWords]();
    iwork = new (std::nothrow) int32_t[intWords]();
    previousStates = new (std::nothrow) double[n]();
    if (!rwork || !iwork || !previousStates) {
        Finalize();
        return false;
    }
    return true;
}

void OdepackIntegrator::Finalize()
{
    delete[] rwork;
    rwork = nullptr;
    delete[] iwork;
    iwork = nullptr;
    delete[] previousStates;
    previousStates = nullptr;
    plimodepack_state_destroy(commonBlocks);
    commonBlocks = nullptr;
    lrw = 0;
    liw = 0;
    neq = 0;
    Integrator::Finalize();
}

void OdepackIntegrator::ChooseMethodFlag()
{
    const int32_t requested = settings.GetOdepackMethodFlag();
    if (AcceptedMethodFlag(requested)) {
        mf = requested;
    } else {
        WriteMessage("Error: Invalid value of OMFITG supplied to ODEPACK.  Using default value of 222.");
        mf = kDefaultMethodFlag;
    }
    methodFlagPending = false;
}

void OdepackIntegrator::Refuse(const char* reason)
{
    WriteMessage((std::string("ERROR: DLSODES cannot be used: ") + reason + ".").c_str());
    StopOnFailure();
}

void OdepackIntegrator::Step()
{
    const double h = stepSize;
    if (!indVar || (nOde > 0 && (!odeStates || !odeDerivs || !previousStates || !rwork || !iwork ||
                                 !lastLibraryEvaluation))) {
        Refuse("its work arrays are missing");
        return;
    }

    // A state or the time changed outside DLSODES (a host write, a model event, a restored
    // checkpoint) makes its history invalid.
    bool restart = !(previousTime == *indVar);
    for (uint32_t i = 0; i < nOde; ++i) {
        if (!(previousStates[i] == odeStates[i])) {
            restart = true;
            previousStates[i] = odeStates[i];
        }
    }
    if (restartRequested) {
        restartRequested = false;
        restart = true;
    }

    if (methodFlagPending)
        ChooseMethodFlag();

    stepSizeChanged = false;
    const double stepStart = *indVar;
    tout = stepStart + h;
    StartLibraryStep(stepStart, tout);
    TraceStep("Start of step.");
    // After a failed call DLSODES only accepts a new start.
    if (restart || istate < 0)
        istate = 1;

    if (neq == 0) {
        *indVar = tout;  // nothing for DLSODES to integrate
        return;
    }
    if (TooShortForLibrary(stepStart, tout)) {
        // Taken here, not by DLSODES; it starts afresh after it.
        istate = 1;
        TakeStepOutsideLibrary(stepStart, h, "DLSODES");
        for (uint32_t i = 0; i < nOde; ++i)
            previousStates[i] = odeStates[i];
        previousTime = *indVar;
        return;
    }
    if (!commonBlocks) {
        commonBlocks = plimodepack_state_create();
        if (!commonBlocks) {
            const char* reason = plimodepack_check();
            Refuse(reason ? reason : "out of memory");
            return;
        }
        plimodepack_state_set_ended(commonBlocks, &RunEnded);
    }

    // A model input that switched here (a dosing pulse that begins or ends on the step's
    // start) is not in DLSODES's history, and it cannot reload one that holds it: it
    // starts afresh here instead. Per-state tolerances, as DLSODES has them (ITOL 4).
    if (istate == 2 && InputSwitchedAtStepStart(h, maxRelativeErrors, 1, maxAbsoluteErrors)) {
        istate = 1;
        ++switchRestarts;
    }

    // TCRIT = TOUT: DLSODES never steps past the end of the solver's step. Stepping past
    // TOUT and interpolating back, it chose its own steps beyond it, so a step of its own
    // could begin and end between two pulses of a model's input and never see them; the
    // solver keeps its steps within the step limit and the interval end.
    // One step a call (ITASK 5), so that the last steps can be chosen: where a step of its
    // own would leave a sliver before TOUT, it was cut to that sliver, which became its
    // step and its proposal (the solver's next step), and it crept back up from there,
    // 1.2e-5 for a step of 2.5e-2 after a restart at 1e8. The distance is halved instead.
    itask = 5;
    int result = PLIMODEPACK_CALLED;
    for (int32_t steps = 0;; ++steps) {
        if (steps == kStepsPerCall) {
            istate = -1;  // what DLSODES answers after MXSTEP steps in one call
            break;
        }
        // A step that ends within 100 rounding errors of TCRIT is taken as ending on it:
        // then no sliver is left, and after a halving the second half is such a step.
        double end = tout;
        const double remaining = tout - *indVar;
        const double next = rwork[11];  // HCUR, its next step
        const double sliver = remaining - next;
        if (istate == 2 && sliver > 100.0 * kEpsilon * (std::fabs(*indVar) + next) && sliver < 0.5 * next)
            end = *indVar + 0.5 * remaining;
        rwork[0] = end;
        // Its T apart from the model's time, which each evaluation sets to the time it shows.
        double reached = *indVar;
        try {
            result = plimodepack_dlsodes(commonBlocks, &Evaluate, &Message, this, &neq, odeStates, &reached, &end,
                                         &itol, maxRelativeErrors, maxAbsoluteErrors, &itask, &istate, &iopt,
                                         rwork, &lrw, iwork, &liw, &mf);
        } catch (...) {
            // The call was left half way: its state in the COMMON blocks is lost.
            istate = 1;
            throw;
        }
        *indVar = reached;
        if (result != PLIMODEPACK_CALLED || libraryTrialFailed || istate < 0 || !(*indVar < tout))
            break;
    }
    if (result == PLIMODEPACK_ENDED && !(*indVar == stepStart)) {
        // Ended between two of its steps: back to the step's start, which DLSODES has left.
        for (uint32_t i = 0; i < nOde; ++i)
            odeStates[i] = previousStates[i];
        *indVar = stepStart;
        istate = 1;
    }
    if (result == PLIMODEPACK_ENDED) {
        Thread::SafePoint();  // leaves: nothing of the step was taken
        return;
    }
    if (result == PLIMODEPACK_NESTED) {
        Refuse("a call of it is already running");
        return;
    }
    if (result != PLIMODEPACK_CALLED) {
        const char* reason = plimodepack_check();
        Refuse(reason ? reason : "its problem state is missing");
        return;
    }

    if (libraryTrialFailed) {
        // DLSODES has no way to reject a point its right-hand side cannot evaluate, so
        // what it returned rests on one: the run fails at the step start, the last point
        // solved, and DLSODES starts afresh if it is continued.
        FailAtTrialPoint("DLSODES");
        for (uint32_t i = 0; i < nOde; ++i)
            odeStates[i] = previousStates[i];
        *indVar = stepStart;
        istate = 1;
        previousTime = stepStart;
        return;
    }
    if (istate < 0) {
        StopOnFailure();
        WriteOdepackErrorDescription(istate);
        // The time stays where DLSODES stopped, the time of the states it returned. Its
        // steps end on TCRIT to within rounding, so where it fails at once that time can
        // lie an ulp before the step start: the time does not go back.
        if (*indVar < stepStart)
            *indVar = stepStart;
    } else {
        *indVar = tout;
    }
    // HCUR, the step DLSODES would try next; a failed call leaves nothing to adopt.
    const double hcur = rwork[11];
    if (istate > 0 && !(hcur == h)) {
        stepSize = hcur;
        stepSizeChanged = true;
    }
    for (uint32_t i = 0; i < nOde; ++i)
        previousStates[i] = odeStates[i];
    previousTime = *indVar;
}

void OdepackIntegrator::Evaluate(void* user, const int*, const double* t, double* y, double* ydot)
{
    OdepackIntegrator* self = static_cast<OdepackIntegrator*>(user);
    if (!self || !t)
        return;
    // In a run the model does not raise its stop at DLSODES's trial points
    // (EvaluationKind::InsideStep): a stop set during the call is the host's, and stays.
    // A point without algebraic solution fails the run after the call.
    self->EvaluateForLibrary(*t, y, ydot);
}

void OdepackIntegrator::Message(void* user, const char* text, size_t length)
{
    OdepackIntegrator* self = static_cast<OdepackIntegrator*>(user);
    if (self)
        self->WriteMessage(std::string(text, length).c_str());
}

void OdepackIntegrator::WriteOdepackErrorDescription(long value)
{
    switch (value) {
    case -1:
        WriteMessage("ERROR: Exceeded max allowed number of integration steps in DLSODES.");
        break;
    case -2:
        WriteMessage("ERROR: Requested accuracy exceeds machine precision.  Reduce error tolerances.");
        break;
    case -3:
        WriteMessage("ERROR: Illegal input to DLSODES detected.");
        break;
    case -4:
        WriteMessage("ERROR: Repeated error test failures on a single step (possible singularity, or invalid "
                     "input to LSODES.");
        break;
    case -5:
        WriteMessage("ERROR: Repeated convergence test failures on a single step (possible inaccuracy in "
                     "Jacobian computation.");
        break;
    case -6:
        WriteMessage("ERROR: Pure relative error control was requested on a variable which now has a value of "
                     "zero.");
        break;
    case -7:
        WriteMessage("ERROR: Fatal error in sparse solver.");
        break;
    default:
        WriteMessage("ERROR: Unrecognized error code returned by LSODES.");
        break;
    }
}
