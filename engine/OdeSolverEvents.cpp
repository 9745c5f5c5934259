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
// Steps towards a located crossing at most: each is asked for the whole distance left.
const int kStepsToCrossingAtMost = 16;
// Steps a crossing is held at most after its service.
const int kHeldStepsAtMost = 64;
// Services of one state event closer together than this many search resolutions
// accumulate.
const double kAccumulationResolutions = 4.0;
// A crossing value that can move no further from its root between two services than the
// states' relative tolerance of the furthest it could at an earlier one hardly leaves the
// root: its crossings are integration error, not motion. The fraction is no less than the
// rounding of a difference, and no more than a hundredth, whatever the tolerance.
const double kSqrtRounding = 1.4901161193847656e-08;  // 2^-26
const double kLargestReachFraction = 1e-2;
// Gaps each at least this much shorter than the one before shrink toward a point.
const double kShrinking = 0.99;
// Services this many search resolutions apart, on such a crossing, chatter on the root.
const double kChatterResolutions = 64.0;
// A reference value of exactly 0 that stands for its side, relative to the other end's.
const double kZeroSideScale = 0x1p-40;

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
            if (target == &zcReference)
                existing->zeroSide = SideOfZero(existing, value, t);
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
    // The model may change anything here, a discrete input of its derivatives too: no
    // history from before the service describes the derivatives after it, nor the
    // algebraic solver's matrices its residuals.
    integrator->restartRequested = true;
    integrator->algebraicJacobianStale = true;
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
            // Kept until the next accepted point: a run that ends before it queues the
            // event again (ReturnToAcceptedPoint).
            servicedSinceAccepted.push_back(event);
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
            rearmedSinceAccepted.emplace_back(event, event->value);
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
                rearmedSinceAccepted.pop_back();
                intervalEvents.DeleteEvent(event);
            }
        }
        serviced = serviced || fired;
    } while (fired);
    return !serviced || CompleteServicedPoint();
}

double OdeSolver::SideOfZero(const OdeEvent* reference, double value, double t)
{
    if (value != 0.0)
        return 0.0;
    // Serviced here: the crossing is over, and the 0 starts none.
    const ServiceRecord* record = RecordOf(reference->GetEventId());
    if (record && record->serviced && record->last == t)
        return 0.0;
    // Not serviced here: the function came to the root from the side of its previous
    // reference, and a crossing from there must still be seen.
    if (reference->value > 0.0)
        return 1.0;
    if (reference->value < 0.0)
        return -1.0;
    return reference->zeroSide;
}

