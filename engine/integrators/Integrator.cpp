/*
 * Holds the services every integrator shares: the per-state work arrays, the guarded call of the
 * model's derivative function, a finite-difference Jacobian, trace output and the error
 * tolerances. Initialize stores the caller's model arrays as given and allocates work arrays sized
 * by the integration plus algebraic state counts. Finalize frees them, so it must run before the
 * counts change. Library-driven integrators call StartLibraryStep first; it saves the algebraic
 * states that every later EvaluateForLibrary or EvaluateShowing solves from, so each trial point
 * depends only on its time and states. A trial whose algebraic solve fails keeps its held trace
 * text for FailAtTrialPoint to write.
 */
#include "engine/integrators/Integrator.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <cxxabi.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/ThreadCancelled.h"
#include "engine/integrators/FloatingPointStatus.h"

namespace {

// Smallest normal double; added to the spread in the non-linear measure message so that a zero
// spread never divides by zero.
const double kTinyPositive = 2.2250738585072014e-308;

// Allocates without throwing, so Initialize can collect every failure as a null through its track
// check; each element is set to value.
template <typename T>
T* NewArray(uint32_t count, T value)
{
    T* array = new (std::nothrow) T[count];
    if (array)
        for (uint32_t i = 0; i < count; ++i)
            array[i] = value;
    return array;
}

// The pointer is nulled, so a second Finalize (the destructor's after the owner's) frees nothing
// twice.
template <typename T>
void DeleteArray(T*& array)
{
    delete[] array;
    array = nullptr;
}

// All or nothing: when row i fails, rows 0 .. i-1 and the row table are freed and null is
// returned, so a caller never holds a partial matrix.
double** NewMatrix(uint32_t rows, uint32_t columns)
{
    double** matrix = new (std::nothrow) double*[rows];
    if (!matrix)
        return nullptr;
    for (uint32_t i = 0; i < rows; ++i)
        matrix[i] = nullptr;
    for (uint32_t i = 0; i < rows; ++i) {
        matrix[i] = NewArray<double>(columns, 0.0);
        if (!matrix[i]) {
            for (uint32_t k = 0; k < i; ++k)
                delete[] matrix[k];
            delete[] matrix;
            return nullptr;
        }
    }
    return matrix;
}

// Must be given the row count the matrix was made with; Finalize passes nDae, which is why
// Initialize finalizes before storing a new nDae.
void DeleteMatrix(double**& matrix, uint32_t rows)
{
    if (!matrix)
        return;
    for (uint32_t i = 0; i < rows; ++i)
        delete[] matrix[i];
    delete[] matrix;
    matrix = nullptr;
}

// Each value as %12.6lf, joined by ", "; for {1, 2.5} this gives "    1.000000,     2.500000".
std::string NumberList(const double* values, uint32_t count)
{
    std::string line;
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0)
            line += ", ";
        line += Integrator::FormatText("%12.6lf", values[i]);
    }
    return line;
}

}  // namespace

// Two passes: vsnprintf with no buffer returns the length, then writes into length + 1 characters
// (room for the terminator) before trimming to length. The copied va_list is needed because the
// first pass consumes the original. A format that yields nothing or fails gives an empty string.
std::string Integrator::FormatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

// Defaults: step 0.01 within [1e-10, 1e10], both-sided Jacobians, and outsideCodeRan set so that
// the first guarded evaluation examines every status register. initializationInProgress starts
// set, so evaluations go unchecked while it stays so.
Integrator::Integrator()
    : indVar(nullptr),
      nStates(0),
      nOde(0),
      odeStates(nullptr),
      odeDerivs(nullptr),
      odeICs(nullptr),
      nDae(0),
      daeStates(nullptr),
      daeResiduals(nullptr),
      daeICs(nullptr),
      derivativeFunction(nullptr),
      derivArg1(0),
      derivArg2(0),
      stepChangeTolerance(0.1),
      stepSize(0.01),
      minStepSize(1e-10),
      maxStepSize(1e10),
      maxAbsoluteErrors(nullptr),
      maxRelativeErrors(nullptr),
      initializationInProgress(true),
      stepFailed(false),
      writeNormalData(false),
      writeExtraData(false),
      firstDerivEvalOfStep(false),
      outsideCodeRan(true),
      restartRequested(false),
      runFailed(false),
      workVectors(),
      currentErrors(nullptr),
      maxAllowedError(nullptr),
      errorControlledCount(nullptr),
      stepSizeChanged(false),
      algorithmId(AlgorithmUserDefined),
      currentOrder(0),
      maxOrder(0),
      computeJacobValidity(true),
      jacobianWork(),
      twoSidedMatrixEval(true),
      jacobNonlinThresh(0.2),
      nonRepeatableReported(nullptr),
      jacobianEvaluationCount(0),
      algebraicJacobian(nullptr),
      algebraicInverse(nullptr),
      variableScale(nullptr),
      residualScale(nullptr),
      algebraicPivots(nullptr),
      acceptedPoint(nullptr),
      acceptedResidual(nullptr),
      trialPoint(nullptr),
      trialResidual(nullptr),
      pointChange(nullptr),
      residualChange(nullptr),
      algebraicJacobianValid(false)
{
    settings.SetStopFlag(false);
}

