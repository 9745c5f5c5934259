#pragma once
#include <cstdint>

#include "engine/integrators/Integrator.h"

// Four-stage linearly implicit Rosenbrock method (Kaps-Rentrop family, gamma = 1/2) with
// an embedded error estimate, for stiff systems. The Jacobian of the integration states
// and the time derivative are formed once per step; each attempt factors
// I / (gamma h) - J once and solves four times.
class RosenbrockIntegrator : public Integrator {
public:
    RosenbrockIntegrator();
    ~RosenbrockIntegrator() override;
    bool Initialize(double* indVar, uint32_t nOde, double* odeStates, double* odeDerivs,
                    double* odeICs, uint32_t nDae, double* daeStates, double* daeResiduals,
                    double* daeICs, DerivativeFunction derivativeFunction) override;
    void Finalize() override;
    void Step() override;

    double* savedStates;       // y0
    double* savedDerivatives;  // f at the start of the step
    double** jacobian;         // row j: derivatives of every f_i with respect to state j
    double* timeDerivatives;   // partial derivatives of f with respect to t
    double** iterationMatrix;  // I / (gamma h) - J, then its LU factors
    int32_t* pivots;
    double* conditionWork;
    double* g1;
    double* g2;
    double* g3;
    double* g4;
    double* errorEstimate;     // of the last attempt

private:
    // The time a forward difference in t from shown reaches in the step from start of
    // length h: an increment scaled by the larger of |t| and |h|, kept inside the step.
    double TimeDifferencePoint(double start, double shown, double h);
    // Forward difference in t from shown to tPlus with the states held; f at shown is in
    // savedDerivatives and is put back.
    void CalculateTimeDerivatives(double shown, double tPlus);
    // Solves A x = b in place with the factors of the current attempt.
    void Solve(double* b);
};
