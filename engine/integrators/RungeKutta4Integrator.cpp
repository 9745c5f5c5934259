#include "engine/integrators/RungeKutta4Integrator.h"

RungeKutta4Integrator::RungeKutta4Integrator()
{
    algorithmId = AlgorithmRungeKutta4;
    currentOrder = 4;
}

RungeKutta4Integrator::~RungeKutta4Integrator() {}

void RungeKutta4Integrator::Step()
{
    const double h = stepSize;
    double* y0 = workVectors[1];
    double* sum = workVectors[2];  // k1 + 2 k2 + 2 k3, built up stage by stage

    SolveAlgebraicStates();
    FirstEvaluation();
    const double t0 = *indVar;
    TraceStep("Start of step.");

    const double hh = 0.5 * h;
    for (uint32_t i = 0; i < nOde; ++i) {
        y0[i] = odeStates[i];
        sum[i] = odeDerivs[i];
        odeStates[i] += hh * odeDerivs[i];
    }
    *indVar += hh;

    SolveAlgebraicStates();
    CalculateDerivatives();
    TraceStep("Second derivative evaluation.");
    for (uint32_t i = 0; i < nOde; ++i) {
        sum[i] += 2.0 * odeDerivs[i];
        odeStates[i] = y0[i] + hh * odeDerivs[i];
    }

    SolveAlgebraicStates();
    CalculateDerivatives();
    TraceStep("Third derivative evaluation.");
    for (uint32_t i = 0; i < nOde; ++i) {
        sum[i] += 2.0 * odeDerivs[i];
        odeStates[i] = y0[i] + h * odeDerivs[i];
    }
    *indVar = t0 + h;

    SolveAlgebraicStates();
    CalculateDerivatives();
    TraceStep("Fourth derivative evaluation.");
    // The derivatives stay those of the last stage; the solver's post-step
    // evaluation refreshes them.
    for (uint32_t i = 0; i < nOde; ++i)
        odeStates[i] = y0[i] + (h / 6.0) * (odeDerivs[i] + sum[i]);
}