// Finalize after the owner's finds every pointer already null and frees nothing again.
Integrator::~Integrator()
{
    // The owner finalizes first; this only catches an integrator dropped without it.
    Integrator::Finalize();
}

// Stores pointers to the model's arrays without copying; they stay the caller's and must outlive
// their use here. Returns false when the counts overflow or any allocation fails, with everything
// freed; with no states it returns true and allocates nothing.
bool Integrator::Initialize(double* indVar_, uint32_t nOde_, double* odeStates_, double* odeDerivs_,
                            double* odeICs_, uint32_t nDae_, double* daeStates_,
                            double* daeResiduals_, double* daeICs_,
                            DerivativeFunction derivativeFunction_)
{
    // Arrays of an earlier set-up are sized by the counts still stored.
    Finalize();

    // The combined list must be countable in 32 bits, or the arrays would come out short.
    if (static_cast<uint64_t>(nOde_) + nDae_ > UINT32_MAX)
        return false;

    // Nothing stored before this point, so a rejected count leaves the arrays of the earlier
    // set-up freed and the stored pointers as they were.
    indVar = indVar_;
    nOde = nOde_;
    odeStates = odeStates_;
    odeDerivs = odeDerivs_;
    odeICs = odeICs_;
    nDae = nDae_;
    daeStates = daeStates_;
    daeResiduals = daeResiduals_;
    daeICs = daeICs_;
    derivativeFunction = derivativeFunction_;
    nStates = nOde + nDae;
    // A Jacobian of an earlier set of states must not be taken for these.
    algebraicJacobianValid = false;
    algebraicJacobianStale = false;
    // With no states the array pointers stay null from Finalize, and the helpers that test them
    // for null do nothing.
    if (nStates == 0)
        return true;

    // ok latches false at the first null and stays false; allocation goes on so every pointer ends
    // either owned or null and Finalize can free whichever succeeded.
    bool ok = true;
    auto track = [&ok](const void* p) { ok = ok && p != nullptr; };
    track(currentErrors = NewArray<double>(nStates, 0.0));
    track(maxAllowedError = NewArray<double>(nStates, 0.0));
    track(errorControlledCount = NewArray<int32_t>(nStates, 0));
    // Every state starts with 1e-4 absolute and 1e-4 relative tolerance; the SetMax... setters
    // overwrite them.
    track(maxAbsoluteErrors = NewArray<double>(nStates, 1e-4));
    track(maxRelativeErrors = NewArray<double>(nStates, 1e-4));
    for (double*& work : workVectors)
        track(work = NewArray<double>(nStates, 0.0));
    for (double*& work : jacobianWork)
        track(work = NewArray<double>(nStates, 0.0));
    track(nonRepeatableReported = NewArray<bool>(nStates, false));
    track(variableScale = NewArray<double>(nStates, 0.0));
    track(residualScale = NewArray<double>(nStates, 0.0));
    track(algebraicPivots = NewArray<int32_t>(nStates, 0));
    track(lastLibraryEvaluation = NewArray<double>(nStates, 0.0));
    track(libraryProbe = NewArray<double>(nStates, 0.0));
    track(algebraicBeforeTrial = NewArray<double>(nStates, 0.0));
    lastLibraryEvaluationValid = false;
    // The Newton work for the algebraic states exists only when there are any; both matrices are
    // nDae by nDae.
    if (nDae > 0) {
        track(algebraicJacobian = NewMatrix(nDae, nDae));
        track(algebraicInverse = NewMatrix(nDae, nDae));
        track(acceptedPoint = NewArray<double>(nDae, 0.0));
        track(acceptedResidual = NewArray<double>(nDae, 0.0));
        track(trialPoint = NewArray<double>(nDae, 0.0));
        track(trialResidual = NewArray<double>(nDae, 0.0));
        track(pointChange = NewArray<double>(nDae, 0.0));
        track(residualChange = NewArray<double>(nDae, 0.0));
    }
    // The qualified call frees the allocations that worked with the base class's Finalize,
    // whatever a derived class overrides.
    if (!ok) {
        Integrator::Finalize();
        return false;
    }
    return true;
}

