// Time, interval and state events of OdeSolver: queuing, servicing, and the location of
// zero crossings by checkpoint, restore and one Brent iteration per pass.
#include "engine/OdeSolver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/RootFinding.h"
#include "engine/Thread.h"

namespace {

// Puts the integrator's derivative arguments back however the service ends.
class DerivativeArgumentsGuard {
public:
    explicit DerivativeArgumentsGuard(Integrator* integrator)
        : integrator_(integrator), arg1_(integrator->derivArg1), arg2_(integrator->derivArg2)
    {
    }
    ~DerivativeArgumentsGuard()
    {
        integrator_->derivArg1 = arg1_;
        integrator_->derivArg2 = arg2_;
    }
    DerivativeArgumentsGuard(const DerivativeArgumentsGuard&) = delete;
    DerivativeArgumentsGuard& operator=(const DerivativeArgumentsGuard&) = delete;

private:
    Integrator* integrator_;
    uint32_t arg1_;
    uint32_t arg2_;
};

// Passes of the state-event search a stop waits for at most.
const int kSearchPassesAfterStop = 200;
// Steps a crossing is held at most after its service.
const int kHeldStepsAtMost = 64;
// Services of one state event closer together than this many search resolutions
// accumulate.
const double kAccumulationResolutions = 4.0;
const double kSqrtRounding = 1.4901161193847656e-08;  // 2^-26

OdeEvent* FindById(EventQueue& queue, uint32_t id)
{
    return static_cast<OdeEvent*>(queue.GetEvent(id));
}

}  // namespace

bool OdeSolver::AddEvent(uint32_t id, OdeEventType type, double value, uint32_t instanceIndex,
                         uint32_t eventNumber, bool* flag)
{
    switch (static_cast<int32_t>(type)) {
    case OdeTimeEvent:
        if (initializationInProgress)
            break;
        timeEvents.AddEvent(new OdeEvent(value, nextTimeEventId, OdeTimeEvent, value, instanceIndex,
                                         eventNumber, flag));
        ++nextTimeEventId;
        eventsQueuedSinceTarget = true;
        break;
    case OdeStateEvent:
    case OdeStateEventRising:
    case OdeStateEventFalling: {
        if (initializationInProgress) {
            stateEventsPresent = true;
            break;
        }
        if (!integrator || !indVar || integrator->solvingAlgebraicStates)
            break;
        // A state event first scheduled after the initial section: from now on every step
        // is checkpointed and starts with an exact reference.
        stateEventsPresent = true;
        EventQueue* target = nullptr;
        if (integrator->firstDerivEvalOfStep)
            target = &zcReference;
        else if (integrator->evaluationKind == EvaluationKind::StepEnd)
            target = &zcCurrent;
        if (!target)
            break;
        const double t = *indVar;
        OdeEvent* existing = FindById(*target, id);
        if (existing) {
            existing->SetTimeStamp(t);
            existing->value = value;
        } else {
            target->AddEvent(new OdeEvent(t, id, type, value, instanceIndex, eventNumber, flag));
        }
        break;
    }
    default:
        break;
    }
    return false;
}

void OdeSolver::AddIntervalEvent(uint32_t id, uint32_t instanceIndex, uint32_t eventNumber, double* interval)
{
    if (initializationInProgress || !indVar)
        return;
    const double t = *indVar;
    intervalEvents.AddEvent(new OdeEvent(t, id, OdeIntervalEvent, t, instanceIndex, eventNumber, interval));
    eventsQueuedSinceTarget = true;
}

void OdeSolver::ServiceEvent(OdeEvent* event)
{
    if (keepsInputHistories) {
        // What the point holds just before the service: the model was evaluated there
        // when a step reached it, but before the point was known to be kept.
        EvaluationScope before(integrator->evaluationKind, EvaluationKind::AroundService);
        integrator->CalculateDerivatives();
    }
    EvaluationScope service(integrator->evaluationKind, EvaluationKind::Service);
    DerivativeArgumentsGuard guard(integrator);
    integrator->derivArg1 = event->instanceIndex;
    integrator->derivArg2 = event->eventNumber;
    UpdateDelayStates(event->eventNumber);
    integrator->CalculateDerivatives();
}

