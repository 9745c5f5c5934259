#pragma once
// Abstract base of every integration algorithm: the state arrays it advances, the
// per-element error limits, the guarded derivative evaluation, the difference Jacobian,
// and trace and message output into a text buffer.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/EngineTypes.h"
#include "engine/MessageText.h"
#include "engine/integrators/IntegratorSettings.h"

// Algorithm codes; the fixed underlying type lets a field hold any code, also an
// unsupported one.
enum IntegrationAlgorithm : int32_t {
    AlgorithmAdamsMoulton = 1,
    AlgorithmGearStiff = 2,
    AlgorithmEuler = 3,
    AlgorithmRungeKutta2 = 4,
    AlgorithmRungeKutta4 = 5,
    AlgorithmUserDefined = 7,
    AlgorithmRungeKuttaFehlberg2 = 8,
    AlgorithmRungeKuttaFehlberg5 = 9,
    AlgorithmDassl = 10,
    AlgorithmBulirschStoer = 11,
    AlgorithmRosenbrock = 12,
    AlgorithmAdamsBashforth2 = 13,
    AlgorithmDlsodes = 14,
    AlgorithmCvode = 15
};

// What CalculateJacobian differentiates; any other value computes nothing.
enum JacobianType : int32_t {
    JacobianOdeStates = 1,
    JacobianDaeStates = 2,
    JacobianAllStates = 3
};

// What the point being evaluated is to the run. The solver sets it around the
// evaluations it makes or has an integrator make (EvaluationScope); the model's stop
// (OdeSolver::ModelStopTakenHere), the state-event records (OdeSolver::AddEvent) and the
// algebraic iteration's response to a stop ask it.
enum class EvaluationKind {
    // The model's own sections and the host's calls: a stop is taken at once, and ends
    // an algebraic iteration.
    Section,
    // A trial point of a step: its stages, predictor and corrector iterates, attempts
    // that may be rejected, a library's calls, a Jacobian's perturbed states, the
    // algebraic iteration after the step. No stop is taken, and the stop flag does not
    // cut the step short: a stop set during a step (the host's) ends the run before the
    // next one. Only a failure (StopOnFailure) ends a step early. The step start's
    // evaluation (firstDerivEvalOfStep) records the state-event references.
    InsideStep,
    // The point a step reached, until the state-event check keeps it (it may still be cut
    // back to a crossing): the crossing values are recorded; a stop is only noted.
    StepEnd,
    // The point kept once every crossing before it is serviced: a stop is taken.
    KeptPoint,
    // An event's service: a stop is taken.
    Service,
    // The point of a service in the model's derivative section: just before the service,
    // with what the point holds then, while the solver keeps the model's input histories
    // (OdeSolver::keepsInputHistories), and the evaluation that completes the point after
    // the services. A stop is taken.
    AroundService,
};

// The time the model is shown, one rule for every algorithm:
// - at a step's start where the state events take their references or a multi-value
//   method starts its step, at the point a step reached, at the kept point and at a
//   service: the exact time;
// - at every other point inside a step, the one-step methods' first stage and the
//   libraries' own evaluations of the step's start and end included: the time kept a
//   margin inside the step (Integrator::KeptInsideStep), so that a model input
//   switching on a boundary, or within rounding errors of it, belongs to the step after
//   the boundary from that step's first evaluation on, and no step sees it switch
//   inside.
// The state events compare values at the exact times of the step's ends, so a crossing
// on a boundary is seen by exactly one step.

// Sets a flag for one scope and clears it however the scope ends, an exception out of
// an evaluation included.
class ScopedFlag {
public:
    explicit ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~ScopedFlag() { flag_ = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& flag_;
};

// Sets the kind of evaluation for one scope and puts the previous one back however the
// scope ends.
class EvaluationScope {
public:
    EvaluationScope(EvaluationKind& kind, EvaluationKind value) : kind_(kind), previous_(kind) { kind_ = value; }
    ~EvaluationScope() { kind_ = previous_; }
    EvaluationScope(const EvaluationScope&) = delete;
    EvaluationScope& operator=(const EvaluationScope&) = delete;

private:
    EvaluationKind& kind_;
    EvaluationKind previous_;
};

// Puts a value back when the scope is left, also by an exception out of the model.
class RestoreOnExit {
public:
    RestoreOnExit(double* where, double value) : where_(where), value_(value) {}
    ~RestoreOnExit() { *where_ = value_; }
    RestoreOnExit(const RestoreOnExit&) = delete;
    RestoreOnExit& operator=(const RestoreOnExit&) = delete;

private:
    double* where_;
    double value_;
};

class Integrator {
public:
    Integrator();
    virtual ~Integrator();