// Frees every owned array and matrix and nulls each pointer; the model's arrays are left alone.
// The matrices are freed with the current nDae, so this must run before nDae changes.
void Integrator::Finalize()
{
    DeleteArray(currentErrors);
    DeleteArray(maxAllowedError);
    DeleteArray(errorControlledCount);
    DeleteArray(maxAbsoluteErrors);
    DeleteArray(maxRelativeErrors);
    for (double*& work : workVectors)
        DeleteArray(work);
    for (double*& work : jacobianWork)
        DeleteArray(work);
    DeleteArray(nonRepeatableReported);
    DeleteArray(variableScale);
    DeleteArray(residualScale);
    DeleteArray(algebraicPivots);
    DeleteArray(lastLibraryEvaluation);
    DeleteArray(libraryProbe);
    DeleteArray(algebraicBeforeTrial);
    lastLibraryEvaluationValid = false;
    DeleteMatrix(algebraicJacobian, nDae);
    DeleteMatrix(algebraicInverse, nDae);
    DeleteArray(acceptedPoint);
    DeleteArray(acceptedResidual);
    DeleteArray(trialPoint);
    DeleteArray(trialResidual);
    DeleteArray(pointChange);
    DeleteArray(residualChange);
}

namespace {

// Tells whether any of the values added is an infinity or a NaN: the exponent field all
// ones. Adding one to the field carries into the sign bit, and only then, so the carries
// of all values or'ed together answer for all of them. Integer operations raise no
// floating-point flag of their own (a comparison would, for a denormal operand).
class NonFiniteDetector {
public:
    // Worked example: 1.0 has exponent field 0x3ff, so masked 0x3ff0... plus 0x0010... is
    // 0x4000..., bit 63 clear; infinity has field 0x7ff, giving 0x8000..., bit 63 set. The mask
    // drops the sign, so a negative value raises nothing. A null array is skipped.
    void Add(const double* values, uint32_t count)
    {
        if (!values)
            return;
        const double* end = values + count;
#if defined(__SSE2__)
        // Two doubles per iteration with 64-bit lane adds on unaligned loads; an odd last element
        // falls to the scalar loop below.
        for (; end - values >= 2; values += 2) {
            const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
            wide_ = _mm_or_si128(wide_, _mm_add_epi64(_mm_and_si128(bits, _mm_set1_epi64x(kExponent)),
                                                      _mm_set1_epi64x(kExponentOne)));
        }
#endif
        for (; values != end; ++values) {
            uint64_t bits;
            std::memcpy(&bits, values, sizeof bits);
            carries_ |= (bits & kExponent) + kExponentOne;
        }
    }
    // Folds the scalar carries and both SIMD lanes together and tests only bit 63.
    bool Found() const
    {
        uint64_t carries = carries_;
#if defined(__SSE2__)
        uint64_t halves[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), wide_);
        carries |= halves[0] | halves[1];
#endif
        return (carries >> 63) != 0;
    }

private:
    // The exponent field's mask and its lowest bit, the one whose addition carries out of an
    // all-ones field.
    static const long long kExponent = 0x7ff0000000000000ll;
    static const long long kExponentOne = 0x0010000000000000ll;
    uint64_t carries_ = 0;
#if defined(__SSE2__)
    __m128i wide_ = _mm_setzero_si128();
#endif
};

}  // namespace

// Covers the time, the integration states and their derivatives, the algebraic states and their
// residuals; a null array counts as finite.
bool Integrator::AllFinite() const
{
    NonFiniteDetector detector;
    detector.Add(indVar, 1);
    detector.Add(odeStates, nOde);
    detector.Add(odeDerivs, nOde);
    detector.Add(daeStates, nDae);
    detector.Add(daeResiduals, nDae);
    return !detector.Found();
}

// Does nothing without a model function. Cancellation, forced unwinding and text exceptions pass
// through unchanged; any other exception becomes the text "unknown exception", and overflow,
// zero-divide or invalid raised by the model becomes "floating point error".
void Integrator::CalculateDerivatives()
{
    if (!derivativeFunction)
        return;
    if (initializationInProgress) {
        // The model's reset pass may compute infinities on purpose; nothing is checked.
        derivativeFunction(derivArg1, derivArg2);
        return;
    }
    // Flags raised before the evaluation (by the integrator's own arithmetic, the solver,
    // the host) must not count against it. The first evaluation after code outside the
    // interval ran looks at every status register, the others at the one double
    // arithmetic uses.
    if (outsideCodeRan) {
        // Reset before clearing, so only the first evaluation after outside code pays for reading
        // both registers.
        outsideCodeRan = false;
        FloatingPointStatus::ClearBothUnlessOnlyInexact();
    } else {
        FloatingPointStatus::ClearUnlessOnlyInexact();
    }
    try {
        derivativeFunction(derivArg1, derivArg2);
    } catch (const char*) {
        throw;
    } catch (const ThreadCancelled&) {
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        throw "unknown exception";
    }
    // Underflow, inexact and denormal do not count; only overflow, zero-divide and invalid fail an
    // evaluation.
    if (FloatingPointStatus::Faulted())
        throw "floating point error";
    // A NaN or an infinity that came without a flag (a quiet NaN or an infinite
    // parameter raises none) would otherwise be integrated for ever: every comparison
    // that should end a step or the run is false on a NaN. Checked once per step, at the
    // solver's evaluation after it, which every algorithm gets.
    if (evaluationKind == EvaluationKind::StepEnd && !AllFinite())
        throw "floating point error";
}

