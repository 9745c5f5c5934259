#include "engine/OdeSolver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/Thread.h"
#include "engine/integrators/AdamsBashforth2Integrator.h"
#include "engine/integrators/AdamsMoultonIntegrator.h"
#include "engine/integrators/CvodeIntegrator.h"
#include "engine/integrators/EulerIntegrator.h"
#include "engine/integrators/GearStiffIntegrator.h"
#include "engine/integrators/OdepackIntegrator.h"
#include "engine/integrators/PlaceholderIntegrators.h"
#include "engine/integrators/RosenbrockIntegrator.h"
#include "engine/integrators/RungeKutta2Integrator.h"
#include "engine/integrators/RungeKutta4Integrator.h"
#include "engine/integrators/RungeKuttaFehlberg2Integrator.h"
#include "engine/integrators/RungeKuttaFehlberg5Integrator.h"

OdeSolver::OdeSolver()
    : algorithm(static_cast<IntegrationAlgorithm>(6)),
      indVar(nullptr),
      nOde(0),
      odeStates(nullptr),
      odeDerivs(nullptr),
      odeICs(nullptr),
      nDae(0),
      daeStates(nullptr),
      daeResiduals(nullptr),
      daeICs(nullptr),
      nDelay(0),
      delayStates(nullptr),
      delayPending(nullptr),
      delayICs(nullptr),
      delayEventKey(nullptr),
      derivativeFunction(nullptr),
      stepSize(0.01),
      minStepSize(1e-10),
      maxStepSize(1e10),
      initializationInProgress(false),
      commInterval(0.1),
      intervalSteps(0.0),
      lastCommInterval(-1.0),
      gridScale(1.0),
      stepsPerCommInterval(10),
      firstStep(true),
      stopTarget(0.0),
      scaledIntervalStart(0.0),
      scaledIntervalEnd(0.0),
      intervalEnd(0.0),
      nominalStepSize(0.01),
      timeTolerance(1e-15),
      integrator(nullptr),
      stateEventsPresent(false),
      nextTimeEventId(1),
      regridRequested(false),
      eventsQueuedSinceTarget(false),
      modelStopAsked(false),
      runFailed(false),
      scaledStartBeforeAdvance(0.0)
{
    settings.SetStopFlag(false);
}

OdeSolver::~OdeSolver()
{
    if (integrator) {
        integrator->Finalize();
        delete integrator;
        integrator = nullptr;
    }
    zcReference.DeleteAllEvents();
    zcCurrent.DeleteAllEvents();
    zcWork.DeleteAllEvents();
    pendingStateEvents.clear();
    timeEvents.DeleteAllEvents();
    intervalEvents.DeleteAllEvents();
    DropServicedSinceAccepted();
    delete[] delayEventKey;
    delayEventKey = nullptr;
    checkPoint.Finalize();
    storage.Finalize();
}

bool OdeSolver::Initialize(IntegrationAlgorithm algorithm_, double* indVar_, uint32_t nOde_,
                           double* odeStates_, double* odeDerivs_, double* odeICs_, uint32_t nDae_,
                           double* daeStates_, double* daeResiduals_, double* daeICs_,
                           uint32_t nDelay_, double* delayStates_, double* delayPending_,
                           double* delayICs_, DerivativeFunction derivativeFunction_)
{
    settings.SetStopFlag(false);
    runFailed = false;
    modelStopAsked = false;
    ClearMessages();

    lastCommInterval = -1.0;
    gridScale = 1.0;
    stepsPerCommInterval = 10;
    commInterval = 0.1;
    intervalSteps = 0.0;
    scaledIntervalStart = 0.0;
    scaledStartBeforeAdvance = 0.0;
    stopTarget = 0.0;
    stepSize = 0.01;
    proposedByIntegrator = false;
    stateEventsPresent = false;
    keepsInputHistories = false;
    inputJumps.clear();
    firstStep = true;
    ClearHeldCrossings();
    accepted.kept = false;
    serviceRecords.clear();
    pendingStateEvents.clear();
    accumulationPending = false;

    algorithm = algorithm_;
    indVar = indVar_;
    nOde = nOde_;
    odeStates = odeStates_;
    odeDerivs = odeDerivs_;
    odeICs = odeICs_;
    nDae = nDae_;
    daeStates = daeStates_;
    daeResiduals = daeResiduals_;
    daeICs = daeICs_;
    nDelay = nDelay_;
    delayStates = delayStates_;
    delayPending = delayPending_;
    delayICs = delayICs_;
    derivativeFunction = derivativeFunction_;

    if (!storage.Initialize())
        return false;

    checkPoint.Initialize(1, &storage, nullptr, nullptr);
    if (indVar)
        checkPoint.AddCheckedBlock(indVar, sizeof(double), PrimaryStateStorage);
    if (odeStates)
        checkPoint.AddCheckedBlock(odeStates, nOde * sizeof(double), PrimaryStateStorage);
    if (daeStates)
        checkPoint.AddCheckedBlock(daeStates, nDae * sizeof(double), PrimaryStateStorage);
    if (delayStates) {
        checkPoint.AddCheckedBlock(delayStates, nDelay * sizeof(double), PrimaryStateStorage);
        delete[] delayEventKey;
        delayEventKey = new uint32_t[nDelay]();
    }

    InitializeIntegrator();
    CopyInitCondsToStates();
    return true;
}