bool OdeSolver::CompleteServicedPoint()
{
    if ((nDae == 0 && !keepsInputHistories) || !integrator || !indVar)
        return true;
    EvaluationScope service(integrator->evaluationKind, EvaluationKind::Service);
    // A failed solve leaves an iterate that solves nothing: the run ends keeping the
    // algebraic states last solved.
    double* const algebraic = integrator->daeStates;
    const std::vector<double> solved(algebraic, algebraic + (algebraic ? nDae : 0));
    if (nDae > 0 && !integrator->CalculateAlgebraicStates()) {
        std::copy(solved.begin(), solved.end(), algebraic);
        WriteMessage(Integrator::FormatText("Algebraic states not solved after an event's service at t = %.15g.",
                                            *indVar).c_str());
        StopOnFailure();
        return false;
    }
    EvaluationScope completed(integrator->evaluationKind, EvaluationKind::AroundService);
    integrator->CalculateDerivatives();
    return true;
}

bool OdeSolver::HandleIndependentVarEvents()
{
    if (!integrator || !indVar)
        return true;
    const bool describe = settings.GetWriteEventDescription();
    bool fired;
    bool serviced = false;
    do {
        fired = false;
        const double t = *indVar;

        EventQueue::Iterator it = timeEvents.GetListStart();
        while (!timeEvents.IsListEnd(it)) {
            OdeEvent* event = static_cast<OdeEvent*>(timeEvents.GetEvent(it));
            ++it;
            if (!event || !(std::fabs(event->value - t) <= TimeThreshold(t)))
                continue;
            timeEvents.RemoveEvent(event);
            // Owned here from now on, also when the service throws.
            std::unique_ptr<OdeEvent> owned(event);
            fired = true;
            if (event->flag)
                *event->flag = true;
            ServiceEvent(event);
            if (event->flag)
                *event->flag = false;
            if (describe)
                WriteMessage(Integrator::FormatText("Independent variable event number %ld serviced at %lf.",
                                                    static_cast<long>(event->eventNumber), t).c_str());
        }

        it = intervalEvents.GetListStart();
        while (!intervalEvents.IsListEnd(it)) {
            OdeEvent* event = static_cast<OdeEvent*>(intervalEvents.GetEvent(it));
            ++it;
            if (!event || !(std::fabs(event->value - t) <= TimeThreshold(t)))
                continue;
            fired = true;
            ServiceEvent(event);
            if (describe)
                WriteMessage(Integrator::FormatText("Interval event number %ld serviced at %lf.",
                                                    static_cast<long>(event->eventNumber), t).c_str());
            const double next = event->interval ? t + *event->interval : std::nan("");
            if (next - t > TimeThreshold(t)) {
                event->value = next;
            } else {
                // A period that would leave the event due again at once (missing, not
                // positive, not a number, or below the time tolerance) would repeat this
                // service without end.
                WriteMessage(Integrator::FormatText(
                    "Interval event number %ld removed at %lf: its period is missing or too small.",
                    static_cast<long>(event->eventNumber), t).c_str());
                intervalEvents.DeleteEvent(event);
            }
        }
        serviced = serviced || fired;
    } while (fired);
    return !serviced || CompleteServicedPoint();
}

bool OdeSolver::CheckForZeroCrossing(OdeEvent* reference, OdeEvent* current)
{
    if (!reference || !current)
        return false;
    const double r = reference->value;
    const double c = current->value;
    if (!(r * c <= 0.0) || r == 0.0)
        return false;
    switch (static_cast<int32_t>(reference->eventType)) {
    case OdeStateEvent: return true;
    case OdeStateEventRising: return c > r;
    case OdeStateEventFalling: return r > c;
    default: return false;
    }
}

