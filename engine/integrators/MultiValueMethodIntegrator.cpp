#include "engine/integrators/MultiValueMethodIntegrator.h"

#include <cfloat>
#include <cmath>
#include <new>

#include "engine/integrators/Linpack.h"
#include "engine/integrators/WorkArrays.h"

namespace {

// Corrector coefficient vectors l0 .. lq of every order, negated and packed one order
// after the other; AQPT gives the start of each order. l1 = 1 is applied implicitly.
const double ACOEF[64] = {
    // Adams-Moulton, orders 1 to 7
    -1.0, -1.0,
    -0.5, -1.0, -0.5,
    -0.416666666666667, -1.0, -0.75, -0.166666666666667,
    -0.375, -1.0, -0.916666666666667, -0.333333333333333, -0.041666666666667,
    -0.348611111111111, -1.0, -1.041666666666667, -0.486111111111111, -0.104166666666667,
    -0.008333333333333,
    -0.329861111111111, -1.0, -1.141666666666667, -0.625, -0.17708333333333, -0.025,
    -0.001388888888889,
    -0.315591931216931, -1.0, -1.225, -0.751851851851852, -0.255208333333333,
    -0.04861111111111, -0.004861111111111, -0.0001984126984127,
    // backward differentiation formulas, orders 1 to 6
    -1.0, -1.0,
    -0.666666666666667, -1.0, -0.333333333333333,
    -0.545454545454545, -1.0, -0.545454545454545, -0.090909090909091,
    -0.48, -1.0, -0.7, -0.2, -0.02,
    -0.437956204379562, -1.0, -0.821167883211679, -0.31021897810219, -0.054744525547445,
    -0.003649635036496,
    -0.408163265306122, -1.0, -0.920634920634921, -0.416666666666667, -0.09920634920635,
    -0.01190476190476, -0.0005668934240363,
    0.0, 0.0};

const int32_t AQPT[2][10] = {{0, 2, 5, 9, 14, 20, 27, 0, 0, 0},
                             {35, 37, 40, 44, 49, 55, 62, 0, 0, 0}};

// Error constants by order: the accumulated correction may reach E_q times the
// allowed error.
const double ERTST[2][10] = {
    {DBL_MAX, 2.0, 12.0, 24.0, 37.89, 53.33, 70.08, 87.97, 0.0, 0.0},
    {DBL_MAX, 2.0, 4.5, 7.33, 10.42, 13.7, 17.5, 21.3, 0.0, 0.0}};

// Scales the accumulated correction into the new highest column when the order rises.
const double ADCOEF[2][10] = {
    {1.0, 0.5, 0.16667, 0.04147, 0.008333, 0.001389, 0.0001984, 2.48e-05, 0.0, 0.0},
    {1.0, 0.5, 0.11111, 0.02272, 0.004, 0.0006083, 8.098e-05, 0.0, 0.0, 0.0}};

// Convergence bound of the corrector by order (element q - 1).
const double BNDT[12] = {0.33, 0.25, 0.2, 0.17, 0.14, 0.13, 0.11, 0.1, 0.09, 0.08, 0.0, 0.0};

const double QFAC[10] = {1.0, 2.0, 6.0, 24.0, 120.0, 720.0, 5040.0, 40320.0, 362880.0, 3628800.0};

// Least step-change factor worth a rescale.
const double PRMN[2] = {1.1, 1.3};

// Growth of h l0 beyond which the Jacobian is taken again. The iteration's contraction
// with an inexact Jacobian grows with h l0 and shrinks with it, so only growth counts;
// a shorter step (the solver's landing on an interval end, a retry) keeps the Jacobian.
const double kJacobianStepGrowth = 2.0;
// A corrector that converged at a slower rate asks for a new Jacobian for the next step.
const double kSlowConvergence = 0.5;

const double kTiny = 2.2250738585072014e-308;  // smallest normal double
const double kMaxGrowth = 10000.0;

const int32_t kAdamsOrderLimit = 7;
const int32_t kBdfOrderLimit = 6;

using WorkArrays::NewRows;
using WorkArrays::NewZeroed;
using WorkArrays::Release;
using WorkArrays::ReleaseRows;

}  // namespace

