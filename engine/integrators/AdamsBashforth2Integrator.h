#pragma once
#include "engine/integrators/Integrator.h"

// Two-step Adams-Bashforth; an Euler step starts it and follows every restart.
class AdamsBashforth2Integrator : public Integrator {
public:
    AdamsBashforth2Integrator();
    ~AdamsBashforth2Integrator() override;
    bool Initialize(double* indVar, uint32_t nOde, double* odeStates, double* odeDerivs,
                    double* odeICs, uint32_t nDae, double* daeStates, double* daeResiduals,
                    double* daeICs, DerivativeFunction derivativeFunction) override;
    void Finalize() override;
    void Step() override;

    double* previousStates;       // the states as the last step left them
    double* previousDerivatives;  // f at the start of the last step
    bool startPending;
};
