/*
 * Sets the Gear identity and first order, and steps through the shared multi-value method
 * unchanged.
 */
#include "engine/integrators/GearStiffIntegrator.h"

GearStiffIntegrator::GearStiffIntegrator()
{
    algorithmId = AlgorithmGearStiff;
    currentOrder = 1;
}

GearStiffIntegrator::~GearStiffIntegrator() = default;

void GearStiffIntegrator::Step()
{
    MultiValueMethodIntegrator::Step();
}