MultiValueMethodIntegrator::MultiValueMethodIntegrator()
    : reviewCountdown(-2),
      nordsieckStepSize(1.0),
      luDecompositionCount(0),
      unrecoverableSteps(0),
      nordsieckArray(),
      accumulatedCorrection(nullptr),
      predictedArray(),
      jacobian(nullptr),
      iterationMatrix(nullptr),
      iterationPivots(nullptr),
      algebraicMatrix(nullptr),
      algebraicPivots(nullptr),
      algebraicWork(nullptr),
      relativeCorrection(nullptr),
      correctorResetCount(nullptr),
      previousCorrection(nullptr),
      jacobianStepCoefficient(0.0),
      factoredStepCoefficient(0.0),
      stepsSinceJacobian(0),
      jacobianDue(false)
{
    currentOrder = 1;
    maxOrder = 6;
}

MultiValueMethodIntegrator::~MultiValueMethodIntegrator()
{
    MultiValueMethodIntegrator::Finalize();
}

int32_t MultiValueMethodIntegrator::OrderLimit() const
{
    const int32_t tableLimit = CoefficientRow() == 1 ? kBdfOrderLimit : kAdamsOrderLimit;
    if (maxOrder < 1)
        return 1;
    return maxOrder < tableLimit ? maxOrder : tableLimit;
}

bool MultiValueMethodIntegrator::Initialize(double* indVar_, uint32_t nOde_, double* odeStates_,
                                            double* odeDerivs_, double* odeICs_, uint32_t nDae_,
                                            double* daeStates_, double* daeResiduals_,
                                            double* daeICs_, DerivativeFunction derivativeFunction_)
{
    if (!Integrator::Initialize(indVar_, nOde_, odeStates_, odeDerivs_, odeICs_, nDae_, daeStates_,
                                daeResiduals_, daeICs_, derivativeFunction_))
        return false;

    const uint32_t n = nStates;
    bool ok = true;
    auto track = [&ok](const void* p) { ok = ok && p != nullptr; };
    for (int k = 0; k < kNordsieckColumns; ++k) {
        track(nordsieckArray[k] = NewZeroed<double>(nOde));
        track(predictedArray[k] = NewZeroed<double>(nOde));
    }
    track(accumulatedCorrection = NewZeroed<double>(n));
    track(jacobian = NewRows(n, n));
    track(iterationMatrix = NewRows(n, n));
    track(iterationPivots = NewZeroed<int32_t>(n));
    track(algebraicMatrix = NewRows(nDae, nDae));
    track(algebraicPivots = NewZeroed<int32_t>(nDae));
    track(algebraicWork = NewZeroed<double>(nDae));
    track(relativeCorrection = NewZeroed<double>(n));
    track(correctorResetCount = NewZeroed<int32_t>(n));
    track(previousCorrection = NewZeroed<double>(n));
    if (!ok) {
        MultiValueMethodIntegrator::Finalize();
        return false;
    }
    return true;
}

void MultiValueMethodIntegrator::Finalize()
{
    for (int k = 0; k < kNordsieckColumns; ++k) {
        Release(nordsieckArray[k]);
        Release(predictedArray[k]);
    }
    Release(accumulatedCorrection);
    ReleaseRows(jacobian, nStates);
    ReleaseRows(iterationMatrix, nStates);
    Release(iterationPivots);
    ReleaseRows(algebraicMatrix, nDae);
    Release(algebraicPivots);
    Release(algebraicWork);
    Release(relativeCorrection);
    Release(correctorResetCount);
    Release(previousCorrection);
    Integrator::Finalize();
}

void MultiValueMethodIntegrator::ClearWorkAreas()
{
    for (int k = 0; k < kNordsieckColumns; ++k)
        for (uint32_t i = 0; i < nOde; ++i) {
            nordsieckArray[k][i] = 0.0;
            predictedArray[k][i] = 0.0;
        }
}

void MultiValueMethodIntegrator::ChangeBasis()
{
    const double r = stepSize / nordsieckStepSize;
    for (uint32_t i = 0; i < nOde; ++i)
        predictedArray[0][i] = nordsieckArray[0][i];
    double rk = 1.0;
    for (int32_t k = 1; k <= currentOrder; ++k) {
        rk *= r;
        for (uint32_t i = 0; i < nOde; ++i)
            predictedArray[k][i] = rk * nordsieckArray[k][i];
    }
}

void MultiValueMethodIntegrator::UpdateNordsieckVector()
{
    const int32_t q = currentOrder;
    for (int32_t j = 0; j < q; ++j)
        for (int32_t k = q - 1; k >= j; --k)
            for (uint32_t i = 0; i < nOde; ++i)
                predictedArray[k][i] += predictedArray[k + 1][i];
}

