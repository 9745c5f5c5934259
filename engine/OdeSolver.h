#pragma once
// The facade through which one system instance is integrated: it owns the integrator of
// the selected algorithm, advances the states one communication interval at a time on a
// drift-free time grid, and services time, interval and state events on the way.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/CheckPoint.h"
#include "engine/EngineTypes.h"
#include "engine/EventQueue.h"
#include "engine/MessageText.h"
#include "engine/OdeEvent.h"
#include "engine/StateStorage.h"
#include "engine/integrators/Integrator.h"
#include "engine/integrators/IntegratorSettings.h"

class OdeSolver {
public:
    OdeSolver();
    virtual ~OdeSolver();

    OdeSolver(const OdeSolver&) = delete;
    OdeSolver& operator=(const OdeSolver&) = delete;

    // Set-up and tear-down. Initialize fails only when the state storage cannot be set up.
    virtual bool Initialize(IntegrationAlgorithm algorithm, double* indVar, uint32_t nOde,
                            double* odeStates, double* odeDerivs, double* odeICs, uint32_t nDae,
                            double* daeStates, double* daeResiduals, double* daeICs,
                            uint32_t nDelay, double* delayStates, double* delayPending,
                            double* delayICs, DerivativeFunction derivativeFunction);
    // Drops the integrator, the delay keys and the checkpoint; queued events and
    // synchronisation times stay.
    virtual void Finalize();
    // Replaces the integrator by a new one of `algorithm`; none for codes without a class.
    bool InitializeIntegrator();
    // The codes that have a working integrator; the placeholders 7, 10 and 11 do not.
    static bool IsSupportedAlgorithm(IntegrationAlgorithm algorithm);
    void SetIntegrationAlgorithm(IntegrationAlgorithm value) { algorithm = value; }
    IntegrationAlgorithm GetIntegrationAlgorithm() const { return algorithm; }
    bool Terminate() { return true; }

    // Run-time settings, passed on to the integrator when there is one.
    void SetDerivativeFunction(DerivativeFunction f);
    void SetDerivFuncArg1(uint32_t a);
    void SetDerivFuncArg2(uint32_t a);
    void SetInitializationInProgress(bool value);
    bool GetInitializationInProgress() const { return initializationInProgress; }
    // Next step size h; multistep and library integrators start afresh.
    void Restart(double h);

    // One communication interval (or up to the first event inside it with CommIntOnEvent).
    // True when it ended normally or on the stop flag; false after a failure, which sets
    // the stop flag.
    bool Step();
    // A failure of the solver or of its integrator ended the run: the stop flag was set
    // because the run cannot go on, not because the model or the host asked for it.
    // Cleared by Initialize and ClearRunFailure (the runtime calls it at every run's start).
    bool RunFailed() const { return runFailed || (integrator && integrator->runFailed); }
    void ClearRunFailure();
    // Sets the stop flag and runFailed: the run cannot go on.
    void StopOnFailure();
    bool CalcIntervalEnd();
    // When `*time` lies within `tolerance` of an interval end after the current time on the
    // grid that `interval` gives, anchored where a continue anchors it, sets `*time` to
    // that end exactly as the stepping computes it, and returns true.
    bool SnapToGrid(double interval, double tolerance, double* time) const;
    // Earliest stopping time offered by the synchronisation times and the queued events.
    bool CheckForIndependentVarEvents(double* candidate);
    bool CalcStepSize();
    bool IntegratorStep();
    // The model's stop (its terminate operator) asked at the point being evaluated: true
    // when it is taken there, by the integrator's EvaluationKind. Not at a trial point of
    // a step. At the point a step reached it is only noted: that point may still be cut
    // back to a state event crossed on the way, and is kept only once the crossing is
    // serviced; Step then evaluates the model there again (KeptPoint), and the stop it
    // asks then is taken. At a service and in the model's own sections it is taken at
    // once.
    bool ModelStopTakenHere();

