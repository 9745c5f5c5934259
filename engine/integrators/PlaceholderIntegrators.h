#pragma once
// Algorithm codes that exist only by name: their steps do nothing, and the solver
// never selects them.
#include "engine/integrators/Integrator.h"

class UserDefinedIntegrator : public Integrator {
public:
    UserDefinedIntegrator();
    ~UserDefinedIntegrator() override;
    void Step() override;
};

class DasslIntegrator : public Integrator {
public:
    DasslIntegrator();
    ~DasslIntegrator() override;
    bool Initialize(double* indVar, uint32_t nOde, double* odeStates, double* odeDerivs,
                    double* odeICs, uint32_t nDae, double* daeStates, double* daeResiduals,
                    double* daeICs, DerivativeFunction derivativeFunction) override;
    void Step() override;
};

class BulirschStoerIntegrator : public Integrator {
public:
    BulirschStoerIntegrator();
    ~BulirschStoerIntegrator() override;
    void Step() override;
};
