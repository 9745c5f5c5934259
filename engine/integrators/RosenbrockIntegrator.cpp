#include "engine/integrators/RosenbrockIntegrator.h"

#include <cmath>
#include <limits>
#include <new>

#include "engine/integrators/Linpack.h"
#include "engine/integrators/WorkArrays.h"

namespace {

const double kGamma = 0.5;
const double kA21 = 2.0;
const double kA31 = 48.0 / 25.0;
const double kA32 = 6.0 / 25.0;
const double kC21 = -8.0;
const double kC31 = 372.0 / 25.0;
const double kC32 = 12.0 / 5.0;
const double kC41 = -112.0 / 125.0;
const double kC42 = -54.0 / 125.0;
const double kC43 = -2.0 / 5.0;
const double kB1 = 19.0 / 9.0;
const double kB2 = 1.0 / 2.0;
const double kB3 = 25.0 / 108.0;
const double kB4 = 125.0 / 108.0;
const double kE1 = 17.0 / 54.0;
const double kE2 = 7.0 / 36.0;
const double kE3 = 0.0;
const double kE4 = 125.0 / 108.0;
const double kC1X = 1.0 / 2.0;
const double kC2X = -3.0 / 2.0;
const double kC3X = 121.0 / 50.0;
const double kC4X = 29.0 / 250.0;
const double kA2X = 1.0;
const double kA3X = 3.0 / 5.0;

const double kSafety = 0.9;
const double kGrow = 1.5;
const double kPGrow = -0.25;
const double kShrink = 0.5;
const double kPShrink = -1.0 / 3.0;
const double kErrCon = 0.1296;  // (kGrow / kSafety)^(1 / kPGrow)
const int kMaxAttempts = 40;


using WorkArrays::NewRows;
using WorkArrays::NewZeroed;
using WorkArrays::Release;
using WorkArrays::ReleaseRows;

}  // namespace

RosenbrockIntegrator::RosenbrockIntegrator()
    : savedStates(nullptr),
      savedDerivatives(nullptr),
      jacobian(nullptr),
      timeDerivatives(nullptr),
      iterationMatrix(nullptr),
      pivots(nullptr),
      conditionWork(nullptr),
      g1(nullptr),
      g2(nullptr),
      g3(nullptr),
      g4(nullptr),
      errorEstimate(nullptr)
{
    algorithmId = AlgorithmRosenbrock;
    currentOrder = 0;
}

RosenbrockIntegrator::~RosenbrockIntegrator()
{
    RosenbrockIntegrator::Finalize();
}

bool RosenbrockIntegrator::Initialize(double* indVar_, uint32_t nOde_, double* odeStates_, double* odeDerivs_,
                                      double* odeICs_, uint32_t nDae_, double* daeStates_,
                                      double* daeResiduals_, double* daeICs_,
                                      DerivativeFunction derivativeFunction_)
{
    // The base's Initialize first finalizes through the virtual, with the old counts.
    if (!Integrator::Initialize(indVar_, nOde_, odeStates_, odeDerivs_, odeICs_, nDae_, daeStates_,
                                daeResiduals_, daeICs_, derivativeFunction_))
        return false;
    if (nOde == 0)
        return true;

    const uint32_t n = nOde;
    bool ok = true;
    auto track = [&ok](const void* p) { ok = ok && p != nullptr; };
    track(savedStates = NewZeroed<double>(n));
    track(savedDerivatives = NewZeroed<double>(n));
    track(timeDerivatives = NewZeroed<double>(n));
    track(g1 = NewZeroed<double>(n));
    track(g2 = NewZeroed<double>(n));
    track(g3 = NewZeroed<double>(n));
    track(g4 = NewZeroed<double>(n));
    track(errorEstimate = NewZeroed<double>(n));
    track(pivots = NewZeroed<int32_t>(n));
    track(conditionWork = NewZeroed<double>(n));
    track(jacobian = NewRows(n, n));
    track(iterationMatrix = NewRows(n, n));
    if (!ok) {
        RosenbrockIntegrator::Finalize();
        return false;
    }
    return true;
}