bool OdeSolver::CheckForZeroCrossings()
{
    if (zcReference.GetNumberPendingEvents() == 0 || zcCurrent.GetNumberPendingEvents() == 0)
        return false;
    EventQueue* queues[] = {&zcReference, &zcCurrent};
    for (EventQueue* queue : queues)
        for (EventQueue::Iterator it = queue->GetListStart(); !queue->IsListEnd(it); ++it)
            if (Event* event = queue->GetEvent(it))
                static_cast<OdeEvent*>(event)->active = false;

    bool seen = false;
    for (EventQueue::Iterator it = zcReference.GetListStart(); !zcReference.IsListEnd(it); ++it) {
        OdeEvent* reference = static_cast<OdeEvent*>(zcReference.GetEvent(it));
        if (!reference || IsHeld(reference->GetEventId()))
            continue;
        OdeEvent* current = FindById(zcCurrent, reference->GetEventId());
        if (!current || !CheckForZeroCrossing(reference, current))
            continue;
        reference->active = true;
        current->active = true;
        seen = true;
    }
    return seen;
}

OdeSolver::Bracket OdeSolver::FindZeroCrossing(OdeEvent* reference, OdeEvent* current, OdeEvent* work,
                                                double* time, double minStep, double eps)
{
    double a = reference->GetTimeStamp();
    double fa = reference->value;
    double b = a;
    double fb = fa;
    if (work) {
        b = work->GetTimeStamp();
        fb = work->value;
    }
    double c = current->GetTimeStamp();
    double fc = current->value;
    if (b > c) {
        std::swap(b, c);
        std::swap(fb, fc);
    }
    bool converged = false;
    if (!RootFinding::Brent(a, fa, b, fb, c, fc, minStep, eps, converged))
        return Bracket::NoSignChange;
    if (time)
        *time = b;
    return converged ? Bracket::Located : Bracket::Trial;
}

double OdeSolver::SearchResolution(double t) const
{
    return std::fmax(minStepSize, TimeThreshold(t));
}

double OdeSolver::AccumulationGap(double t) const
{
    // A few search resolutions, and no less than the square root of the rounding error
    // relative to the time: over a flight that short, a state changes by less than its
    // steps' rounding of it, and the crossings located are noise.
    return std::fmax(kAccumulationResolutions * SearchResolution(t),
                     kSqrtRounding * std::fmax(std::fabs(t), commInterval));
}

OdeSolver::SearchMove OdeSolver::FindZeroCrossings()
{
    const double t = *indVar;
    const double eps = SearchResolution(t);
    double earliest = std::numeric_limits<double>::max();
    bool trial = false;
    bool located = false;

    for (EventQueue::Iterator it = zcReference.GetListStart(); !zcReference.IsListEnd(it); ++it) {
        OdeEvent* reference = static_cast<OdeEvent*>(zcReference.GetEvent(it));
        if (!reference || !reference->active)
            continue;
        OdeEvent* current = FindById(zcCurrent, reference->GetEventId());
        if (!current) {
            reference->active = false;
            continue;
        }
        OdeEvent* work = FindById(zcWork, reference->GetEventId());
        double x = 0.0;
        switch (FindZeroCrossing(reference, current, work, &x, minStepSize, eps)) {
        case Bracket::Located:
            if (x > earliest)
                break;  // stays active for a later pass
            if (x < earliest)
                pendingStateEvents.clear();
            earliest = x;
            pendingStateEvents.push_back(current);
            located = true;
            trial = false;
            break;
        case Bracket::Trial:
            if (settings.GetWriteEventDescription()) {
                WriteMessage(Integrator::FormatText("State event number %ld",
                                                    static_cast<long>(current->eventNumber)).c_str());
                WriteMessage(Integrator::FormatText("Window between %lf and %lf, current value = %le.",
                                                    x < t ? x : t, x < t ? t : x, current->value).c_str());
            }
            if (x < earliest) {
                earliest = x;
                trial = true;
                pendingStateEvents.clear();
                located = false;
            }
            break;
        case Bracket::NoSignChange:
            reference->active = false;
            current->active = false;
            if (work)
                work->active = false;
            break;
        }
    }

    if (trial) {
        stopTarget = earliest;
        return t >= earliest ? SearchMove::BackUpToTrial : SearchMove::StepOnToTrial;
    }
    if (located) {
        stopTarget = earliest;
        return SearchMove::Located;
    }
    return SearchMove::NothingLocated;
}

