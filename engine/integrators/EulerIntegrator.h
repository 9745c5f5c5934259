#pragma once
#include "engine/integrators/Integrator.h"

// Explicit Euler, first order.
class EulerIntegrator : public Integrator {
public:
    EulerIntegrator();
    ~EulerIntegrator() override;
    void Step() override;
};