void RosenbrockIntegrator::Finalize()
{
    Release(savedStates);
    Release(savedDerivatives);
    Release(timeDerivatives);
    Release(g1);
    Release(g2);
    Release(g3);
    Release(g4);
    Release(errorEstimate);
    Release(pivots);
    Release(conditionWork);
    ReleaseRows(jacobian, nOde);
    ReleaseRows(iterationMatrix, nOde);
    Integrator::Finalize();
}

void RosenbrockIntegrator::Solve(double* b)
{
    const int n = static_cast<int>(nOde);
    Linpack::GaussSolve(iterationMatrix, n, n, pivots, b, 0);
}

double RosenbrockIntegrator::TimeDifferencePoint(double start, double shown, double h)
{
    // A difference in t of the order of the rounding at t = 0 would give noise; the
    // step's own scale keeps the increment meaningful there.
    double dt = kSqrtEpsilon * std::fmax(std::fabs(shown), std::fabs(h));
    if (!(dt > 0.0))
        dt = kEpsilon;
    // Kept inside the step: far from t = 0 the increment outgrows the step, and an input
    // switching beyond the step's end would carry its jump into this step.
    return KeptInsideStep(shown + dt, start, start + h);
}

void RosenbrockIntegrator::CalculateTimeDerivatives(double shown, double tPlus)
{
    const double width = tPlus - shown;
    // A step too short to hold two times the model can tell apart: no change in t.
    if (!(width > 0.0)) {
        for (uint32_t i = 0; i < nOde; ++i)
            timeDerivatives[i] = 0.0;
        return;
    }
    *indVar = tPlus;
    CalculateDerivatives();
    for (uint32_t i = 0; i < nOde; ++i) {
        timeDerivatives[i] = (odeDerivs[i] - savedDerivatives[i]) / width;
        odeDerivs[i] = savedDerivatives[i];
    }
    *indVar = shown;
}

