/*
 * Adams-Moulton stepping left entirely to the multi-value base, starting at order 1.
 */
#include "engine/integrators/AdamsMoultonIntegrator.h"

AdamsMoultonIntegrator::AdamsMoultonIntegrator()
{
    algorithmId = AlgorithmAdamsMoulton;
    currentOrder = 1;
}

AdamsMoultonIntegrator::~AdamsMoultonIntegrator() = default;

void AdamsMoultonIntegrator::Step()
{
    MultiValueMethodIntegrator::Step();
}
