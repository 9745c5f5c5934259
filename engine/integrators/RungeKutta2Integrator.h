#pragma once
#include "engine/integrators/Integrator.h"

// Two-stage, second-order Runge-Kutta: stage at two thirds of the step, weights 1/4, 3/4.
class RungeKutta2Integrator : public Integrator {
public:
    RungeKutta2Integrator();
    ~RungeKutta2Integrator() override;
    void Step() override;
};