void OdeSolver::Finalize()
{
    if (integrator) {
        integrator->Finalize();
        delete integrator;
        integrator = nullptr;
    }
    delete[] delayEventKey;
    delayEventKey = nullptr;
    checkPoint.Finalize();
    storage.Finalize();
}

bool OdeSolver::InitializeIntegrator()
{
    if (integrator) {
        integrator->Finalize();
        delete integrator;
        integrator = nullptr;
    }
    switch (static_cast<int32_t>(algorithm)) {
    case AlgorithmAdamsMoulton: integrator = new AdamsMoultonIntegrator; break;
    case AlgorithmGearStiff: integrator = new GearStiffIntegrator; break;
    case AlgorithmEuler: integrator = new EulerIntegrator; break;
    case AlgorithmRungeKutta2: integrator = new RungeKutta2Integrator; break;
    case AlgorithmRungeKutta4: integrator = new RungeKutta4Integrator; break;
    case AlgorithmUserDefined: integrator = new UserDefinedIntegrator; break;
    case AlgorithmRungeKuttaFehlberg2: integrator = new RungeKuttaFehlberg2Integrator; break;
    case AlgorithmRungeKuttaFehlberg5: integrator = new RungeKuttaFehlberg5Integrator; break;
    case AlgorithmDassl: integrator = new DasslIntegrator; break;
    case AlgorithmBulirschStoer: integrator = new BulirschStoerIntegrator; break;
    case AlgorithmRosenbrock: integrator = new RosenbrockIntegrator; break;
    case AlgorithmAdamsBashforth2: integrator = new AdamsBashforth2Integrator; break;
    case AlgorithmDlsodes: integrator = new OdepackIntegrator; break;
    case AlgorithmCvode: integrator = new CvodeIntegrator; break;
    default:
        // No class for this code in this build: the solver stays without an integrator
        // and Step says so.
        break;
    }
    if (!integrator)
        return true;
    integrator->settings.Copy(&settings);
    return integrator->Initialize(indVar, nOde, odeStates, odeDerivs, odeICs, nDae, daeStates,
                                  daeResiduals, daeICs, derivativeFunction);
}

bool OdeSolver::IsSupportedAlgorithm(IntegrationAlgorithm value)
{
    switch (static_cast<int32_t>(value)) {
    case 1: case 2: case 3: case 4: case 5: case 8: case 9: case 12: case 13: case 14: case 15:
        return true;
    default:
        return false;
    }
}

OdeSolver::StepGroup OdeSolver::GroupOf(IntegrationAlgorithm value)
{
    switch (static_cast<int32_t>(value)) {
    case 3: case 4: case 5: case 7:
        return FixedStepGroup;
    case 1: case 2: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
        return VariableStepGroup;
    default:
        return OtherStepGroup;
    }
}

void OdeSolver::SetDerivativeFunction(DerivativeFunction f)
{
    derivativeFunction = f;
    if (integrator)
        integrator->SetDerivativeFunction(f);
}

void OdeSolver::SetDerivFuncArg1(uint32_t a)
{
    if (integrator)
        integrator->derivArg1 = a;
}

void OdeSolver::SetDerivFuncArg2(uint32_t a)
{
    if (integrator)
        integrator->derivArg2 = a;
}

void OdeSolver::SetInitializationInProgress(bool value)
{
    initializationInProgress = value;
    if (integrator)
        integrator->initializationInProgress = value;
}

