/*
 * Constructors, destructors and steps of three integrator classes that only record their algorithm
 * code and an order of 0. Each Step returns without touching the time or states, and the DASSL
 * Initialize only forwards to the base.
 */
#include "engine/integrators/PlaceholderIntegrators.h"

UserDefinedIntegrator::UserDefinedIntegrator()
{
    algorithmId = AlgorithmUserDefined;
    currentOrder = 0;
}

UserDefinedIntegrator::~UserDefinedIntegrator() {}

// Returns at once, so the independent variable keeps its value.
void UserDefinedIntegrator::Step() {}

DasslIntegrator::DasslIntegrator()
{
    algorithmId = AlgorithmDassl;
    currentOrder = 0;
}

DasslIntegrator::~DasslIntegrator() {}

bool DasslIntegrator::Initialize(double* indVar_, uint32_t nOde_, double* odeStates_,
                                 double* odeDerivs_, double* odeICs_, uint32_t nDae_,
                                 double* daeStates_, double* daeResiduals_, double* daeICs_,
                                 DerivativeFunction derivativeFunction_)
{
    // Allocates nothing of its own, so the base's Finalize is the only cleanup needed.
    return Integrator::Initialize(indVar_, nOde_, odeStates_, odeDerivs_, odeICs_, nDae_, daeStates_,
                                  daeResiduals_, daeICs_, derivativeFunction_);
}

void DasslIntegrator::Step() {}

BulirschStoerIntegrator::BulirschStoerIntegrator()
{
    algorithmId = AlgorithmBulirschStoer;
    currentOrder = 0;
}

BulirschStoerIntegrator::~BulirschStoerIntegrator() {}

void BulirschStoerIntegrator::Step() {}