// Column j of the result holds the derivatives with respect to state j, with row i the i-th
// derivative or residual, so jacobian[j][i] is df_i/dx_j. The perturbation is the largest of |x| *
// kSqrtEpsilon, that state's allowed error and kEpsilon. Differences are central when both-sided
// evaluation or the validity check is on, otherwise backward. Every path returns true, including
// those that write nothing.
bool Integrator::CalculateJacobian(JacobianType type, double** jacobian)
{
    // Type 3 continues from the integration group into the algebraic group; the two
    // groups are addressed separately, so no element is reached through the other.
    double* xFirst = nullptr;
    double* fFirst = nullptr;
    uint32_t split = 0;  // elements [0, split) come from the first group
    double* xSecond = nullptr;
    double* fSecond = nullptr;
    uint32_t n = 0;
    // The algebraic tolerances follow the nOde integration ones in maxAllowedError; the all-states
    // case runs its index over both groups from 0.
    uint32_t errorOffset = 0;
    switch (type) {
    case JacobianOdeStates:
        xFirst = odeStates;
        fFirst = odeDerivs;
        n = split = nOde;
        break;
    case JacobianDaeStates:
        xFirst = daeStates;
        fFirst = daeResiduals;
        n = split = nDae;
        errorOffset = nOde;
        break;
    case JacobianAllStates:
        xFirst = odeStates;
        fFirst = odeDerivs;
        split = nOde;
        xSecond = daeStates;
        fSecond = daeResiduals;
        n = nStates;
        break;
    // An unknown type writes nothing.
    default:
        return true;
    }
    // No states, no matrix or a missing array: returns true with the matrix untouched.
    if (n == 0 || !jacobian)
        return true;
    if (split > 0 && (!xFirst || !fFirst))
        return true;
    if (n > split && (!xSecond || !fSecond))
        return true;

    // x gives a reference, so a perturbation is written into the model's own state array where the
    // derivative function reads it.
    auto x = [&](uint32_t j) -> double& { return j < split ? xFirst[j] : xSecond[j - split]; };
    auto f = [&](uint32_t i) -> double { return i < split ? fFirst[i] : fSecond[i - split]; };
    auto keep = [&](double* into) {
        for (uint32_t i = 0; i < n; ++i)
            into[i] = f(i);
    };

    // fm holds the evaluation at x - d, f0 at x, fp at x + d.
    double* fm = jacobianWork[0];
    double* f0 = jacobianWork[1];
    double* fp = jacobianWork[2];
    // The validity check needs the plus point even when a one-sided difference was asked for.
    const bool central = twoSidedMatrixEval || computeJacobValidity;

    // Each row's non-repeatability is reported at most once per Jacobian.
    for (uint32_t i = 0; i < n; ++i)
        nonRepeatableReported[i] = false;
    // Perturbed states are no point of the trajectory: a stop the model raises there is
    // not taken, and one that is set (the host's) stays.
    EvaluationScope trial(evaluationKind, EvaluationKind::InsideStep);
    bool findingWritten = false;

    // Baseline at the unperturbed states, used by the one-sided quotient and the non-linearity
    // test.
    CalculateDerivatives();
    keep(f0);

    for (uint32_t j = 0; j < n; ++j) {
        double& xj = x(j);
        const double kept = xj;
        RestoreOnExit restore(&xj, kept);
        // Example: when |x| * kSqrtEpsilon is below an allowed error of 1e-4, d is 1e-4.
        double d = std::fabs(kept) * kSqrtEpsilon;
        const double allowed = maxAllowedError[errorOffset + j];
        if (allowed > d)
            d = allowed;
        if (kEpsilon > d)
            d = kEpsilon;

        double dPlus = 0.0;
        double plusPoint = kept;
        if (central) {
            xj = kept + d;
            plusPoint = xj;
            // The step actually stored, not d: for a large state, kept + d rounds, and dividing by
            // the true difference keeps the quotient consistent.
            dPlus = plusPoint - kept;
            CalculateDerivatives();
            keep(fp);
        }

        xj = kept - d;
        const double minusPoint = xj;
        const double dMinus = kept - minusPoint;
        CalculateDerivatives();
        // The stored value no longer equals what was set: the model wrote into its own state
        // during the evaluation.
        if (!(xj == minusPoint))
            WriteMessage(FormatText("State changed in Jacobian evaluation: %ld.", static_cast<long>(j)).c_str());
        keep(fm);

        // The plus point is evaluated again: its result against fp tests repeatability, and fm,
        // f0, fp test curvature. A row is reported when the midpoint deviation is at least
        // jacobNonlinThresh of the spread, the spread is not negligible beside f0, and f rises or
        // falls steadily through the three points. Example: fm 0, f0 1, fp 4 gives spread 4 and
        // deviation 1, 1 >= 0.2 * 4, both slopes positive, so measure 0.25 is written.
        if (computeJacobValidity) {
            xj = plusPoint;
            CalculateDerivatives();
            for (uint32_t i = 0; i < n; ++i) {
                const double spread = fp[i] - fm[i];
                const double mid = (fp[i] + fm[i]) / 2.0 - f0[i];
                if (std::fabs(mid) >= jacobNonlinThresh * std::fabs(spread) &&
                    std::fabs(spread) > 1e-15 * std::fabs(f0[i]) &&
                    (f0[i] - fm[i]) * (fp[i] - f0[i]) > 0.0) {
                    WriteMessage(FormatText("Jacobian non-linear measure for row %ld and column %ld is %lf.",
                                            static_cast<long>(i), static_cast<long>(j),
                                            mid / (spread + kTinyPositive)).c_str());
                    findingWritten = true;
                }
                const double again = f(i);
                if (!nonRepeatableReported[i] && !(again == fp[i])) {
                    nonRepeatableReported[i] = true;
                    WriteMessage(FormatText("Derivative function evaluation not repeatable for row number %ld.",
                                            static_cast<long>(i)).c_str());
                    findingWritten = true;
                }
            }
        }

        // Each perturbed state fills its own column: the matrix's first index is the state varied.
        double* column = jacobian[j];
        if (central) {
            // Roughly 2d, but made of the two steps actually stored.
            const double width = dPlus + dMinus;
            for (uint32_t i = 0; i < n; ++i)
                column[i] = (fp[i] - fm[i]) / width;
        } else {
            for (uint32_t i = 0; i < n; ++i)
                column[i] = (f0[i] - fm[i]) / dMinus;
        }
    }

    // One line with the time follows all findings of this Jacobian.
    if (findingWritten)
        WriteMessage(FormatText("Independent variable value %lf.\n", indVar ? *indVar : 0.0).c_str());

    // Leaves the derivative arrays at the unperturbed states; this evaluation is still under the
    // trial scope.
    CalculateDerivatives();
    return true;
}