    // State copies and checkpoints.
    void CopyInitCondsToStates();
    void CopyStatesToInitConds();
    void UpdateDelayStates(uint32_t eventNumber);
    bool SaveState();
    bool RestoreState();
    // The last accepted point: the time, states, derivatives, algebraic and delay states
    // the run kept last (the end of a step with its services, or the start point), with
    // what the events keep of it. A run that ends inside a step, a service or the
    // state-event search (an exception, a debugger's stop, an end from another thread)
    // goes back to it, so that no stage, trial point or half-done service is left, and
    // the next run takes that step again, finds its crossing and services its events.
    void KeepAcceptedPoint();
    void ReturnToAcceptedPoint();

    // A model input jumps at t, later than the current time (a delayed output reaching
    // the jump that a service made in its input): a step ends there, and the integrator's
    // history starts afresh after it. No event, no end of an interval.
    void AddInputJump(double t);

    // Synchronisation times, queues and messages.
    void AddSyncPoints(int count, const double* times);
    void ClearSyncPoints();
    // Replaces the synchronisation times by `times` (ascending).
    void SetSyncPoints(const std::vector<double>& times);
    // Merges `count` times into the ascending list `into`, as AddSyncPoints does.
    static void MergeSyncPoints(std::vector<double>& into, int count, const double* times);
    void ClearEventQueues();
    void WriteMessage(const char* text);
    // Empties the solver's and the integrator's message text: a run starts without the
    // lines an earlier run wrote and never handed on (it ended inside an interval).
    void ClearMessages();
    void DebugDump(const char* label);

    // Events (serviced in OdeSolverEvents.cpp).
    bool AddEvent(uint32_t id, OdeEventType type, double value, uint32_t instanceIndex,
                  uint32_t eventNumber, bool* flag);
    void AddIntervalEvent(uint32_t id, uint32_t instanceIndex, uint32_t eventNumber, double* interval);
    bool HandleIndependentVarEvents();
    bool HandleStateEvents();
    bool CheckForZeroCrossings();
    bool CheckForZeroCrossing(OdeEvent* reference, OdeEvent* current);
    // One crossing's bracket after a pass of the root finder.
    enum class Bracket {
        NoSignChange,  // the bracket holds no root: the crossing is dropped
        Trial,         // a new trial time in *time
        Located,       // the root located at *time, on the side past the crossing
    };
    Bracket FindZeroCrossing(OdeEvent* reference, OdeEvent* current, OdeEvent* work, double* time,
                             double minStep, double eps);
    // What the search does next, over every active crossing (stopTarget set to the time).
    enum class SearchMove {
        StepOnToTrial,   // the earliest trial time lies ahead of the current point
        BackUpToTrial,   // it lies behind: restore the checkpoint, step to it
        Located,         // the earliest crossing is located (pendingStateEvents)
        NothingLocated,  // no active crossing has a root after all
    };
    SearchMove FindZeroCrossings();
    void UpdateWorkZeroCrossingEventQueue();
    // Services the located crossings at the current point and completes the point after
    // them. False when the run failed there (accumulating events, algebraic states).
    bool DispatchPendingStateEvents();
    // After a service that can change states or a kept input: the algebraic states solved
    // at the point and the model evaluated there once more. False (the run failed, saying
    // why) when they cannot be solved.
    bool CompleteServicedPoint();