void OdeSolver::Restart(double h)
{
    stepSize = h;
    proposedByIntegrator = false;
    if (integrator)
        integrator->restartRequested = true;
}

namespace {

// std::fmax without the library call (it runs several times per step): the larger
// operand, a NaN giving way to the other, the second of two equal ones.
inline double Larger(double a, double b)
{
    return (a > b || b != b) ? a : b;
}

}  // namespace

double OdeSolver::TimeThreshold(double x) const
{
    // A NaN interval must not turn every comparison false.
    return timeTolerance * Larger(std::fabs(x), commInterval);
}

void OdeSolver::GridOf(double interval, double* scale, double* steps) const
{
    double s = 1.0;
    double scaled = interval;
    for (;;) {
        *scale = s;
        scaled = s * interval;
        const double whole = std::trunc(scaled + 0.5);
        if (std::fabs(scaled - whole) <= timeTolerance && scaled > 0.5)
            break;
        // Also ends for an interval that no scale makes whole or finite, so a bad
        // interval cannot keep this loop going.
        if (scaled * timeTolerance > 1.0 || !std::isfinite(scaled))
            break;
        s *= 10.0;
    }
    *steps = std::trunc(scaled + 0.5);
}

double OdeSolver::GridUnits(double t, double scale, double interval) const
{
    // A time that rounding has put next to a whole number of grid units (an interval end
    // a continue starts from) is taken as that number, so that the grid does not drift
    // from the one a run in one go keeps: k/100 times 100 is not always k.
    const double scaled = scale * t;
    const double whole = std::nearbyint(scaled);
    if (std::fabs(scaled - whole) <= timeTolerance * Larger(std::fabs(t), interval) * scale)
        return whole;
    return scaled;
}

bool OdeSolver::SnapToGrid(double interval, double tolerance, double* time) const
{
    if (!indVar || !time || !(interval > 0.0) || !std::isfinite(interval) || !std::isfinite(*time))
        return false;
    double scale = 1.0;
    double steps = 0.0;
    GridOf(interval, &scale, &steps);
    if (!(steps >= 1.0) || !std::isfinite(scale))
        return false;
    const double start = GridUnits(*indVar, scale, interval);
    const double k = std::nearbyint((scale * *time - start) / steps);
    if (!(k >= 1.0))
        return false;
    const double end = (start + k * steps) / scale;
    if (!(std::fabs(end - *time) <= tolerance))
        return false;
    *time = end;
    return true;
}

bool OdeSolver::CalcIntervalEnd()
{
    const double t = indVar ? *indVar : 0.0;
    if (commInterval != lastCommInterval || regridRequested) {
        regridRequested = false;
        GridOf(commInterval, &gridScale, &intervalSteps);
        lastCommInterval = commInterval;
        scaledIntervalStart = GridUnits(t, gridScale, commInterval);
    }

    scaledIntervalEnd = scaledIntervalStart + intervalSteps;
    intervalEnd = scaledIntervalEnd / gridScale;
    scaledStartBeforeAdvance = scaledIntervalStart;

    double candidate = 0.0;
    if (CheckForIndependentVarEvents(&candidate) && intervalEnd - candidate > TimeThreshold(candidate)) {
        stopTarget = candidate;
        return true;
    }
    stopTarget = intervalEnd;
    scaledIntervalStart = scaledIntervalEnd;
    return true;
}

void OdeSolver::BringTargetForward(double stepStart)
{
    const double t = *indVar;
    EventQueue* queues[] = {&timeEvents, &intervalEvents};
    for (EventQueue* queue : queues) {
        for (EventQueue::Iterator it = queue->GetListStart(); !queue->IsListEnd(it); ++it) {
            OdeEvent* event = static_cast<OdeEvent*>(queue->GetEvent(it));
            if (event && event->value < t - TimeThreshold(t) && event->value >= stepStart - TimeThreshold(stepStart))
                event->value = t;
        }
    }
    double candidate = 0.0;
    if (!CheckForIndependentVarEvents(&candidate) || !(stopTarget - candidate > TimeThreshold(candidate)))
        return;
    // The grid moved on when the interval end became the target; that end is still to be
    // reached after the event.
    if (stopTarget == intervalEnd)
        scaledIntervalStart = scaledStartBeforeAdvance;
    stopTarget = candidate;
}