// A backward difference in time at fixed states: out = (f(t) - f(t - dt)) / dt, with dt the larger
// of |t| * kSqrtEpsilon and kEpsilon. The algebraic states are not solved again at t - dt. The
// derivative array is given back its values at t; the result is always true.
bool Integrator::CalculateSecondDerivatives(double* out)
{
    if (!indVar || (nOde > 0 && (!out || !odeDerivs)))
        return true;
    const double t = *indVar;
    CalculateDerivatives();
    // Kept because the evaluation at t - dt overwrites odeDerivs.
    std::vector<double> atT(odeDerivs, odeDerivs + nOde);
    for (uint32_t i = 0; i < nOde; ++i)
        out[i] = atT[i];
    double dt = std::fabs(t) * kSqrtEpsilon;
    if (kEpsilon > dt)
        dt = kEpsilon;
    {
        RestoreOnExit restore(indVar, t);
        *indVar = t - dt;
        CalculateDerivatives();
        for (uint32_t i = 0; i < nOde; ++i)
            out[i] = (out[i] - odeDerivs[i]) / dt;
    }
    for (uint32_t i = 0; i < nOde; ++i)
        odeDerivs[i] = atT[i];
    return true;
}

// The derivative evaluation carrying firstDerivEvalOfStep, with the flag held only for this call.
void Integrator::FirstEvaluation()
{
    ScopedFlag first(firstDerivEvalOfStep);
    CalculateDerivatives();
}

// Without crossing records the one evaluation is just inside the step. With them the exact start
// is evaluated first, then the point just inside; the algebraic states are solved again only when
// the residuals differ between the two. The time is given back as start on return.
void Integrator::StepStartEvaluation(double start, double h)
{
    RestoreOnExit back(indVar, start);
    if (!recordsCrossings) {
        *indVar = KeptInsideStep(start, start, start + h);
        SolveAlgebraicStates();
        FirstEvaluation();
        return;
    }
    SolveAlgebraicStates();
    FirstEvaluation();
    // The residuals at the exact start, kept for comparison; empty when there is no residual
    // array.
    residualsAtStart.assign(daeResiduals, daeResiduals + (daeResiduals ? nDae : 0));
    *indVar = KeptInsideStep(start, start, start + h);
    CalculateDerivatives();
    // The algebraic states solved at the start hold just inside it too, unless an input
    // switched in between; solving them again from a solution would move them within
    // their tolerance for nothing.
    if (nDae > 0 && daeResiduals &&
        !std::equal(residualsAtStart.begin(), residualsAtStart.end(), daeResiduals)) {
        SolveAlgebraicStates();
        CalculateDerivatives();
    }
}

