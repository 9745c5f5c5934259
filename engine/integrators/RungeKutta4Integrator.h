#pragma once
#include "engine/integrators/Integrator.h"

// The classical four-stage, fourth-order Runge-Kutta method.
class RungeKutta4Integrator : public Integrator {
public:
    RungeKutta4Integrator();
    ~RungeKutta4Integrator() override;
    void Step() override;
};