void OdeSolver::UpdateWorkZeroCrossingEventQueue()
{
    zcWork.DeleteAllEvents();
    for (EventQueue::Iterator it = zcCurrent.GetListStart(); !zcCurrent.IsListEnd(it); ++it)
        if (Event* event = zcCurrent.GetEvent(it))
            zcWork.AddEvent(new OdeEvent(static_cast<OdeEvent*>(event)));
}

OdeSolver::HeldCrossing* OdeSolver::FindHeld(uint32_t id)
{
    for (HeldCrossing& held : heldCrossings)
        if (held.id == id)
            return &held;
    return nullptr;
}

bool OdeSolver::IsHeld(uint32_t id) const
{
    return std::any_of(heldCrossings.begin(), heldCrossings.end(),
                       [id](const HeldCrossing& held) { return held.id == id; });
}

double* OdeSolver::LastServiceOf(uint32_t id)
{
    for (auto& last : lastServices)
        if (last.first == id)
            return &last.second;
    return nullptr;
}

void OdeSolver::ClearHeldCrossings()
{
    heldCrossings.clear();
    holdStepLimit = 0.0;
    holdStepCap = 0.0;
    heldSteps = 0;
}

void OdeSolver::UpdateHeldCrossings()
{
    if (heldCrossings.empty())
        return;
    bool judged = false;
    for (size_t i = 0; i < heldCrossings.size();) {
        HeldCrossing& held = heldCrossings[i];
        if (held.fresh) {
            held.fresh = false;
            ++i;
            continue;
        }
        judged = true;
        const OdeEvent* before = FindById(zcReference, held.id);
        const OdeEvent* after = FindById(zcCurrent, held.id);
        bool release = true;
        if (before && after && std::isfinite(after->value)) {
            const double c = after->value;
            if (held.fromPositive ? c > 0.0 : c < 0.0)
                release = true;  // back on the side it came from
            else if (c == 0.0)
                release = false;  // still on the root
            else
                release = !(std::fabs(c) < std::fabs(before->value));  // moving away, or not nearing it
        }
        if (release)
            heldCrossings.erase(heldCrossings.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    if (heldCrossings.empty()) {
        ClearHeldCrossings();
        return;
    }
    if (judged) {
        // A trajectory that stays on a root for ever must not keep the steps short.
        if (++heldSteps > kHeldStepsAtMost) {
            ClearHeldCrossings();
            return;
        }
        holdStepLimit = std::fmin(2.0 * holdStepLimit, holdStepCap);
    }
}

bool OdeSolver::DispatchPendingStateEvents()
{
    const double t = *indVar;
    const double resolution = SearchResolution(t);
    // An event that comes again sooner than the search can tell two crossings apart
    // accumulates (a ball coming to rest): its next crossings could only be missed.
    double cap = std::numeric_limits<double>::infinity();
    const double least = AccumulationGap(t);
    for (const OdeEvent* event : pendingStateEvents) {
        if (const double* last = LastServiceOf(event->GetEventId())) {
            const double gap = t - *last;
            if (gap < least) {
                WriteMessage(Integrator::FormatText(
                    "State events accumulate at t = %.15g: state event number %ld comes again %g after its "
                    "last service, closer than %g, below which the steps and the search cannot separate them.",
                    t, static_cast<long>(event->eventNumber), gap, least).c_str());
                pendingStateEvents.clear();
                StopOnFailure();
                return false;
            }
            cap = std::fmin(cap, gap / 2.0);
        }
    }

    const bool describe = settings.GetWriteEventDescription();
    for (OdeEvent* event : pendingStateEvents) {
        const uint32_t id = event->GetEventId();
        bool fromPositive = event->eventType == OdeStateEventFalling;
        if (event->eventType == OdeStateEvent) {
            for (const auto& side : crossingSides)
                if (side.first == id)
                    fromPositive = side.second;
        }
        if (event->flag)
            *event->flag = true;
        ServiceEvent(event);
        if (describe)
            WriteMessage(Integrator::FormatText("State event number %ld serviced at %lf.",
                                                static_cast<long>(event->eventNumber), *indVar).c_str());
        if (event->flag)
            *event->flag = false;
        event->value = 0.0;

        if (double* last = LastServiceOf(id))
            *last = t;
        else
            lastServices.emplace_back(id, t);
        if (HeldCrossing* held = FindHeld(id))
            *held = {id, fromPositive, true};
        else
            heldCrossings.push_back({id, fromPositive, true});
    }
    pendingStateEvents.clear();
    holdStepCap = cap;
    holdStepLimit = std::fmin(2.0 * resolution, cap);
    heldSteps = 0;
    return CompleteServicedPoint();
}

bool OdeSolver::SearchStep()
{
    if (!CalcStepSize()) {
        StopOnStepSizeFailure();
        return false;
    }
    IntegratorStep();
    return true;
}

bool OdeSolver::HandleStateEvents()
{
    // No crossing: the states hold the step's end, which is kept.
    if (!integrator || !indVar || !CheckForZeroCrossings())
        return true;

    const double keptStepSize = stepSize;
    const double keptStopTarget = stopTarget;
    const double keptScaledIntervalStart = scaledIntervalStart;
    // Any way out of the search that does not end the interval heads again for the
    // target the interval was heading for.
    auto restoreKept = [&]() {
        stepSize = keptStepSize;
        stopTarget = keptStopTarget;
        scaledIntervalStart = keptScaledIntervalStart;
    };

    pendingStateEvents.clear();
    zcWork.DeleteAllEvents();
    // The side each crossing comes from, before the search moves the references.
    crossingSides.clear();
    for (EventQueue::Iterator it = zcReference.GetListStart(); !zcReference.IsListEnd(it); ++it) {
        const OdeEvent* reference = static_cast<OdeEvent*>(zcReference.GetEvent(it));
        if (reference && reference->active)
            crossingSides.emplace_back(reference->GetEventId(), reference->value > 0.0);
    }

    int passesAfterStop = 0;
    for (;;) {
        // Every pass takes one integrator step: a run that is ended or paused stops here,
        // as before any step of Step, between whole steps.
        Thread::SafePoint();
        // A step that failed ends the search: the states it left behind are no base for
        // locating anything. A stop does not, at first: the step that crossed is cut back
        // to the crossing and the event serviced, so that the run does not end on a point
        // past an event it never serviced, and the stop is taken right after, at the
        // event. Bisection locates it in some fifty passes; a search whose steps are short
        // may take far more, and a stop must end the run in bounded time.
        if (RunFailed() || (settings.GetStopFlag() && ++passesAfterStop > kSearchPassesAfterStop)) {
            // Given up: the states hold the last search step's end, nothing serviced; the
            // run ends there.
            restoreKept();
            return true;
        }
        switch (FindZeroCrossings()) {
        case SearchMove::StepOnToTrial:
            storage.SetPosition(0);
            if (!checkPoint.Save()) {
                WriteMessage("Unable to checkpoint state variables.");
                StopOnFailure();
                return false;
            }
            if (!SearchStep())
                return false;
            break;
        case SearchMove::BackUpToTrial: {
            storage.SetPosition(0);
            const bool restored = checkPoint.Restore();
            if (restored) {
                integrator->restartRequested = true;
            } else {
                WriteMessage("Unable to restore state variables.");
                StopOnFailure();
            }
            UpdateWorkZeroCrossingEventQueue();
            if (!restored)
                return false;
            if (!SearchStep())
                return false;
            break;
        }
        case SearchMove::Located: {
            if (stopTarget > *indVar) {
                if (!SearchStep())
                    return false;
                if (RunFailed()) {
                    // The step to the crossing failed: its states, nothing serviced.
                    restoreKept();
                    return true;
                }
            }
            // The states hold the crossing, serviced (or, when that failed, the point
            // where it failed).
            const bool serviced = DispatchPendingStateEvents();
            restoreKept();
            if (!serviced)
                return false;
            if (settings.GetCommIntOnEvent()) {
                settings.intervalDone = true;
                // The grid advanced when the interval end became the target; an event
                // short of that end leaves the end for the next Step to reach.
                const double t = *indVar;
                if (intervalEnd - t > TimeThreshold(t))
                    scaledIntervalStart = scaledStartBeforeAdvance;
            }
            return true;
        }
        case SearchMove::NothingLocated:
            // No root after all: the states hold the last search step's end, kept; go on
            // towards the interval's own target, not towards the last trial time.
            restoreKept();
            return true;
        }
    }
}