bool OdeSolver::CheckForZeroCrossing(OdeEvent* reference, OdeEvent* current)
{
    if (!reference || !current)
        return false;
    const double r = reference->value != 0.0 ? reference->value : reference->zeroSide;
    const double c = current->value;
    // Signs compared, not their product: the product of two tiny values underflows to 0.
    if (!((r > 0.0 && c <= 0.0) || (r < 0.0 && c >= 0.0)))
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
        if (!reference)
            continue;
        OdeEvent* current = FindById(zcCurrent, reference->GetEventId());
        if (!current)
            continue;
        ServiceRecord* record = RecordOf(reference->GetEventId());
        if (!record) {
            serviceRecords.push_back({reference->GetEventId(), false, current->GetTimeStamp(), 0.0, 0.0, 0.0, 0.0});
            record = &serviceRecords.back();
        }
        if (IsHeld(reference->GetEventId()) || !CheckForZeroCrossing(reference, current))
            continue;
        // The rate through the root over the step that crossed: the search's last steps
        // are too short to tell it far from t = 0.
        const double span = current->GetTimeStamp() - reference->GetTimeStamp();
        record->rate = span > 0.0 ? std::fabs(current->value - reference->value) / span : 0.0;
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
    double c = current->GetTimeStamp();
    double fc = current->value;
    if (fa == 0.0 && reference->zeroSide != 0.0 && fc != 0.0) {
        // A root at the reference point itself, approached from zeroSide: a value of
        // that side far smaller than the other end's keeps the bracket and makes the
        // search close in on the reference point, instead of taking it as the root
        // located, behind the current point.
        fa = reference->zeroSide * std::fabs(fc) * kZeroSideScale;
    }
    double b = a;
    double fb = fa;
    if (work) {
        b = work->GetTimeStamp();
        fb = work->value;
    }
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

OdeSolver::ServiceRecord* OdeSolver::RecordOf(uint32_t id)
{
    for (ServiceRecord& record : serviceRecords)
        if (record.id == id)
            return &record;
    return nullptr;
}

double OdeSolver::CrossingReach(const OdeEvent* event, double t)
{
    const ServiceRecord* record = RecordOf(event->GetEventId());
    // Without a rate (a step that did not move the value) there is no reach to judge.
    if (!record || !(record->rate > 0.0) || !std::isfinite(record->rate))
        return std::nan("");
    return record->rate * (t - record->last);
}

std::string OdeSolver::AccumulationAt(const OdeEvent* event, double t)
{
    const ServiceRecord* record = RecordOf(event->GetEventId());
    if (!record || !record->serviced)
        return std::string();
    const double gap = t - record->last;
    const double resolution = SearchResolution(t);
    const long number = static_cast<long>(event->eventNumber);
    // Closer than the search can tell two crossings apart, whatever else: the next ones
    // could only be missed, or the same one found for ever.
    const double least = kAccumulationResolutions * resolution;
    if (!(gap >= least))
        return Integrator::FormatText(
            "State events accumulate at t = %.15g: state event number %ld comes again %g after its last service, "
            "closer than %g, below which the steps and the search cannot separate them.",
            t, number, gap, least);
    // A trajectory that can hardly have left the root since the last service is coming to
    // rest on it when the gaps keep shrinking toward a point, or sliding along it when they
    // stay within a few resolutions; going on would service it for ever, or let it fall
    // through. Separate crossings (periodic ones, a decaying oscillation's) keep their gaps
    // at any time and interval, and are serviced until the gaps reach the resolution.
    double fraction = kSqrtRounding;
    if (integrator->maxRelativeErrors)
        for (uint32_t i = 0; i < integrator->nStates; ++i)
            if (integrator->maxRelativeErrors[i] > fraction)
                fraction = integrator->maxRelativeErrors[i];
    fraction = std::fmin(fraction, kLargestReachFraction);
    const double reach = CrossingReach(event, t);
    if (!(reach < fraction * record->scale))
        return std::string();
    const bool shrinking = record->gap > 0.0 && record->gapBefore > 0.0 && gap < kShrinking * record->gap &&
                           record->gap < kShrinking * record->gapBefore;
    const bool chattering = gap < kChatterResolutions * resolution;
    if (!shrinking && !chattering)
        return std::string();
    return Integrator::FormatText(
        "State events accumulate at t = %.15g: state event number %ld comes again %g after its last service, %s; "
        "since then its crossing value can have moved %g from zero at most, within the states' tolerance of the %g "
        "it could before.",
        t, number, gap, shrinking ? "sooner each time" : "within a few resolutions of the search", reach, record->scale);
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

void OdeSolver::ClearHeldCrossings()
{
    heldCrossings.clear();
    holdStepLimit = 0.0;
    holdStepCap = 0.0;
    heldSteps = 0;
    stepBeforeHold = 0.0;
}

void OdeSolver::EndHoldSteps()
{
    // The short steps were the hold's, not the integrator's: regrowing from them would cost
    // tens of steps per event.
    if (stepBeforeHold > stepSize)
        stepSize = stepBeforeHold;
    stepBeforeHold = 0.0;
    holdStepLimit = 0.0;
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
        EndHoldSteps();
        ClearHeldCrossings();
        return;
    }
    if (judged) {
        // A trajectory that stays on a root for ever must not keep the steps short; its
        // crossing stays held until a step ends off the root, as any other.
        if (++heldSteps > kHeldStepsAtMost) {
            EndHoldSteps();
            return;
        }
        if (holdStepLimit > 0.0)
            holdStepLimit = std::fmin(2.0 * holdStepLimit, holdStepCap);
    }
}

bool OdeSolver::DispatchPendingStateEvents()
{
    const double t = *indVar;
    const double resolution = SearchResolution(t);
    // Events that accumulate (a ball coming to rest, a sliding mode) fail the run: their
    // next crossings could only be missed, or serviced for ever.
    double cap = std::numeric_limits<double>::infinity();
    for (const OdeEvent* event : pendingStateEvents) {
        const std::string accumulation = AccumulationAt(event, t);
        if (!accumulation.empty()) {
            WriteMessage(accumulation.c_str());
            // Left pending, not serviced: the states hold the crossing, and a continued
            // run judges it again before it steps (Step) instead of stepping past it.
            accumulationPending = true;
            StopOnFailure();
            return false;
        }
        if (const ServiceRecord* record = RecordOf(event->GetEventId()))
            if (record->serviced)
                cap = std::fmin(cap, (t - record->last) / 2.0);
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

        const double reach = CrossingReach(event, t);
        ServiceRecord* record = RecordOf(id);
        if (!record) {
            serviceRecords.push_back({id, false, t, 0.0, 0.0, 0.0, 0.0});
            record = &serviceRecords.back();
        }
        if (record->serviced) {
            record->gapBefore = record->gap;
            record->gap = t - record->last;
        }
        record->serviced = true;
        record->last = t;
        if (std::isfinite(reach))
            record->scale = std::fmax(record->scale, reach);
        if (HeldCrossing* held = FindHeld(id))
            *held = {id, fromPositive, true};
        else
            heldCrossings.push_back({id, fromPositive, true});
    }
    pendingStateEvents.clear();
    accumulationPending = false;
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
            crossingSides.emplace_back(reference->GetEventId(),
                                       (reference->value != 0.0 ? reference->value : reference->zeroSide) > 0.0);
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
            // Given up: the run ends at the last accepted step before the crossing, not on
            // a search step past it with nothing serviced, so the next run finds it again.
            ReturnToAcceptedPoint();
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
            // Serviced where it was located, never short of it: a crossing through a jump
            // of its function has not happened before that time. One step may not get
            // there (an integrator shortens a step it cannot take at once), so the steps
            // go on, each asked for the whole distance left.
            for (int steps = 0; stopTarget > *indVar && steps < kStepsToCrossingAtMost; ++steps) {
                stepSize = stopTarget - *indVar;
                if (!SearchStep())
                    return false;
                if (RunFailed()) {
                    // The step to the crossing failed: the run ends before the crossing.
                    ReturnToAcceptedPoint();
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
            // The step the integrator was taking when the crossing came, to go on with once
            // the hold after the service ends.
            if (!heldCrossings.empty() && !(stepBeforeHold > 0.0))
                stepBeforeHold = keptStepSize;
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