    // Fields are public: the runtime reads and writes several of them directly.
    IntegrationAlgorithm algorithm;
    double* indVar;
    uint32_t nOde;
    double* odeStates;
    double* odeDerivs;
    double* odeICs;
    uint32_t nDae;
    double* daeStates;
    double* daeResiduals;
    double* daeICs;
    uint32_t nDelay;
    double* delayStates;
    double* delayPending;
    double* delayICs;
    uint32_t* delayEventKey;         // per delay element; owned, filled by the runtime
    DerivativeFunction derivativeFunction;
    double stepSize;
    double minStepSize;
    double maxStepSize;
    bool initializationInProgress;
    double commInterval;
    double intervalSteps;            // interval length in grid units (a whole number)
    double lastCommInterval;
    double gridScale;                // power of ten of the grid
    // Signed, as the model's `nstp`: a negative count fails the interval (Step); 0 is one
    // step per interval.
    int32_t stepsPerCommInterval;
    bool firstStep;
    double stopTarget;
    double scaledIntervalStart;
    double scaledIntervalEnd;
    double intervalEnd;
    double nominalStepSize;
    double timeTolerance;
    Integrator* integrator;
    IntegratorSettings settings;
    bool stateEventsPresent;
    // Set by the model's operators that keep a history of an input (a delay): every
    // service is then framed by two evaluations of the model at its point (AroundService),
    // so the history holds the input both before and after it.
    bool keepsInputHistories = false;
    EventQueue intervalEvents;
    EventQueue timeEvents;
    uint32_t nextTimeEventId;
    EventQueue zcReference;
    EventQueue zcCurrent;
    EventQueue zcWork;
    std::vector<OdeEvent*> pendingStateEvents;  // points into zcCurrent; owns nothing
    CheckPoint checkPoint;
    StateStorageMemory storage;
    bool regridRequested;
    std::string messageBuffer;
    std::vector<double> syncPoints;
    std::vector<double> inputJumps;  // ascending (AddInputJump)
    // The host may change the synchronisation times while a run reads them.
    std::mutex syncPointsLock;

private:
    MessageText messageText;         // keeps messageBuffer bounded

    enum StepGroup { FixedStepGroup, VariableStepGroup, OtherStepGroup };
    static StepGroup GroupOf(IntegrationAlgorithm algorithm);

    // Relative time tolerance applied at time x.
    double TimeThreshold(double x) const;
    // The grid of an interval: its power of ten and the interval in grid units.
    void GridOf(double interval, double* scale, double* steps) const;
    // Time t in grid units of `scale` (the grid of `interval`), where the grid starts.
    double GridUnits(double t, double scale, double interval) const;
    // True when the solver has what a step needs; otherwise says why and stops the run.
    bool ReadyToStep();
    // A step size that is not positive ends the run; the message says why.
    void StopOnStepSizeFailure();
    // What bounded the step CalcStepSize chose last, to name the setting of a step too
    // short to advance the time.
    enum class StepLimit { Target, StepsPerInterval, MaxStep, Proposal };
    StepLimit stepLimit = StepLimit::Target;
    // The variable-step size is the integrator's own proposal, not one the settings gave
    // (cint/nstp at the start, a restart's).
    bool proposedByIntegrator = false;
    // The fixed-step end last given (start + k step), so that the next is found without
    // dividing again when the step ended there.
    struct FixedStepEnds {
        double start, step, k, end;
    };
    FixedStepEnds fixedStepEnds = {0.0, 0.0, 0.0, -1.0};
    // The step h from the current time as the time can take it.
    double StepTheTimeTakes(double h) const;
    const char* StepLimitName() const;
    // Services one event: its instance and number as derivative arguments, the delay
    // states keyed to it, one evaluation.
    void ServiceEvent(OdeEvent* event);
    // The steps of one communication interval (Step).
    bool StepOn();
    // One step of the state-event search towards stopTarget.
    bool SearchStep();
    // Shortens the next step to end on the earliest input jump ahead (AddInputJump);
    // requests a restart of the integrator at a jump reached.
    void LandOnInputJumps();
    // After a step during which the model queued time or interval events: an event due
    // before the stop target becomes the target; one due inside the step just taken is
    // serviced at its end, the earliest point the solver still reaches.
    void BringTargetForward(double stepStart);

    // A time or interval event was queued since the stop target was chosen.
    bool eventsQueuedSinceTarget;

    // The model asked to stop at the point the latest step reached (ModelStopTakenHere).
    bool modelStopAsked;

