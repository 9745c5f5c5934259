/*
 * Takes one explicit step of h from the current time: keeps the start states and derivatives in
 * work vectors 1 and 2, evaluates once at a two-thirds predictor, then combines both derivative
 * sets.
 */
#include "engine/integrators/RungeKutta2Integrator.h"

RungeKutta2Integrator::RungeKutta2Integrator()
{
    algorithmId = AlgorithmRungeKutta2;
    currentOrder = 2;
}

RungeKutta2Integrator::~RungeKutta2Integrator() {}

void RungeKutta2Integrator::Step()
{
    const double h = stepSize;
    double* y0 = workVectors[1];
    double* k1 = workVectors[2];

    const double t0 = *indVar;
    StepStartEvaluation(t0, h);
    TraceStep("Start of step.");

    // Two thirds of h: h = 0.3 gives a = 0.2.
    const double a = (h + h) / 3.0;
    for (uint32_t i = 0; i < nOde; ++i) {
        y0[i] = odeStates[i];
        k1[i] = odeDerivs[i];
        odeStates[i] += a * odeDerivs[i];
    }
    ShowStageTime(t0, h, a);

    SolveAlgebraicStates();
    CalculateDerivatives();
    TraceStep("Second derivative evaluation.");

    for (uint32_t i = 0; i < nOde; ++i)
        odeStates[i] = y0[i] + (h / 4.0) * (3.0 * odeDerivs[i] + k1[i]);
    *indVar = t0 + h;
}
