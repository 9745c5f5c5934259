#pragma once
#include "engine/integrators/EmbeddedRungeKuttaIntegrator.h"

// Fehlberg's 4(5) pair: six evaluations per attempt, advancing with the fifth-order
// solution.
class RungeKuttaFehlberg5Integrator : public EmbeddedRungeKuttaIntegrator {
public:
    RungeKuttaFehlberg5Integrator();
    ~RungeKuttaFehlberg5Integrator() override;

protected:
    void SetStagePoint(int stage, double t0, double h) override;
    void EstimateErrors() override;
    void Advance(double h) override;
};