bool OdeSolver::CheckForIndependentVarEvents(double* candidate)
{
    const double largest = std::numeric_limits<double>::max();
    const double t = indVar ? *indVar : 0.0;
    double c = largest;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(syncPointsLock);
        for (double p : syncPoints) {
            if (p < largest && p > t) {
                c = p;
                found = true;
                break;
            }
        }
    }
    EventQueue* queues[] = {&timeEvents, &intervalEvents};
    for (EventQueue* queue : queues) {
        for (EventQueue::Iterator it = queue->GetListStart(); !queue->IsListEnd(it); ++it) {
            OdeEvent* event = static_cast<OdeEvent*>(queue->GetEvent(it));
            if (!event)
                continue;
            found = true;
            if (event->value < c)
                c = event->value;
        }
    }
    if (candidate)
        *candidate = c;
    return found;
}

bool OdeSolver::CalcStepSize()
{
    const double t = indVar ? *indVar : 0.0;
    const double distance = stopTarget - t;
    switch (GroupOf(algorithm)) {
    case FixedStepGroup: {
        // A count of 0 is an infinite quotient: one step per interval, bounded by maxt and
        // the target below.
        double h = stepsPerCommInterval > 0 ? commInterval / static_cast<double>(stepsPerCommInterval)
                                            : std::numeric_limits<double>::infinity();
        stepLimit = StepLimit::StepsPerInterval;
        if (maxStepSize < h) {
            h = maxStepSize;
            stepLimit = StepLimit::MaxStep;
        }
        // Step ends lie on the interval's start + k h, each computed from the start rather
        // than summed: a sum drifts by a rounding error a step, so a step meant to end on a
        // model's switch (a drinking bout's edge) ended beside it and the next step's
        // stages saw the switch. After an event inside the interval the steps go back onto
        // these ends. The step is the difference of two times, so the states advance by
        // what the clock does (far from t = 0, t + h is h rounded to the time's resolution).
        const double start = scaledStartBeforeAdvance / gridScale;
        if (std::isfinite(h) && t + h > t && t >= start) {
            double k;
            if (t == fixedStepEnds.end && start == fixedStepEnds.start && h == fixedStepEnds.step) {
                // On the end the last step was given: the next one, as the quotient below
                // gives it, without a division a step.
                k = fixedStepEnds.k + 1.0;
            } else {
                k = std::floor((t - start) / h) + 1.0;
                // An end t already lies on, within rounding, is passed.
                if (start + k * h - t <= Larger(std::fmin(TimeThreshold(t), 0.5 * h), 1e-6 * h))
                    k += 1.0;
            }
            const double end = start + k * h;
            fixedStepEnds = {start, h, k, end};
            h = end - t;
        }
        // When a full step would stop short of the target by no more than a rounding error,
        // take the whole distance, so the interval ends exactly on its grid time (a model
        // testing t >= stoptime must see the end) and no step of a rounding error's length
        // follows.
        if (!(h < distance) || distance - h <= Larger(TimeThreshold(t + h), 1e-6 * h)) {
            h = distance;
            stepLimit = StepLimit::Target;
        }
        stepSize = h;
        break;
    }
    case VariableStepGroup: {
        stepLimit = maxStepSize < stepSize ? StepLimit::MaxStep : StepLimit::Proposal;
        double m = stepSize < maxStepSize ? stepSize : maxStepSize;
        stepSize = m;
        if (m <= 0.0)
            return false;
        // An integrator's own proposal below what the time can hold (just after an event
        // far from t = 0) is raised to two units of the time's last place, so the steps
        // below, however the distance is split, still move it; a step the settings give
        // (maxt, the first step cint/nstp) is not changed, and fails.
        if (stepLimit == StepLimit::Proposal && proposedByIntegrator) {
            const double least = 2.0 * (std::nextafter(std::fabs(t), std::numeric_limits<double>::infinity()) -
                                        std::fabs(t));
            if (m < least)
                m = least;
        }
        nominalStepSize = m;
        // The count of steps stays a double: a tiny step over a long distance would
        // overflow a 32-bit count.
        const double k = std::trunc(distance / m + 0.999999);
        stepSize = k >= 1.0 ? distance / k : distance;
        break;
    }
    case OtherStepGroup:
        break;
    }
    // A step below the time's resolution leaves the time where it is: the run would step
    // for ever.
    return stepSize > 0.0 && t + stepSize > t;
}