void RosenbrockIntegrator::Step()
{
    // Without its arrays the step could not advance the time, and the solver would
    // never reach the interval end.
    if (!indVar || (nOde > 0 && (!odeStates || !odeDerivs || !savedStates))) {
        StopOnFailure();
        return;
    }

    UpdateMaxErrorVector(true);
    const double t0 = *indVar;
    double* y = odeStates;
    double* f = odeDerivs;
    const double* y0 = savedStates;
    const double* f0 = savedDerivatives;
    const double* ft = timeDerivatives;
    for (uint32_t i = 0; i < nOde; ++i)
        savedStates[i] = y[i];

    double h = stepSize;
    // The marked evaluation is the one at the start, as for every method: state events
    // take their reference values there, stateful operators their memory. The start's
    // derivatives are those just inside the step, as every other stage sees the time, so
    // that an input switching a rounding error after the start belongs to the step whole.
    StepStartEvaluation(t0, h);
    // The Jacobian ends with an evaluation at the start point: f0 belongs to the current
    // states even after a restored checkpoint or a host write.
    const auto startPoint = [&](double shown, double tPlus) {
        RestoreOnExit back(indVar, t0);
        *indVar = shown;
        CalculateJacobian(JacobianOdeStates, jacobian);
        for (uint32_t i = 0; i < nOde; ++i)
            savedDerivatives[i] = f[i];
        if (nOde > 0)
            CalculateTimeDerivatives(shown, tPlus);
    };
    double firstShown = KeptInsideStep(t0, t0, t0 + h);
    double differenceEnd = TimeDifferencePoint(t0, firstShown, h);
    startPoint(firstShown, differenceEnd);

    const double hEntry = h;
    const int n = static_cast<int>(nOde);
    int rejected = 0;
    // Attempts go on until one is accepted, whatever the stop flag says (a stop set
    // meanwhile ends the run after this step), unless the step fails.
    while (!runFailed) {
        // A retry's start point moves with h near t = 0, where the margin scales with
        // it, and its time difference with the step's end.
        const double shown = KeptInsideStep(t0, t0, t0 + h);
        const double tPlus = TimeDifferencePoint(t0, shown, h);
        if (shown != firstShown || tPlus != differenceEnd) {
            for (uint32_t i = 0; i < nOde; ++i)
                y[i] = y0[i];
            RestoreOnExit back(indVar, t0);
            *indVar = shown;
            SolveAlgebraicStates();
            if (shown != firstShown) {
                startPoint(shown, tPlus);
            } else if (nOde > 0) {
                CalculateTimeDerivatives(shown, tPlus);
            }
            firstShown = shown;
            differenceEnd = tPlus;
        }
        // A = I / (gamma h) - J, with J(i, j) = d f_i / d y_j held as jacobian[j][i].
        const double diagonal = 1.0 / (kGamma * h);
        for (uint32_t i = 0; i < nOde; ++i) {
            double* row = iterationMatrix[i];
            for (uint32_t j = 0; j < nOde; ++j)
                row[j] = -jacobian[j][i];
            row[i] += diagonal;
        }
        if (n > 0) {
            double rcond = 0.0;
            Linpack::GaussCond(iterationMatrix, n, n, pivots, rcond, conditionWork);
        }

        for (uint32_t i = 0; i < nOde; ++i)
            g1[i] = f0[i] + kC1X * h * ft[i];
        Solve(g1);

        for (uint32_t i = 0; i < nOde; ++i)
            y[i] = y0[i] + kA21 * g1[i];
        ShowStageTime(t0, h, kA2X * h);
        SolveAlgebraicStates();
        CalculateDerivatives();
        for (uint32_t i = 0; i < nOde; ++i)
            g2[i] = f[i] + kC2X * h * ft[i] + kC21 * g1[i] / h;
        Solve(g2);

        for (uint32_t i = 0; i < nOde; ++i)
            y[i] = y0[i] + kA31 * g1[i] + kA32 * g2[i];
        ShowStageTime(t0, h, kA3X * h);
        SolveAlgebraicStates();
        CalculateDerivatives();
        for (uint32_t i = 0; i < nOde; ++i)
            g3[i] = f[i] + kC3X * h * ft[i] + (kC31 * g1[i] + kC32 * g2[i]) / h;
        Solve(g3);
        for (uint32_t i = 0; i < nOde; ++i)
            g4[i] = f[i] + kC4X * h * ft[i] + (kC41 * g1[i] + kC42 * g2[i] + kC43 * g3[i]) / h;
        Solve(g4);

        for (uint32_t i = 0; i < nOde; ++i) {
            y[i] = y0[i] + kB1 * g1[i] + kB2 * g2[i] + kB3 * g3[i] + kB4 * g4[i];
            errorEstimate[i] = kE1 * g1[i] + kE2 * g2[i] + kE3 * g3[i] + kE4 * g4[i];
        }
        *indVar = t0 + h;
        if (t0 + h == t0)
            WriteMessage("Warning: step size not significant in Rosenbrock integrator.");

        // An estimate that is not a number (a singular matrix, a state that is not a
        // number) can never pass. A zero estimate passes whatever its allowance.
        double errmax = 0.0;
        for (uint32_t i = 0; i < nOde; ++i) {
            if (std::isnan(errorEstimate[i])) {
                errmax = std::numeric_limits<double>::quiet_NaN();
                break;
            }
            const double ratio = std::fabs(errorEstimate[i] / maxAllowedError[i]);
            if (ratio > errmax)
                errmax = ratio;
        }

        if (errmax <= 1.0) {
            h = errmax > kErrCon ? kSafety * h * std::pow(errmax, kPGrow) : kGrow * h;
            stepSize = h;
            stepSizeChanged = h != hEntry;
            return;
        }

        // A proposal that is not a number takes the least reduction, also as the step
        // handed back, so that it never reaches the solver.
        const double least = kShrink * h;
        const double hNew = kSafety * h * std::pow(errmax, kPShrink);
        stepSize = std::isnan(hNew) ? least : hNew;
        if (h >= 0.0)
            h = hNew > least ? hNew : least;
        else
            h = hNew < least ? hNew : least;
        if (++rejected >= kMaxAttempts) {
            WriteMessage("Error: exceeded maximum number of iterations in Rosenbrock integrator.");
            StopOnFailure();
            return;
        }
    }
}
