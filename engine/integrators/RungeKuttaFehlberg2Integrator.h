#pragma once
#include "engine/integrators/EmbeddedRungeKuttaIntegrator.h"

// Fehlberg's 1(2) pair: three evaluations per attempt, advancing with the second-order
// solution.
class RungeKuttaFehlberg2Integrator : public EmbeddedRungeKuttaIntegrator {
public:
    RungeKuttaFehlberg2Integrator();
    ~RungeKuttaFehlberg2Integrator() override;

protected:
    void SetStagePoint(int stage, double t0, double h) override;
    void EstimateErrors() override;
    void Advance(double h) override;
};