void Integrator::WriteTrace(const char* heading)
{
    WriteMessage(heading);
    WriteStates();
    WriteDerivatives();
}

// While messages are held each text is collected with a newline after it (a null text adds only
// the newline); otherwise it goes to the message buffer at once.
void Integrator::WriteMessage(const char* text)
{
    if (holdingMessages) {
        if (text)
            heldMessages += text;
        heldMessages += '\n';
        return;
    }
    messageText.Append(messageBuffer, text);
}

// Records the library call's bounds and clears any earlier trial failure before evaluating the
// start; the time is given back as start on leaving the block.
void Integrator::StartLibraryStep(double start, double end)
{
    libraryCallStart = start;
    libraryCallEnd = end;
    libraryTrialFailed = false;
    {
        RestoreOnExit back(indVar, start);
        if (recordsCrossings) {
            // The state-event references, at the step's exact start; then the start as
            // the library sees it.
            SolveAlgebraicStates();
            FirstEvaluation();
            *indVar = TimeInsideStep(start);
            SolveAlgebraicStates();
            CalculateDerivatives();
        } else {
            *indVar = TimeInsideStep(start);
            SolveAlgebraicStates();
            FirstEvaluation();
        }
    }
    // Every trial point of the call starts its algebraic solve from these, so that what
    // the library sees is a function of the time and the states alone.
    for (uint32_t i = 0; i < nDae; ++i)
        algebraicBeforeTrial[i] = daeStates[i];
}

// After a step taken here, double that step is proposed as the next size.
void Integrator::TakeStepOutsideLibrary(double start, double h, const char* library)
{
    if (!StepOutsideLibrary(start, start + h)) {
        FailAtTrialPoint(library);
        return;
    }
    stepSize = 2.0 * h;
    stepSizeChanged = true;
}

// Classical fourth-order Runge-Kutta over [start, end]: stages at 0.5 h, 0.5 h and h, summed with
// weights 1, 2, 2, 1 and divided by 6. For h = 0.2 the stages are shown 0.1, 0.1 and 0.2 after
// start. The first stage whose algebraic solve fails ends it, and the states and time go back to
// the start.
bool Integrator::StepOutsideLibrary(double start, double end)
{
    const double h = end - start;
    const std::vector<double> y0(odeStates, odeStates + nOde);
    std::vector<double> y(nOde), sum(nOde);
    // k1 is the evaluation StartLibraryStep left.
    std::vector<double> k(odeDerivs, odeDerivs + nOde);
    bool solved = true;
    const double offsets[] = {0.5, 0.5, 1.0};
    const double weights[] = {2.0, 2.0, 1.0};
    for (uint32_t i = 0; i < nOde; ++i)
        sum[i] = k[i];
    for (int stage = 0; stage < 3 && solved; ++stage) {
        for (uint32_t i = 0; i < nOde; ++i)
            y[i] = y0[i] + offsets[stage] * h * k[i];
        solved = EvaluateForLibrary(start + offsets[stage] * h, y.data(), k.data());
        for (uint32_t i = 0; i < nOde; ++i)
            sum[i] += weights[stage] * k[i];
    }
    for (uint32_t i = 0; i < nOde; ++i)
        odeStates[i] = solved ? y0[i] + h / 6.0 * sum[i] : y0[i];
    *indVar = solved ? end : start;
    return solved;
}

// Clamps t into [start + margin, end - margin], the margins coming from BoundaryMargin, so the
// model never sees either end of the step.
double Integrator::KeptInsideStep(double t, double start, double end)
{
    // Without a proper step (a library refuses such a call) the time is shown as it is.
    if (!(end > start) || !std::isfinite(end))
        return t;
    const double h = end - start;
    const double low = start + BoundaryMargin(start, h);
    const double high = end - BoundaryMargin(end, h);
    // A step no longer than the margins: one time for all of it.
    if (!(low < high))
        return start + h / 2.0;
    return t < low ? low : t > high ? high : t;
}

// The library's time is moved inside the current call by TimeInsideStep before the model sees it.
bool Integrator::EvaluateForLibrary(double t, const double* y, double* ydot)
{
    return EvaluateShowing(TimeInsideStep(t), y, ydot);
}

