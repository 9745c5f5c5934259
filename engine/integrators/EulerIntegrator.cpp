#include "engine/integrators/EulerIntegrator.h"

EulerIntegrator::EulerIntegrator()
{
    algorithmId = AlgorithmEuler;
    currentOrder = 1;
}

EulerIntegrator::~EulerIntegrator() {}

void EulerIntegrator::Step()
{
    const double h = stepSize;
    SolveAlgebraicStates();
    FirstEvaluation();
    TraceStep("Start of step.");
    for (uint32_t i = 0; i < nOde; ++i)
        odeStates[i] += h * odeDerivs[i];
    *indVar += h;
    // Leave the derivatives belonging to the new point.
    SolveAlgebraicStates();
    CalculateDerivatives();
    TraceStep("Start of step.");
}