bool OdeSolver::IntegratorStep()
{
    if (!integrator)
        return true;
    modelStopAsked = false;
    {
        // The step's evaluations are at trial points: the model's stop raised at one of
        // them is not taken, and the step is completed whatever the stop flag says.
        EvaluationScope trial(integrator->evaluationKind, EvaluationKind::InsideStep);
        if (GroupOf(algorithm) == VariableStepGroup) {
            integrator->stepSize = stepSize;
            // Adams-Bashforth takes the step it is given, as the fixed-step methods do.
            if (algorithm == AlgorithmAdamsBashforth2)
                integrator->stepSize = StepTheTimeTakes(stepSize);
            integrator->Step();
            // A shortening made only to land on the target must not persist.
            stepSize = integrator->stepSizeChanged ? integrator->stepSize : nominalStepSize;
            if (integrator->stepSizeChanged)
                proposedByIntegrator = true;
        } else {
            integrator->stepSize = StepTheTimeTakes(stepSize);
            integrator->Step();
        }
        // The algebraic states at the point reached complete the step, before the model
        // sees that point: what it decides there (its stop, its state-event values) must
        // rest on them. Their iteration's evaluations are trial points too.
        if (nDae > 0 && !integrator->CalculateAlgebraicStates()) {
            StopOnFailure();
            return true;
        }
    }
    // At the point the step reached.
    EvaluationScope end(integrator->evaluationKind, EvaluationKind::StepEnd);
    integrator->CalculateDerivatives();
    return true;
}

double OdeSolver::StepTheTimeTakes(double h) const
{
    // A method that advances the states by the step it is given and the time to its start
    // plus that step, rounded to the time's resolution, is given the step the time takes:
    // far from t = 0 the states would otherwise drift from the clock.
    const double start = *indVar;
    return (start + h) - start;
}

bool OdeSolver::ModelStopTakenHere()
{
    if (!integrator)
        return true;
    switch (integrator->evaluationKind) {
    case EvaluationKind::InsideStep:
        return false;
    case EvaluationKind::StepEnd:
        modelStopAsked = true;
        return false;
    case EvaluationKind::Section:
    case EvaluationKind::KeptPoint:
    case EvaluationKind::Service:
    case EvaluationKind::AroundService:
        break;
    }
    return true;
}

void OdeSolver::StopOnFailure()
{
    runFailed = true;
    settings.SetStopFlag(true);
}

void OdeSolver::ClearRunFailure()
{
    runFailed = false;
    if (integrator)
        integrator->runFailed = false;
}

bool OdeSolver::ReadyToStep()
{
    if (integrator && indVar && IsSupportedAlgorithm(static_cast<IntegrationAlgorithm>(integrator->algorithmId)))
        return true;
    // Without a working integrator the time would never advance and the model's loop
    // would never end.
    WriteMessage(Integrator::FormatText("No integrator available for integration algorithm %ld.",
                                        static_cast<long>(algorithm)).c_str());
    StopOnFailure();
    return false;
}

void OdeSolver::StopOnStepSizeFailure()
{
    const double t = indVar ? *indVar : 0.0;
    if (stopTarget - t < -TimeThreshold(t))
        WriteMessage(Integrator::FormatText("Stop target %lf lies before the independent variable %lf.",
                                            stopTarget, t).c_str());
    else if (stepSize > 0.0 && !(t + stepSize > t))
        WriteMessage(Integrator::FormatText("%s %g is too short to advance the time at t = %.17g.",
                                            StepLimitName(), stepSize, t).c_str());
    else
        WriteMessage(Integrator::FormatText("Step size %le is not positive at %lf.", stepSize, t).c_str());
    StopOnFailure();
}

const char* OdeSolver::StepLimitName() const
{
    switch (stepLimit) {
    case StepLimit::StepsPerInterval: return "The step cint/nstp";
    case StepLimit::MaxStep: return "The maximum step maxt";
    case StepLimit::Proposal: return proposedByIntegrator ? "The integrator's step" : "The step cint/nstp";
    case StepLimit::Target: break;
    }
    return "The step";
}

