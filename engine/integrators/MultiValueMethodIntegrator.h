#pragma once
// Variable-order, variable-step multi-value integrator in Nordsieck form: predicts by
// the binomial update of the scaled-derivative array, corrects with at most three
// passes, and every q + 1 accepted steps reviews step size and order together.
// The coefficient row selects Adams-Moulton (functional iteration) or the backward
// differentiation formulas (modified Newton with the factored iteration matrix); the
// two method classes are AdamsMoultonIntegrator and GearStiffIntegrator.
#include <cstdint>

#include "engine/integrators/Integrator.h"

class MultiValueMethodIntegrator : public Integrator {
public:
    // The arrays hold the states and scaled derivatives up to order 7.
    static const int kNordsieckColumns = 8;

    MultiValueMethodIntegrator();
    ~MultiValueMethodIntegrator() override;

    bool Initialize(double* indVar, uint32_t nOde, double* odeStates, double* odeDerivs,
                    double* odeICs, uint32_t nDae, double* daeStates, double* daeResiduals,
                    double* daeICs, DerivativeFunction derivativeFunction) override;
    void Finalize() override;
    void Step() override;
    void WriteStatistics() override;

    // Fills jacobian and eliminates the algebraic states from its integration block;
    // info is non-zero when the algebraic block is singular.
    void CalculateJacobianGeneralMatrix(int& info);

    void ClearWorkAreas();
    // Rescales the saved array to the current step size into the working array.
    void ChangeBasis();
    // Binomial prediction of the working array.
    void UpdateNordsieckVector();
    // Forms I - l0 h J for the current order and step and factors it.
    void CalculateInverseTransitionMatrix(int& info);

    int32_t reviewCountdown;
    double nordsieckStepSize;
    uint32_t luDecompositionCount;
    // Unrecoverable steps (order 1 at the minimum step) since the last accepted one. A
    // run whose error criterion cannot be met (a tolerance of 0 or NaN) would otherwise
    // go on at the minimum step without end.
    uint32_t unrecoverableSteps;
    static const uint32_t kMaxUnrecoverableSteps = 10;
    double* nordsieckArray[kNordsieckColumns];
    double* accumulatedCorrection;
    double* predictedArray[kNordsieckColumns];
    double** jacobian;
    double** iterationMatrix;
    int32_t* iterationPivots;
    double** algebraicMatrix;
    // Pivots of algebraicMatrix; hides the base's pivots of the algebraic-state solver.
    int32_t* algebraicPivots;
    double* algebraicWork;
    double* relativeCorrection;
    int32_t* correctorResetCount;
    double* previousCorrection;

    // Jacobian upkeep of the BDF corrector. A Jacobian is taken again at the prediction when
    // h l0 has grown to more than twice the value it was taken for, after
    // kMaxStepsPerJacobian accepted steps, or when the last corrector converged slowly: an
    // old one can shrink the Newton increments far from the solution.
    static const int32_t kMaxStepsPerJacobian = 50;
    // h l0 of the current Jacobian; 0 until the first attempt after a full start sets it.
    double jacobianStepCoefficient;
    // h l0 the iteration matrix was factored for.
    double factoredStepCoefficient;
    int32_t stepsSinceJacobian;
    bool jacobianDue;

protected:
    // 1 for the backward differentiation formulas, 0 for Adams.
    int CoefficientRow() const { return algorithmId == AlgorithmGearStiff ? 1 : 0; }
    // The order the tables support for this method, whatever maxOrder says.
    int32_t OrderLimit() const;

private:
    // Evaluation at the current iterate: algebraic states, then derivatives.
    void EvaluateAtIterate();
    // New Jacobian at the current states (the prediction); false when the algebraic block
    // is singular, which sets the stop flag.
    bool RefreshJacobian();
};
