/*
 * Advances the ODE states by the two-step Adams-Bashforth formula, using the derivatives kept from
 * the previous step. Initialize allocates the kept states and derivatives, Finalize frees them,
 * and Step compares the current states with the kept ones, taking an Euler step when the history
 * is unusable.
 */
#include "engine/integrators/AdamsBashforth2Integrator.h"

#include <new>

AdamsBashforth2Integrator::AdamsBashforth2Integrator()
    : previousStates(nullptr), previousDerivatives(nullptr), startPending(true)
{
    algorithmId = AlgorithmAdamsBashforth2;
    currentOrder = 2;
}

AdamsBashforth2Integrator::~AdamsBashforth2Integrator()
{
    AdamsBashforth2Integrator::Finalize();
}

bool AdamsBashforth2Integrator::Initialize(double* indVar_, uint32_t nOde_, double* odeStates_,
                                           double* odeDerivs_, double* odeICs_, uint32_t nDae_,
                                           double* daeStates_, double* daeResiduals_,
                                           double* daeICs_, DerivativeFunction derivativeFunction_)
{
    // The base's Initialize first finalizes through the virtual, which also drops
    // the history of an earlier set-up.
    if (!Integrator::Initialize(indVar_, nOde_, odeStates_, odeDerivs_, odeICs_, nDae_, daeStates_,
                                daeResiduals_, daeICs_, derivativeFunction_))
        return false;
    // Zero-filled; startPending still forces an Euler step first, whatever this comparison finds.
    previousStates = new (std::nothrow) double[nOde]();
    previousDerivatives = new (std::nothrow) double[nOde]();
    // A failed allocation also releases the other array and the base set-up.
    if (!previousStates || !previousDerivatives) {
        Finalize();
        return false;
    }
    return true;
}

void AdamsBashforth2Integrator::Finalize()
{
    delete[] previousStates;
    previousStates = nullptr;
    delete[] previousDerivatives;
    previousDerivatives = nullptr;
    Integrator::Finalize();
}

void AdamsBashforth2Integrator::Step()
{
    const double h = stepSize;

    // Anything that moved a state since the last step (a restored checkpoint, a host
    // write, a reinitialisation) invalidates the history.
    bool restart = false;
    // NaN never equals itself, so a NaN state restarts every step.
    for (uint32_t i = 0; i < nOde; ++i)
        if (!(odeStates[i] == previousStates[i]))
            restart = true;
    if (restartRequested) {
        restartRequested = false;
        restart = true;
    }

    StepStartEvaluation(*indVar, h);
    TraceStep("Start of step.");

    if (startPending || restart) {
        for (uint32_t i = 0; i < nOde; ++i)
            odeStates[i] += h * odeDerivs[i];
        startPending = false;
    } else {
        // With h = 0.1, current f 2 and previous f 1, the state gains 0.05 * (3 * 2 - 1) = 0.25.
        const double half = 0.5 * h;
        for (uint32_t i = 0; i < nOde; ++i)
            odeStates[i] += half * (3.0 * odeDerivs[i] - previousDerivatives[i]);
    }
    *indVar += h;

    // These become the next step's test for outside changes and its previous derivatives.
    for (uint32_t i = 0; i < nOde; ++i) {
        previousStates[i] = odeStates[i];
        previousDerivatives[i] = odeDerivs[i];
    }
}