    // A failure of the solver itself ended the run (StopOnFailure).
    bool runFailed;

    // Grid position before CalcIntervalEnd last advanced it, so a state event that ends
    // an interval early can put the unreached interval end back.
    double scaledStartBeforeAdvance;

    // A state event just serviced sits on its root, on either side of it by up to the
    // search's resolution, and the service may turn the trajectory back (a bounce). Its
    // crossing is held out of the check, and the steps kept short (doubling from twice
    // the resolution), until a step ends with the trajectory clearly off the root: back
    // on the side the crossing came from, or moving away on the other side. The next
    // crossing then has a reference on the right side, however long the steps grow.
    struct HeldCrossing {
        uint32_t id;
        bool fromPositive;  // the side the crossing came from
        bool fresh;         // serviced at the current point: no step taken since
    };
    std::vector<HeldCrossing> heldCrossings;
    double holdStepLimit = 0.0;   // the next step's length at most while any is held
    double holdStepCap = 0.0;     // half the time since the held events' last services
    int heldSteps = 0;
    double stepBeforeHold = 0.0;  // the step size the hold interrupted, taken again after it
    // The side each crossing of the current search comes from (event id, positive).
    std::vector<std::pair<uint32_t, bool>> crossingSides;
    // What each state event did between its services, to tell accumulating events from
    // separate ones (AccumulationAt).
    struct ServiceRecord {
        uint32_t id;
        bool serviced;     // at least once
        double last;       // the time of its last service, or of its first recording before
        double gap;        // the time between its last two services (0 before the second)
        double gapBefore;  // the one before that
        double scale;      // the largest CrossingReach of its services
        double rate;       // of its crossing value through the root, at its latest crossing
    };
    std::vector<ServiceRecord> serviceRecords;
    // pendingStateEvents hold crossings located but found accumulating: the run failed on
    // them, and a run that continues from there judges them again first.
    bool accumulationPending = false;
    // Kept by KeepAcceptedPoint: the values, in the order time, states, derivatives,
    // algebraic states, delay states; the step size; the event records a step changes.
    struct AcceptedPoint {
        bool kept = false;
        std::vector<double> values;
        double stepSize = 0.0;
        std::vector<HeldCrossing> heldCrossings;
        double holdStepLimit = 0.0;
        double holdStepCap = 0.0;
        int heldSteps = 0;
        std::vector<ServiceRecord> serviceRecords;
        double stepBeforeHold = 0.0;
    };
    AcceptedPoint accepted;
    // Time events serviced since the accepted point (owned here until the next one), and
    // interval events serviced since, with their due time then: a return to the point
    // queues them again as they were.
    std::vector<OdeEvent*> servicedSinceAccepted;
    std::vector<std::pair<OdeEvent*, double>> rearmedSinceAccepted;
    void DropServicedSinceAccepted();
    HeldCrossing* FindHeld(uint32_t id);
    bool IsHeld(uint32_t id) const;
    // The side a reference value about to be recorded at t stands for when it is exactly
    // 0 (OdeEvent::zeroSide), from the reference record it replaces.
    double SideOfZero(const OdeEvent* reference, double value, double t);
    ServiceRecord* RecordOf(uint32_t id);
    // How far from its root the crossing value of `event`, located at t, can have moved
    // since its last service: its rate through the root times the time since (NaN when
    // the rate is not known).
    double CrossingReach(const OdeEvent* event, double t);
    // The reason, as a message, why serving `event` again at t would make the run loop or
    // fall through; empty when it is a separate crossing.
    std::string AccumulationAt(const OdeEvent* event, double t);
    // Releases the held crossings that the step just taken has moved off their roots.
    void UpdateHeldCrossings();
    void ClearHeldCrossings();
    // Ends the shortening of the steps (the crossings may stay held): the next step is the
    // one the hold interrupted, or the integrator's own if that is longer.
    void EndHoldSteps();
    // The search's time resolution at t.
    double SearchResolution(double t) const;
};