bool OdeSolver::Step()
{
    settings.intervalDone = false;
    if (!ReadyToStep())
        return false;

    integrator->computeJacobValidity = settings.GetComputeJacobValidity();
    integrator->maxOrder = settings.GetMaxIntegOrder();
    integrator->jacobNonlinThresh = settings.GetJacobNonlinThresh();
    integrator->twoSidedMatrixEval = settings.GetTwoSidedMatrixEval();
    integrator->writeNormalData = settings.GetWriteNormalData();
    integrator->writeExtraData = settings.GetWriteExtraData();
    integrator->outsideCodeRan = true;

    // An interval that is not a positive finite number has no grid.
    if (!(commInterval > 0.0) || !std::isfinite(commInterval)) {
        WriteMessage("Communication interval negative or zero.");
        StopOnFailure();
        return false;
    }
    // Taken as unsigned, a negative count would make billions of steps. Every algorithm
    // refuses it, as the interval above: the variable-step ones take their first step
    // from it. A count of 0 is one step per interval (CalcStepSize).
    if (stepsPerCommInterval < 0) {
        WriteMessage(Integrator::FormatText("Steps per communication interval negative: %ld.",
                                            static_cast<long>(stepsPerCommInterval)).c_str());
        StopOnFailure();
        return false;
    }
    firstStep = false;
    eventsQueuedSinceTarget = false;
    // A run continued after its state events accumulated: the states still hold the
    // crossing it failed on. Stepping on would leave it behind, unserviced (a ball at rest
    // falling through its floor); a cause that persists fails the run again here.
    if (accumulationPending && !pendingStateEvents.empty() && !DispatchPendingStateEvents())
        return false;
    CalcIntervalEnd();
    // An interval below the time's resolution ends where it starts: the model's loop
    // would call again and again without the time moving.
    if (!(intervalEnd > scaledStartBeforeAdvance / gridScale)) {
        WriteMessage(Integrator::FormatText("The communication interval cint %g is too short to advance the "
                                            "time at t = %.17g.", commInterval, *indVar).c_str());
        StopOnFailure();
        return false;
    }

    try {
        return StepOn();
    } catch (...) {
        // Ended inside a step, a service or a search: back to the last point kept.
        ReturnToAcceptedPoint();
        throw;
    }
}

bool OdeSolver::StepOn()
{
    for (;;) {
        KeepAcceptedPoint();
        // A run that is ended or paused stops here, between whole steps, so the time
        // and states stay at the last completed step.
        Thread::SafePoint();
        if (settings.GetStopFlag())
            break;
        if (!CalcStepSize()) {
            StopOnStepSizeFailure();
            return false;
        }
        // Short steps off a crossing just serviced (HeldCrossing). A shorter step (to a time
        // event, to the interval's end) is one of them: only a step that ends off the root
        // releases the crossing (UpdateHeldCrossings).
        if (holdStepLimit > 0.0 && stepSize > holdStepLimit)
            stepSize = holdStepLimit;
        LandOnInputJumps();
        integrator->recordsCrossings = stateEventsPresent;
        if (stateEventsPresent) {
            storage.SetPosition(0);
            if (!checkPoint.Save()) {
                WriteMessage("Unable to checkpoint state variables.");
                StopOnFailure();
                return false;
            }
        }
        const double stepStart = *indVar;
        IntegratorStep();
        if (!HandleStateEvents()) {
            StopOnFailure();
            return false;
        }
        UpdateHeldCrossings();
        if (modelStopAsked && !RunFailed()) {
            // The point is kept, every state event before it serviced: the model decides
            // its stop again there, and this time it is taken.
            modelStopAsked = false;
            EvaluationScope kept(integrator->evaluationKind, EvaluationKind::KeptPoint);
            integrator->CalculateDerivatives();
        }
        if (eventsQueuedSinceTarget) {
            eventsQueuedSinceTarget = false;
            BringTargetForward(stepStart);
        }
        const double t = *indVar;
        if (stopTarget - t <= TimeThreshold(t)) {
            if (!HandleIndependentVarEvents())
                return false;
            if (settings.GetCommIntOnEvent() || intervalEnd - t <= TimeThreshold(t)) {
                settings.intervalDone = true;
                break;
            }
            CalcIntervalEnd();
        }
        if (settings.intervalDone) {
            if (!HandleIndependentVarEvents())
                return false;
            break;
        }
    }

    settings.SetCurrIntegrationOrder(integrator->currentOrder);
    settings.SetCurrActualStepSize(integrator->stepSize);
    return true;
}