// Each trial solves its algebraic states from the same saved values and with its messages held. On
// success the held trace is written as one message without its final newline; on failure the
// algebraic states are reset and the text, time and flag are kept for FailAtTrialPoint. The
// derivatives are evaluated in either case, and lastLibraryEvaluation records them for
// InputSwitchedAtStepStart. Returns whether the solve worked.
bool Integrator::EvaluateShowing(double shown, const double* y, double* ydot)
{
    *indVar = shown;
    // The libraries pass the state array they were given or a copy of their own.
    if (y && y != odeStates)
        for (uint32_t i = 0; i < nOde; ++i)
            odeStates[i] = y[i];
    bool solved = true;
    if (nDae > 0) {
        for (uint32_t i = 0; i < nDae; ++i)
            daeStates[i] = algebraicBeforeTrial[i];
        heldMessages.clear();
        {
            ScopedFlag hold(holdingMessages);
            solved = CalculateAlgebraicStates();
        }
        if (solved) {
            // Trace lines of a solve that worked are written as they would have been.
            if (!heldMessages.empty()) {
                heldMessages.pop_back();
                WriteMessage(heldMessages.c_str());
            }
        } else {
            for (uint32_t i = 0; i < nDae; ++i)
                daeStates[i] = algebraicBeforeTrial[i];
            // The failed solve's text moves over without a copy; heldMessages is cleared just
            // below.
            trialFailureText.swap(heldMessages);
            trialFailureTime = shown;
            libraryTrialFailed = true;
        }
        heldMessages.clear();
    }
    CalculateDerivatives();
    for (uint32_t i = 0; i < nOde; ++i) {
        if (ydot)
            ydot[i] = odeDerivs[i];
        lastLibraryEvaluation[i] = odeDerivs[i];
    }
    lastLibraryEvaluationValid = true;
    return solved;
}

// Writes the trace of the failed solve, then the error with the time and library name, then stops
// the run.
void Integrator::FailAtTrialPoint(const char* library)
{
    if (!trialFailureText.empty()) {
        trialFailureText.pop_back();
        WriteMessage(trialFailureText.c_str());
    }
    trialFailureText.clear();
    WriteMessage(FormatText("ERROR: Algebraic states not solved at t = %.15g inside a step of %s.", trialFailureTime,
                            library).c_str());
    StopOnFailure();
}

// A switch needs two changes, each a weighted RMS change above 1: the step start's evaluation
// against the previous call's last, and, at the same states just before t, against the step
// start's own. Example: h 0.1, relative 1e-3, state 10, absolute 1e-6 gives weight about 0.01, so
// a derivative change of 0.2 scores about 2. The start's derivatives are put back afterwards.
bool Integrator::InputSwitchedAtStepStart(double h, const double* relative, size_t relativeStride,
                                          const double* absolute)
{
    if (!lastLibraryEvaluationValid || !(h > 0.0) ||
        !(WeightedRmsChange(odeDerivs, lastLibraryEvaluation, h, relative, relativeStride, absolute) > 1.0))
        return false;
    // The model at the same states as the previous call saw its end: what differs from
    // the step start's own evaluation switched here.
    const double t = *indVar;
    for (uint32_t i = 0; i < nOde; ++i)
        libraryProbe[i] = odeDerivs[i];
    bool solved = false;
    {
        RestoreOnExit back(indVar, t);
        solved = EvaluateShowing(t - BoundaryMargin(t, h), odeStates, nullptr);
    }
    const bool switched = solved && WeightedRmsChange(libraryProbe, odeDerivs, h, relative, relativeStride,
                                                      absolute) > 1.0;
    for (uint32_t i = 0; i < nOde; ++i)
        odeDerivs[i] = libraryProbe[i];
    // The probe is not the library's: its point failing is no failure of the step.
    libraryTrialFailed = false;
    trialFailureText.clear();
    return switched;
}

// The algebraic residuals are printed under the heading "Derivs" too.
void Integrator::WriteStates()
{
    WriteMessage(FormatText("Ind Var: %12.6lf", indVar ? *indVar : 0.0).c_str());
    if (nOde > 0 && odeStates && odeDerivs) {
        WriteMessage("ODE States: ");
        WriteMessage(("  States: " + NumberList(odeStates, nOde)).c_str());
        WriteMessage(("  Derivs: " + NumberList(odeDerivs, nOde)).c_str());
    }
    if (nDae > 0 && daeStates && daeResiduals) {
        WriteMessage("DAE States: ");
        WriteMessage(("  States: " + NumberList(daeStates, nDae)).c_str());
        WriteMessage(("  Derivs: " + NumberList(daeResiduals, nDae)).c_str());
    }
}

void Integrator::WriteDerivatives()
{
    // The derivatives are part of WriteStates.
}

