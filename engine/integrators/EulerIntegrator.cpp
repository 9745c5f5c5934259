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
    const double t0 = *indVar;
    StepStartEvaluation(t0, h);
    TraceStep("Start of step.");
    for (uint32_t i = 0; i < nOde; ++i)
        odeStates[i] += h * odeDerivs[i];
    // Leave the derivatives belonging to the new point, as the step sees it.
    ShowStageTime(t0, h, h);
    SolveAlgebraicStates();
    CalculateDerivatives();
    *indVar = t0 + h;
    TraceStep("Start of step.");
}