void OdeSolver::CopyInitCondsToStates()
{
    if (delayICs) {
        for (uint32_t i = 0; i < nDelay; ++i) {
            if (delayStates)
                delayStates[i] = delayICs[i];
            if (delayPending)
                delayPending[i] = delayICs[i];
        }
    }
    if (integrator)
        integrator->CopyInitCondsToStates();
}

void OdeSolver::CopyStatesToInitConds()
{
    if (delayICs && delayStates) {
        for (uint32_t i = 0; i < nDelay; ++i)
            delayICs[i] = delayStates[i];
    }
    if (integrator)
        integrator->CopyStatesToInitConds();
}

void OdeSolver::UpdateDelayStates(uint32_t eventNumber)
{
    if (!delayEventKey || !delayStates || !delayPending)
        return;
    for (uint32_t i = 0; i < nDelay; ++i) {
        if (delayEventKey[i] == eventNumber)
            delayStates[i] = delayPending[i];
    }
}

bool OdeSolver::SaveState()
{
    storage.SetPosition(0);
    if (!checkPoint.Save()) {
        WriteMessage("Unable to checkpoint state variables.");
        return false;
    }
    return true;
}

bool OdeSolver::RestoreState()
{
    storage.SetPosition(0);
    if (!checkPoint.Restore()) {
        WriteMessage("Unable to restore state variables.");
        return false;
    }
    if (integrator)
        integrator->restartRequested = true;
    return true;
}

void OdeSolver::KeepAcceptedPoint()
{
    // Kept before every step: copies into storage sized once, nothing allocated.
    const std::pair<const double*, uint32_t> blocks[] = {
        {odeStates, nOde}, {odeDerivs, nOde}, {daeStates, nDae}, {delayStates, nDelay}};
    size_t count = indVar ? 1 : 0;
    for (const auto& block : blocks)
        if (block.first)
            count += block.second;
    std::vector<double>& v = accepted.values;
    v.resize(count);
    double* to = v.data();
    if (indVar)
        *to++ = *indVar;
    for (const auto& block : blocks)
        if (block.first)
            to = std::copy(block.first, block.first + block.second, to);
    accepted.stepSize = stepSize;
    if (!heldCrossings.empty() || !accepted.heldCrossings.empty())
        accepted.heldCrossings = heldCrossings;
    accepted.holdStepLimit = holdStepLimit;
    accepted.holdStepCap = holdStepCap;
    accepted.heldSteps = heldSteps;
    if (!serviceRecords.empty() || !accepted.serviceRecords.empty())
        accepted.serviceRecords = serviceRecords;
    accepted.stepBeforeHold = stepBeforeHold;
    accepted.kept = true;
    if (!servicedSinceAccepted.empty() || !rearmedSinceAccepted.empty())
        DropServicedSinceAccepted();
}

void OdeSolver::ReturnToAcceptedPoint()
{
    // A service left half done leaves its flag set.
    for (OdeEvent* event : pendingStateEvents)
        if (event && event->flag)
            *event->flag = false;
    pendingStateEvents.clear();
    accumulationPending = false;
    zcWork.DeleteAllEvents();
    for (OdeEvent* event : servicedSinceAccepted) {
        if (event->flag)
            *event->flag = false;
        timeEvents.AddEvent(event);
    }
    servicedSinceAccepted.clear();
    // Latest first: an event serviced twice gets its first due time back.
    for (auto it = rearmedSinceAccepted.rbegin(); it != rearmedSinceAccepted.rend(); ++it)
        it->first->value = it->second;
    rearmedSinceAccepted.clear();
    if (!accepted.kept)
        return;
    const double* v = accepted.values.data();
    if (indVar)
        *indVar = *v++;
    const std::pair<double*, uint32_t> blocks[] = {
        {odeStates, nOde}, {odeDerivs, nOde}, {daeStates, nDae}, {delayStates, nDelay}};
    for (const auto& block : blocks) {
        if (!block.first)
            continue;
        std::copy(v, v + block.second, block.first);
        v += block.second;
    }
    stepSize = accepted.stepSize;
    heldCrossings = accepted.heldCrossings;
    holdStepLimit = accepted.holdStepLimit;
    holdStepCap = accepted.holdStepCap;
    heldSteps = accepted.heldSteps;
    serviceRecords = accepted.serviceRecords;
    stepBeforeHold = accepted.stepBeforeHold;
    // The integrator's history went on past the point.
    if (integrator)
        integrator->restartRequested = true;
}

