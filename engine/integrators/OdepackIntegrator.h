#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/integrators/Integrator.h"

struct plimodepack_state;

// Algorithm 14: each step is one DLSODES call from t to t + h, made through the process's
// one ODEPACK caller (engine/odepack), with ITASK 4 and TCRIT = t + h, so DLSODES never
// integrates past the end of the solver's step; at a step start where a model input
// switched, it starts afresh (ISTATE 1). Within the step DLSODES chooses its own method
// steps, order and sparse Jacobian; the step size it would try next comes back as the
// solver's next step.
class OdepackIntegrator : public Integrator {
public:
    OdepackIntegrator();
    ~OdepackIntegrator() override;
    bool Initialize(double* indVar, uint32_t nOde, double* odeStates, double* odeDerivs,
                    double* odeICs, uint32_t nDae, double* daeStates, double* daeResiduals,
                    double* daeICs, DerivativeFunction derivativeFunction) override;
    void Finalize() override;
    void Step() override;

    // The message of a negative ISTATE.
    void WriteOdepackErrorDescription(long istate);

    // DLSODES's arguments, by its own names.
    bool methodFlagPending;  // MF is chosen at the first Step
    int32_t itol;
    int32_t itask;
    int32_t istate;
    int32_t iopt;
    int32_t mf;
    double* rwork;
    int32_t lrw;
    int32_t* iwork;
    int32_t liw;
    int32_t neq;
    double* previousStates;  // the states as the last call left them
    double previousTime;     // the independent variable as the last call left it
    plimodepack_state* commonBlocks;  // this problem's copy of ODEPACK's COMMON blocks
    long switchRestarts;  // new starts (ISTATE 1) at a step start where a model input switched

private:
    static void Evaluate(void* user, const int* neq, const double* t, double* y, double* ydot);
    static void Message(void* user, const char* text, size_t length);
    void ChooseMethodFlag();
    void Refuse(const char* reason);
    double tout;  // output time of the call in progress
};
