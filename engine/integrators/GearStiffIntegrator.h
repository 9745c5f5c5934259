#pragma once
#include "engine/integrators/MultiValueMethodIntegrator.h"

// Backward differentiation formulas of orders 1 to 6 for stiff systems, corrected by a
// modified Newton iteration on the factored iteration matrix.
class GearStiffIntegrator : public MultiValueMethodIntegrator {
public:
    GearStiffIntegrator();
    ~GearStiffIntegrator() override;
    void Step() override;
};