void OdeSolver::DropServicedSinceAccepted()
{
    for (OdeEvent* event : servicedSinceAccepted)
        delete event;
    servicedSinceAccepted.clear();
    rearmedSinceAccepted.clear();
}

void OdeSolver::AddInputJump(double t)
{
    if (!indVar || !(t - *indVar > TimeThreshold(t)) || !std::isfinite(t))
        return;
    const auto at = std::lower_bound(inputJumps.begin(), inputJumps.end(), t);
    if (at != inputJumps.end() && *at == t)
        return;
    inputJumps.insert(at, t);
}

void OdeSolver::LandOnInputJumps()
{
    const double t = *indVar;
    // Those reached: the steps after a jump must not build on the history of the steps
    // before it, across the jump.
    const auto passed = std::upper_bound(inputJumps.begin(), inputJumps.end(), t + TimeThreshold(t));
    if (passed != inputJumps.begin() && t - *(passed - 1) <= TimeThreshold(t))
        integrator->restartRequested = true;
    inputJumps.erase(inputJumps.begin(), passed);
    if (!inputJumps.empty() && inputJumps.front() - t < stepSize)
        stepSize = inputJumps.front() - t;
}

void OdeSolver::ClearSyncPoints()
{
    std::lock_guard<std::mutex> lock(syncPointsLock);
    syncPoints.clear();
}

void OdeSolver::AddSyncPoints(int count, const double* times)
{
    if (count <= 0 || !times)
        return;
    std::lock_guard<std::mutex> lock(syncPointsLock);
    MergeSyncPoints(syncPoints, count, times);
}

void OdeSolver::SetSyncPoints(const std::vector<double>& times)
{
    std::lock_guard<std::mutex> lock(syncPointsLock);
    syncPoints = times;
}

void OdeSolver::MergeSyncPoints(std::vector<double>& into, int count, const double* times)
{
    if (count <= 0 || !times)
        return;
    const std::vector<double> added(times, times + count);
    std::vector<double> merged;
    merged.reserve(added.size() + into.size());
    size_t n = 0;
    size_t o = 0;
    while (n < added.size() && o < into.size()) {
        if (added[n] < into[o]) {
            merged.push_back(added[n++]);
        } else if (added[n] == into[o]) {
            merged.push_back(added[n++]);
            ++o;
        } else {
            merged.push_back(into[o++]);
        }
    }
    merged.insert(merged.end(), added.begin() + static_cast<std::ptrdiff_t>(n), added.end());
    merged.insert(merged.end(), into.begin() + static_cast<std::ptrdiff_t>(o), into.end());
    into.swap(merged);
}

void OdeSolver::ClearEventQueues()
{
    accumulationPending = false;
    inputJumps.clear();
    DropServicedSinceAccepted();
    zcReference.DeleteAllEvents();
    zcCurrent.DeleteAllEvents();
    zcWork.DeleteAllEvents();
    pendingStateEvents.clear();
    timeEvents.DeleteAllEvents();
    intervalEvents.DeleteAllEvents();
}

void OdeSolver::WriteMessage(const char* text)
{
    messageText.Append(messageBuffer, text);
}

void OdeSolver::ClearMessages()
{
    messageBuffer.clear();
    if (integrator)
        integrator->messageBuffer.clear();
}

void OdeSolver::DebugDump(const char* label)
{
    const std::string rule(62, '=');
    std::printf("%s\n", rule.c_str());
    std::printf("Beginning of debug dump: [%s]\n", label ? label : "");
    std::printf("\tIntegration Alg: %ld\n", static_cast<long>(algorithm));
    std::printf("\tIndependent Var: %le\n", indVar ? *indVar : 0.0);
    std::printf("\tNum Integration States: %ld\n", static_cast<long>(nOde));
    std::printf("\tNum Algebraic States: %ld\n", static_cast<long>(nDae));
    std::printf("\tNum Delay States: %ld\n", static_cast<long>(nDelay));
    std::printf("\tCommunication Interval: %le\n", commInterval);
    std::printf("\tNum Steps per Communication Interval: %ld\n", static_cast<long>(stepsPerCommInterval));
    std::printf("\tStep Size: %le\n", stepSize);
    std::printf("\tMin Step Size: %le\n", minStepSize);
    std::printf("\tMax Step Size: %le\n", maxStepSize);
    std::printf("End of debug dump...\n");
    std::printf("%s\n", rule.c_str());
}