    Integrator(const Integrator&) = delete;
    Integrator& operator=(const Integrator&) = delete;

    virtual bool Initialize(double* indVar, uint32_t nOde, double* odeStates, double* odeDerivs,
                            double* odeICs, uint32_t nDae, double* daeStates, double* daeResiduals,
                            double* daeICs, DerivativeFunction derivativeFunction);
    virtual void Finalize();
    virtual void Step() = 0;
    // Throws a text (const char*) when the evaluation fails.
    virtual void CalculateDerivatives();
    // Solves the residuals for the algebraic states (AlgebraicStateSolver.cpp); false
    // after a failure message.
    virtual bool CalculateAlgebraicStates();
    // jacobian[j][i] = d f_i / d x_j: row j holds the derivatives with respect to state j.
    virtual bool CalculateJacobian(JacobianType type, double** jacobian);
    virtual bool CalculateSecondDerivatives(double* out);
    virtual void WriteMessage(const char* text);
    virtual void WriteStates();
    virtual void WriteDerivatives();
    virtual void WriteCurrentErrors();
    virtual void WriteMatrix(double** m, uint32_t rows, uint32_t columns);
    virtual void WriteStatistics();
    virtual void UpdateMaxErrorVector(bool includeAlgebraic);

    void SetDerivativeFunction(DerivativeFunction f) { derivativeFunction = f; }
    void CopyInitCondsToStates();
    void CopyStatesToInitConds();
    // An element outside the combined list is ignored.
    void SetMaxAbsoluteError(uint32_t element, double limit);
    void SetMaxRelativeError(uint32_t element, double limit);
    void SetMaxAbsoluteErrors(const double* limits);
    void SetMaxRelativeErrors(const double* limits);

    // Ends the run because the integrator cannot go on (a step that cannot be completed,
    // algebraic states that cannot be solved, a library that refuses): sets the stop flag
    // and runFailed, so that the run is reported as failed, not as finished.
    void StopOnFailure()
    {
        runFailed = true;
        settings.SetStopFlag(true);
    }

    // printf-style formatting into a string of whatever length the values need.
    static std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

protected:
    // Difference quotients' increments.
    static constexpr double kSqrtEpsilon = 1.4901161193847656e-08;  // 2^-26
    static constexpr double kEpsilon = 2.220446049250313e-16;       // 2^-52