void MultiValueMethodIntegrator::CalculateInverseTransitionMatrix(int& info)
{
    const int m = CoefficientRow();
    const double l0 = -ACOEF[AQPT[m][currentOrder - 1]];
    const double c0 = -l0 * stepSize;
    for (uint32_t i = 0; i < nOde; ++i)
        for (uint32_t j = 0; j < nOde; ++j)
            iterationMatrix[i][j] = c0 * jacobian[j][i] + (i == j ? 1.0 : 0.0);
    Linpack::GaussFactor(iterationMatrix, static_cast<int>(nOde), static_cast<int>(nOde),
                         iterationPivots, info);
}

void MultiValueMethodIntegrator::CalculateJacobianGeneralMatrix(int& info)
{
    info = 0;
    CalculateJacobian(JacobianAllStates, jacobian);
    if (nDae == 0)
        return;

    for (uint32_t a = 0; a < nDae; ++a)
        for (uint32_t b = 0; b < nDae; ++b)
            algebraicMatrix[a][b] = jacobian[nOde + a][nOde + b];
    const int n = static_cast<int>(nDae);
    Linpack::GaussFactor(algebraicMatrix, n, n, algebraicPivots, info);
    if (info != 0) {
        WriteMessage("Singular matrix for algebraic states.");
        return;
    }
    Linpack::GaussInvert(algebraicMatrix, n, n, algebraicPivots, nullptr, algebraicWork, 1);

    // Each column is formed whole before it is stored; the inverse's work vector is free now.
    for (uint32_t j = 0; j < nOde; ++j) {
        for (uint32_t a = 0; a < nDae; ++a) {
            double sum = 0.0;
            for (uint32_t b = 0; b < nDae; ++b)
                sum += algebraicMatrix[a][b] * jacobian[nOde + b][j];
            algebraicWork[a] = sum;
        }
        for (uint32_t a = 0; a < nDae; ++a)
            jacobian[nOde + a][j] = algebraicWork[a];
    }

    for (uint32_t i = 0; i < nOde; ++i)
        for (uint32_t j = 0; j < nOde; ++j) {
            double sum = 0.0;
            for (uint32_t k = 0; k < nDae; ++k)
                sum += jacobian[nOde + k][j] * jacobian[i][nOde + k];
            jacobian[i][j] -= sum;
        }
}

void MultiValueMethodIntegrator::EvaluateAtIterate()
{
    SolveAlgebraicStates();
    CalculateDerivatives();
}

bool MultiValueMethodIntegrator::RefreshJacobian()
{
    // The algebraic states may still belong to another point.
    SolveAlgebraicStates();
    int info = 0;
    CalculateJacobianGeneralMatrix(info);
    ++jacobianEvaluationCount;
    stepsSinceJacobian = 0;
    jacobianDue = false;
    if (info != 0) {
        WriteMessage("Error calculating Jacobian: stop flag set.");
        StopOnFailure();
        return false;
    }
    if (writeExtraData) {
        WriteMessage("New Jacobian evaluated - Jacobian matrix:");
        WriteMatrix(jacobian, nStates, nStates);
    }
    return !runFailed;
}