void Integrator::WriteCurrentErrors()
{
    if (nStates == 0 || !currentErrors)
        return;
    WriteMessage("Current Errors: ");
    WriteMessage(NumberList(currentErrors, nStates).c_str());
}

// The first index is the column, as CalculateJacobian fills it; each written line is one row.
void Integrator::WriteMatrix(double** m, uint32_t rows, uint32_t columns)
{
    if (!m)
        return;
    for (uint32_t i = 0; i < rows; ++i) {
        std::string line;
        for (uint32_t j = 0; j < columns; ++j)
            line += FormatText("%12.6lf ", m[j][i]);
        WriteMessage(line.c_str());
    }
}

// Only the two Fehlberg algorithms report; the heading is written even when there are no counts.
void Integrator::WriteStatistics()
{
    if (algorithmId != AlgorithmRungeKuttaFehlberg2 && algorithmId != AlgorithmRungeKuttaFehlberg5)
        return;
    WriteMessage("Count of times state controlled step size");
    if (!errorControlledCount)
        return;
    for (uint32_t i = 0; i < nStates; ++i)
        WriteMessage(FormatText("State: %5ld,  Error Controlled: %5ld", static_cast<long>(i),
                                static_cast<long>(errorControlledCount[i])).c_str());
}

// allowed = max(absolute, |state| * relative); for state 50, relative 1e-4 and absolute 1e-4 this
// is 5e-3. Algebraic entries, stored after the nOde integration ones, are refreshed only when
// asked.
void Integrator::UpdateMaxErrorVector(bool includeAlgebraic)
{
    if (!maxAllowedError)
        return;
    if (odeStates) {
        for (uint32_t i = 0; i < nOde; ++i) {
            const double relative = std::fabs(odeStates[i] * maxRelativeErrors[i]);
            maxAllowedError[i] = maxAbsoluteErrors[i] > relative ? maxAbsoluteErrors[i] : relative;
        }
    }
    if (includeAlgebraic && daeStates) {
        for (uint32_t i = nOde; i < nStates; ++i) {
            const double relative = std::fabs(daeStates[i - nOde] * maxRelativeErrors[i]);
            maxAllowedError[i] = maxAbsoluteErrors[i] > relative ? maxAbsoluteErrors[i] : relative;
        }
    }
}

// Each group is skipped when either of its arrays is null.
void Integrator::CopyInitCondsToStates()
{
    if (odeStates && odeICs)
        for (uint32_t i = 0; i < nOde; ++i)
            odeStates[i] = odeICs[i];
    if (daeStates && daeICs)
        for (uint32_t i = 0; i < nDae; ++i)
            daeStates[i] = daeICs[i];
}

void Integrator::CopyStatesToInitConds()
{
    if (odeStates && odeICs)
        for (uint32_t i = 0; i < nOde; ++i)
            odeICs[i] = odeStates[i];
    if (daeStates && daeICs)
        for (uint32_t i = 0; i < nDae; ++i)
            daeICs[i] = daeStates[i];
}

// An element outside [0, nStates) is ignored.
void Integrator::SetMaxAbsoluteError(uint32_t element, double limit)
{
    if (maxAbsoluteErrors && element < nStates)
        maxAbsoluteErrors[element] = limit;
}

void Integrator::SetMaxRelativeError(uint32_t element, double limit)
{
    if (maxRelativeErrors && element < nStates)
        maxRelativeErrors[element] = limit;
}

// limits must hold nStates values, integration states first.
void Integrator::SetMaxAbsoluteErrors(const double* limits)
{
    if (maxAbsoluteErrors && limits)
        for (uint32_t i = 0; i < nStates; ++i)
            maxAbsoluteErrors[i] = limits[i];
}

void Integrator::SetMaxRelativeErrors(const double* limits)
{
    if (maxRelativeErrors && limits)
        for (uint32_t i = 0; i < nStates; ++i)
            maxRelativeErrors[i] = limits[i];
}

// The root mean square over integration states of h (a_i - b_i) / (relative_i |y_i| + absolute_i).
// relativeStride picks the relative tolerance: 0 reuses one value, 1 reads one per state. No
// states, a missing tolerance array or a weight not above zero returns 0, which no caller's test
// above 1 passes.
double Integrator::WeightedRmsChange(const double* a, const double* b, double h, const double* relative,
                                     size_t relativeStride, const double* absolute) const
{
    if (nOde == 0 || !relative || !absolute)
        return 0.0;
    double sum = 0.0;
    for (uint32_t i = 0; i < nOde; ++i) {
        const double weight = relative[i * relativeStride] * std::fabs(odeStates[i]) + absolute[i];
        if (!(weight > 0.0))
            return 0.0;
        const double d = h * (a[i] - b[i]) / weight;
        sum += d * d;
    }
    return std::sqrt(sum / nOde);
}