    // Step building blocks shared by the one-step methods.
    // With algebraic states, solves them and stops the run as failed when that fails.
    void SolveAlgebraicStates()
    {
        if (nDae > 0 && !CalculateAlgebraicStates())
            StopOnFailure();
    }
    // Library adapters (DLSODES, CVODE): each Step is one library call from the step's
    // start to its end, and the library evaluates the model through EvaluateForLibrary.
    // The two differ only where their libraries do: the tolerance norm (DLSODES a
    // relative limit per state, CVODE one for all), how the library starts afresh (ISTATE
    // 1, a re-initialised memory), and a trial point without algebraic solution (CVODE
    // rejects it and retries; DLSODES has no way to, so the run fails).
    // StartLibraryStep makes the step-start evaluation (with the algebraic states solved
    // first) as the library will see the start, just after it (TimeInsideStep), and sets
    // up the call; with recordsCrossings, an evaluation at the exact start before it
    // records the state-event references.
    void StartLibraryStep(double start, double end);
    // A step the libraries cannot be trusted with at its time. Each takes a step that ends
    // within 100 rounding errors of the time of its stop as reaching it, and keeps the
    // states where it ended; the first step after a new start is a tenth of the distance
    // or less, and DLSODES refuses a distance below two rounding errors. Below ten times
    // that margin a call can return the states of an earlier time as those of the stop,
    // or fail the run. A step that is not forward is the library's to refuse.
    static bool TooShortForLibrary(double start, double end)
    {
        const double scale = std::fabs(start) > std::fabs(end) ? std::fabs(start) : std::fabs(end);
        return end > start && end - start < 1000.0 * kEpsilon * scale;
    }
    // Such a step, after StartLibraryStep: one classical Runge-Kutta step of the whole
    // length, each stage evaluated as the library would (EvaluateForLibrary). Over a step
    // that short its error lies far below any tolerance. False when a stage's algebraic
    // states could not be solved; the states and the time are then those of the start.
    bool StepOutsideLibrary(double start, double end);
    // Takes such a step, of length h from start, for `library` (which starts afresh after
    // it): fails the run at a stage whose algebraic states cannot be solved, and otherwise
    // proposes twice the step, since a step this short, proposed as it stands, would be
    // taken here for ever.
    void TakeStepOutsideLibrary(double start, double h, const char* library);
public:
    // How near a step boundary at t, in a step of length h, a model input's switch counts
    // as on it. A variable-step method's step ends inside an interval are sums of steps
    // and land a few rounding errors beside the time they aim at (83.250000000000014 for a
    // drinking bout that ends at 83.25): a switch that close cannot be stepped to, and a
    // step across it fails its error test however short. Relative to the step's length as well as to t, so that
    // it holds at t = 0.
    static double BoundaryMargin(double t, double h)
    {
        const double scale = std::fabs(t) > std::fabs(h) ? std::fabs(t) : std::fabs(h);
        return scale * 0x1p-48;
    }
    // The time an evaluation at t in a step from start to end shows the model (see
    // EvaluationKind for the rule): kept a margin away from the step's start and its end.
    static double KeptInsideStep(double t, double start, double end);

protected:
    // Shows the model the time of a stage at start + offset of a step of length h.
    void ShowStageTime(double start, double h, double offset)
    {
        *indVar = KeptInsideStep(start + offset, start, start + h);
    }
    // KeptInsideStep for a library's evaluation, in the call in progress.
    double TimeInsideStep(double t) const { return KeptInsideStep(t, libraryCallStart, libraryCallEnd); }
    // One evaluation for the library at its trial point (t, y) into ydot, with the
    // algebraic states solved there first. False when they could not be: the point is
    // no solution, the algebraic states are left as they were before it, and the
    // solver's messages about it are kept in trialFailureText. Not a failure of the run
    // by itself: a library that can reject the point recovers (CVODE); one that cannot
    // (DLSODES) ends the run with it (FailAtTrialPoint).
    bool EvaluateForLibrary(double t, const double* y, double* ydot);
    // Ends the run as failed because of a trial point whose algebraic states could not
    // be solved, with the solver's messages about it.
    void FailAtTrialPoint(const char* library);
    // Whether a model input switched at the step start, so that the library's history
    // cannot hold the step: the model's derivatives there (just evaluated) differ from
    // the library's last evaluation, at the end of the previous call, and from the
    // model's at the same states just before the start (one probe evaluation), by more
    // than the tolerance over a step of h. The last evaluation alone is not enough: it
    // differs from the start's by the corrector's last change too, which in a stiff system
    // can look as large. The tolerance is the library's (relative limits advancing by
    // relativeStride, see WeightedRmsChange).
    bool InputSwitchedAtStepStart(double h, const double* relative, size_t relativeStride,
                                  const double* absolute);
    // A difference of derivatives a - b as a change of the states over a step of h, in the
    // weighted root-mean-square norm of the library codes (weight rtol |y| + atol; the
    // relative limits advance by relativeStride, 0 for one limit for all): above 1 it
    // exceeds the tolerance. 0 where a weight is not positive, which the libraries refuse.
    double WeightedRmsChange(const double* a, const double* b, double h, const double* relative,
                             size_t relativeStride, const double* absolute) const;
    // One evaluation with firstDerivEvalOfStep set around it.
    void FirstEvaluation();
    // The first evaluation of a one-step method's step from start of length h, with the
    // algebraic states solved first: shown the time kept just inside the step, as every
    // other stage is, so that an input switching a rounding error after the start
    // belongs to this step whole and not only to its later stages. With
    // recordsCrossings, an evaluation at the exact start records the state-event
    // references first. The time is left at start.
    void StepStartEvaluation(double start, double h);
    std::vector<double> residualsAtStart;  // StepStartEvaluation's
    // With writeNormalData: the heading, then the states and derivatives.
    void TraceStep(const char* heading)
    {
        if (writeNormalData)
            WriteTrace(heading);
    }
    void WriteTrace(const char* heading);
    // False when the independent variable, a state or a derivative is infinite or NaN.
    bool AllFinite() const;

public:
    IntegratorSettings settings;
    double* indVar;
    uint32_t nStates;
    uint32_t nOde;
    double* odeStates;
    double* odeDerivs;
    double* odeICs;
    uint32_t nDae;
    double* daeStates;
    double* daeResiduals;
    double* daeICs;
    DerivativeFunction derivativeFunction;
    uint32_t derivArg1;
    uint32_t derivArg2;
    double stepChangeTolerance;
    double stepSize;
    double minStepSize;
    double maxStepSize;
    double* maxAbsoluteErrors;
    double* maxRelativeErrors;
    bool initializationInProgress;
    bool stepFailed;                 // a step failed its error test (variable-step methods)
    bool writeNormalData;
    bool writeExtraData;
    bool firstDerivEvalOfStep;
    EvaluationKind evaluationKind = EvaluationKind::Section;
    bool InsideStep() const { return evaluationKind == EvaluationKind::InsideStep; }
    // Set by the solver while the model has state events: the libraries then evaluate a
    // step's exact start for the state-event references besides the start they see.
    bool recordsCrossings = false;
    // Set while the algebraic iteration evaluates its iterates: no point of the
    // trajectory, so the solver records no state-event value from them.
    bool solvingAlgebraicStates = false;
    // Code other than the integrator's and the solver's may have run since the last
    // guarded evaluation (set by the solver at the start of every interval).
    bool outsideCodeRan;
    bool restartRequested;
    // A failure of this integrator ended the run (StopOnFailure); cleared by the solver at
    // the start of every run (OdeSolver::ClearRunFailure).
    bool runFailed;
    static const int kWorkVectorCount = 7;
    double* workVectors[kWorkVectorCount];
    double* currentErrors;           // current error estimates, per element
    double* maxAllowedError;
    int32_t* errorControlledCount;
    bool stepSizeChanged;
    int32_t algorithmId;             // an IntegrationAlgorithm code
    int32_t currentOrder;
    int32_t maxOrder;
    bool computeJacobValidity;
    double* jacobianWork[3];         // derivatives at x - d (0), x (1), x + d (2)
    bool twoSidedMatrixEval;
    double jacobNonlinThresh;
    bool* nonRepeatableReported;
    int32_t jacobianEvaluationCount;
    double** algebraicJacobian;      // nDae rows of nDae
    double** algebraicInverse;       // nDae rows of nDae
    double* variableScale;
    double* residualScale;
    int32_t* algebraicPivots;
    double* acceptedPoint;           // nDae each, from here to residualChange
    double* acceptedResidual;
    double* trialPoint;
    double* trialResidual;
    double* pointChange;
    double* residualChange;
    // The algebraic matrices and scales come from an evaluation that succeeded.
    bool algebraicJacobianValid;
    // An event's service may have changed the residuals: the matrices of before it do not
    // describe them, and the next solve starts from a fresh Jacobian (the scales kept).
    bool algebraicJacobianStale = false;
    std::string messageBuffer;

    // The library call in progress (StartLibraryStep).
    double libraryCallStart = 0.0;
    double libraryCallEnd = 0.0;
    // An evaluation for the library found no algebraic solution at its trial point.
    bool libraryTrialFailed = false;
    // The derivatives of the library's last evaluation; valid until the next restart.
    double* lastLibraryEvaluation = nullptr;
    bool lastLibraryEvaluationValid = false;
    double* libraryProbe = nullptr;           // the step start's derivatives during a probe
    double* algebraicBeforeTrial = nullptr;   // the algebraic states before a trial point
    // What the algebraic solver wrote about the last trial point it failed at.
    std::string trialFailureText;
    double trialFailureTime = 0.0;

private:
    bool EvaluateShowing(double shown, const double* y, double* ydot);
    // Messages written while set go to heldMessages, not to the buffer.
    bool holdingMessages = false;
    std::string heldMessages;
    MessageText messageText;         // keeps messageBuffer bounded
};