void MultiValueMethodIntegrator::Step()
{
    if (!indVar)
        return;

    const int m = CoefficientRow();
    const bool stiff = m == 1;
    const double t0 = *indVar;
    double* y = odeStates;
    double* f = odeDerivs;
    double* e = accumulatedCorrection;
    double* g = currentErrors;
    double** Z = nordsieckArray;
    double** P = predictedArray;
    double& h = stepSize;
    const double hMin = minStepSize;
    const double hMax = maxStepSize;

    // A state written from outside invalidates the history.
    bool changed = false;
    for (uint32_t i = 0; i < nOde; ++i) {
        if (Z[0][i] != y[i]) {
            Z[0][i] = y[i];
            changed = true;
        }
    }
    if (restartRequested) {
        restartRequested = false;
        changed = true;
    }
    const bool fullStart = reviewCountdown < 0 || changed;

    // Full start at order 1 from the states and their derivatives.
    if (fullStart) {
        ClearWorkAreas();
        UpdateMaxErrorVector(true);
        int info = 0;
        CalculateJacobianGeneralMatrix(info);
        if (info != 0) {
            WriteMessage("Error calculating Jacobian: stop flag set.");
            StopOnFailure();
        }
        ++jacobianEvaluationCount;
        jacobianStepCoefficient = 0.0;
        stepsSinceJacobian = 0;
        jacobianDue = false;
        EvaluateAtIterate();
        for (uint32_t i = 0; i < nOde; ++i) {
            Z[0][i] = y[i];
            Z[1][i] = f[i];
        }
        nordsieckStepSize = 1.0;
        currentOrder = 1;
        reviewCountdown = 1;
    }

    // A maximum order lowered below the current one drops the highest columns; the
    // remaining ones are still a valid history of the lower order.
    const int32_t orderLimit = OrderLimit();
    if (currentOrder > orderLimit) {
        currentOrder = orderLimit;
        reviewCountdown = currentOrder + 1;
    }

    // Start of step: the error limits of the current states, the first evaluation.
    int failCount = 0;
    bool resized = false;
    UpdateMaxErrorVector(true);
    bool rescale = fullStart || std::fabs(h - nordsieckStepSize) > 1e-15 * stepChangeTolerance;
    {
        ScopedFlag first(firstDerivEvalOfStep);
        EvaluateAtIterate();
    }
    if (writeNormalData) {
        WriteMessage("Start of step.");
        WriteStates();
        WriteDerivatives();
    }

    double rh = 1.0;
    uint32_t worst = 0;
    for (;;) {
        // One attempt from the saved array.
        if (rescale)
            ChangeBasis();
        // Only a failure ends the step early; a stop set meanwhile (the host's) ends the
        // run after it, so the run never ends on a predictor or a rejected attempt.
        if (runFailed)
            return;

        int32_t q = currentOrder;
        const int32_t lStart = AQPT[m][q - 1];
        const double l0 = -ACOEF[lStart];

        // Prediction by the binomial update; the iterates are the step's end as the step
        // sees it.
        ShowStageTime(t0, h, h);
        UpdateNordsieckVector();
        for (uint32_t i = 0; i < nStates; ++i)
            e[i] = 0.0;

        // BDF: a new Jacobian at the prediction when the current one is stale, and a new
        // iteration matrix whenever h l0 differs from the factored one.
        bool freshJacobian = false;
        if (stiff) {
            const double hl0 = h * l0;
            if (jacobianStepCoefficient == 0.0)
                jacobianStepCoefficient = hl0;
            if (jacobianDue || stepsSinceJacobian >= kMaxStepsPerJacobian ||
                !(hl0 <= kJacobianStepGrowth * jacobianStepCoefficient)) {
                for (uint32_t i = 0; i < nOde; ++i)
                    y[i] = P[0][i];
                if (!RefreshJacobian())
                    return;
                jacobianStepCoefficient = hl0;
                freshJacobian = true;
            }
            if (rescale || freshJacobian || hl0 != factoredStepCoefficient) {
                int info = 0;
                CalculateInverseTransitionMatrix(info);
                ++luDecompositionCount;
                factoredStepCoefficient = hl0;
                if (info != 0) {
                    WriteMessage("Zero determinant for stiff algorithm.");
                    StopOnFailure();
                    *indVar = t0;
                    for (uint32_t i = 0; i < nOde; ++i)
                        y[i] = Z[0][i];
                    return;
                }
            }
        }

        // Corrector, at most three passes. From the second pass on, the ratio of successive
        // increments estimates the convergence rate, and the error left after a pass is
        // about rate / (1 - rate) times its increment: a slow iteration makes small
        // increments far from the solution, so the test bounds that estimate too.
        bool converged = false;
        double previousSize = 0.0;
        double rate = 0.0;
        for (int pass = 0; pass < 3 && !converged; ++pass) {
            for (uint32_t i = 0; i < nOde; ++i)
                y[i] = P[0][i];
            EvaluateAtIterate();
            firstDerivEvalOfStep = false;
            if (runFailed)
                return;

            for (uint32_t i = 0; i < nOde; ++i)
                g[i] = P[1][i] - h * f[i];
            if (stiff)
                Linpack::GaussSolve(iterationMatrix, static_cast<int>(nOde), static_cast<int>(nOde),
                                    iterationPivots, g, 0);

            // A zero increment counts as zero also where the allowed error is 0 (a state
            // that stays 0 under a zero absolute error), as in the element test below.
            double size = 0.0;
            for (uint32_t i = 0; i < nOde; ++i) {
                const double s = g[i] == 0.0 ? 0.0 : std::fabs(g[i]) / maxAllowedError[i];
                if (!(s <= size))
                    size = s;
            }
            double factor = 1.0;
            if (pass > 0) {
                rate = size / previousSize;
                factor = rate < 1.0 ? std::fmax(1.0, rate / (1.0 - rate)) : DBL_MAX;
            }
            previousSize = size;

            converged = true;
            for (uint32_t i = 0; i < nOde; ++i) {
                P[0][i] -= l0 * g[i];
                P[1][i] -= g[i];
                e[i] += g[i];
                if (!(std::fabs(g[i]) * factor <= BNDT[q - 1] * maxAllowedError[i])) {
                    converged = false;
                    worst = i;
                }
            }

            if (writeNormalData) {
                WriteMessage(FormatText("Corrector iteration: fail flag %ld, count %ld.",
                                        static_cast<long>(failCount), static_cast<long>(pass)).c_str());
                for (uint32_t i = 0; i < nOde; ++i)
                    relativeCorrection[i] = g[i] / maxAllowedError[i];
                WriteMessage("Current error relative to maximum:");
                double* column[1] = {relativeCorrection};
                WriteMatrix(column, nOde, 1);
                if (!converged)
                    WriteMessage(FormatText("State number %ld has largest error.",
                                            static_cast<long>(worst)).c_str());
            }
        }

        bool forcedReduction = false;
        bool review = false;
        if (stiff && converged && rate > kSlowConvergence)
            jacobianDue = true;
        if (!converged) {
            // Corrector failure: a fresh Jacobian first (stiff, unless this attempt already
            // had one), then smaller steps.
            if (nOde > 0)
                ++correctorResetCount[worst];
            if (stiff && failCount >= 0 && !freshJacobian) {
                // The iterate of a diverging corrector is no point to linearise at: a
                // Jacobian taken there can shrink the Newton increments until they pass
                // the convergence test far from the solution. The retry takes it at the
                // prediction.
                jacobianDue = true;
            } else if (h > hMin) {
                h = std::fmax(h / 4.0, hMin);
                resized = true;
            } else {
                forcedReduction = true;
            }
            if (!forcedReduction) {
                reviewCountdown = q + 1;
                failCount = (failCount < 0 ? failCount : 0) - 1;
                rescale = true;
                continue;
            }
        } else {
            // Error test on the accumulated correction.
            double r = 0.0;
            if (nOde > 0) {
                uint32_t w = 0;
                for (uint32_t i = 1; i < nOde; ++i)
                    if (std::fabs(e[i]) * maxAllowedError[w] >= std::fabs(e[w]) * maxAllowedError[i])
                        w = i;
                worst = w;
                r = std::fabs(e[w]) / maxAllowedError[w];
                if (failCount == 0)
                    ++errorControlledCount[w];
            }
            if (writeNormalData) {
                WriteMessage("Corrector converged.");
                WriteMessage("Sum of all derivative differences:");
                double* column[1] = {e};
                WriteMatrix(column, nOde, 1);
                WriteMessage(FormatText("State %ld has largest relative error of %lf",
                                        static_cast<long>(worst), r).c_str());
                WriteMessage(FormatText("Scaled error that must be less than unity is %lf",
                                        r / ERTST[m][q]).c_str());
            }

            if (r <= ERTST[m][q]) {
                failCount = 0;
                for (int32_t k = 2; k <= q; ++k) {
                    const double lk = -ACOEF[lStart + k];
                    for (uint32_t i = 0; i < nOde; ++i)
                        P[k][i] -= lk * e[i];
                }
                rh = 1.0;
                if (reviewCountdown == 1)
                    for (uint32_t i = 0; i < nStates; ++i)
                        previousCorrection[i] = e[i];
                if (reviewCountdown == 0) {
                    reviewCountdown = q + 1;
                    review = true;
                }
            } else if (failCount == 6) {
                forcedReduction = true;
            } else {
                failCount = (failCount > 0 ? failCount : 0) + 1;
                review = true;
            }

            // Review of step size and order: one lower, the same, one higher.
            // The correction may reach E_q times the allowed error, so each estimate is
            // divided by its error constant before the factor is taken from it.
            if (review) {
                double rD = 0.0;
                double rU = 0.0;
                uint32_t worstUp = 0;
                for (uint32_t i = 0; i < nOde; ++i) {
                    const double down = std::fmax(std::fabs(P[q][i]), kTiny) / maxAllowedError[i];
                    if (down >= rD)
                        rD = down;
                    const double up = std::fabs(e[i] - previousCorrection[i]) / maxAllowedError[i];
                    if (up >= rU) {
                        rU = up;
                        worstUp = i;
                    }
                }

                const double fDown =
                    q == 1 ? 0.0
                           : 0.7 * std::pow(QFAC[q - 1] * rD / ERTST[m][q - 1], -1.0 / q);
                double fSame = kTiny;
                if (nOde > 0 && std::fabs(e[worst]) > kTiny)
                    fSame = 0.8 * std::pow(r / ERTST[m][q], -1.0 / (q + 1));
                double fUp = 0.0;
                if (q < orderLimit && failCount == 0 && nOde > 0) {
                    if (std::fabs(e[worstUp] - previousCorrection[worstUp]) > kTiny)
                        fUp = 0.6 * std::pow(rU / ERTST[m][q + 1], -1.0 / (q + 2));
                    else
                        fUp = DBL_MAX;
                }

                rh = fUp >= fSame ? fUp : fSame;
                if (fDown > rh)
                    rh = fDown;
                if (failCount == 0 && rh < 1.0)
                    rh = 1.0;

                if (writeNormalData) {
                    WriteMessage("Step change factors at different orders");
                    WriteMessage(FormatText("Best factor %lf: factor current order %lf", rh, fSame).c_str());
                    WriteMessage(FormatText("Factor one lower %lf, factor one higher %lf", fDown, fUp).c_str());
                }

                if ((failCount > 0 || rh > PRMN[m]) && rh != fSame) {
                    if (rh == fDown) {
                        q = --currentOrder;
                        if (failCount != 0 && rh > 1.0)
                            rh = 1.0;
                        reviewCountdown = q + 1;
                    } else if (q < orderLimit) {
                        q = ++currentOrder;
                        const double c = ADCOEF[m][q - 1];
                        for (uint32_t i = 0; i < nOde; ++i)
                            P[q][i] = -c * e[i];
                        reviewCountdown = q + 1;
                    }
                }
            }
        }

        if (forcedReduction) {
            // Forced reduction: give up at order 1 and the minimum step, otherwise
            // half the step one order lower.
            if (q == 1 && h <= hMin) {
                stepFailed = true;
                *indVar = t0 + h;
                CalculateDerivatives();
                reviewCountdown = -2;
                WriteMessage(FormatText("Can't satisfy error criterion for state number %ld",
                                        static_cast<long>(worst)).c_str());
                if (++unrecoverableSteps >= kMaxUnrecoverableSteps) {
                    WriteMessage(FormatText("No step accepted at the minimum step size in %ld tries: run stopped.",
                                            static_cast<long>(unrecoverableSteps)).c_str());
                    StopOnFailure();
                }
                return;
            }
            failCount = 1;
            rh = 0.5;
            if (q > 1)
                q = --currentOrder;
            reviewCountdown = q + 1;
        }

        // Acceptance.
        if (failCount == 0) {
            unrecoverableSteps = 0;
            for (int32_t k = 0; k <= q; ++k)
                for (uint32_t i = 0; i < nOde; ++i)
                    Z[k][i] = P[k][i];
            nordsieckStepSize = h;
            *indVar = t0 + h;
            --reviewCountdown;
            ++stepsSinceJacobian;
        }

        // Next step size.
        if (!fullStart && rh < 0.5)
            rh = 0.5;
        bool hChanged = false;
        if (rh >= PRMN[m] || rh < 1.0) {
            h = std::fmax(hMin, std::fmin(hMax, std::fmin(rh, kMaxGrowth) * h));
            hChanged = true;
        }

        // Retry from the saved array, or hand the step back.
        if (failCount != 0) {
            resized = true;
            rescale = true;
            continue;
        }
        stepSizeChanged = hChanged || resized;
        for (uint32_t i = 0; i < nOde; ++i)
            y[i] = Z[0][i];
        return;
    }
}

void MultiValueMethodIntegrator::WriteStatistics()
{
    WriteMessage("Count of times state controlled step size");
    if (correctorResetCount && errorControlledCount)
        for (uint32_t i = 0; i < nStates; ++i)
            WriteMessage(FormatText("State: %5ld,  Predictor Corrector Resets: %5ld, Error Controlled: %5ld",
                                    static_cast<long>(i), static_cast<long>(correctorResetCount[i]),
                                    static_cast<long>(errorControlledCount[i])).c_str());
    WriteMessage(FormatText("Number of Jacobian evaluations: %ld", static_cast<long>(jacobianEvaluationCount)).c_str());
    WriteMessage(FormatText("Number of LU decompositions: %ld", static_cast<long>(luDecompositionCount)).c_str());
}
