#pragma once
// Stiff integration by the CVODE library: backward differentiation formulas with Newton
// iteration, one relative and per-state absolute tolerances, and a dense, band or
// diagonal linear solver chosen by the Jacobian bandwidth settings. Each adapter owns its
// own library context and memory and is reached from the library's callbacks through its
// user data, so any number of adapters integrate at once. Each Step is one library call
// that ends on the end of the solver's step (the library's stop time), never past it; at
// a step start where a model input switched, the library starts afresh.
#include <cstdint>
#include <exception>

#include "engine/integrators/Integrator.h"

// The library's handles, kept opaque here so that only the adapter's source sees its headers.
struct _generic_N_Vector;
struct _generic_SUNMatrix;
struct _generic_SUNLinearSolver;
struct _SUNContext;

class CvodeIntegrator : public Integrator {
public:
    CvodeIntegrator();
    ~CvodeIntegrator() override;

    bool Initialize(double* indVar, uint32_t nOde, double* odeStates, double* odeDerivs, double* odeICs,
                    uint32_t nDae, double* daeStates, double* daeResiduals, double* daeICs,
                    DerivativeFunction derivativeFunction) override;
    void Finalize() override;
    void Step() override;

    // The message sink of the library: one diagnostic, as text, into the message buffer.
    void cvwritemsg(const char* message);

    // The library's memory; null until the first Step and after every restart.
    void* cvodeMemory;
    _generic_N_Vector* solutionVector;
    _generic_N_Vector* absoluteToleranceVector;
    // The integration states as they were after the last call of the library.
    double* previousStates;

    // Which linear solver the current memory uses.
    enum LinearSolverKind { NoLinearSolver, DenseSolver, BandSolver, DiagonalSolver };
    LinearSolverKind linearSolver;
    // Restarts of the library at a step start where the model's derivatives jumped.
    long jumpRestarts;

    // Right-hand side for the library: evaluates the model at (t, y) into ydot; 1 (a
    // recoverable error) where the algebraic states have no solution.
    int EvaluateRightHandSide(double t, const double* y, double* ydot);
    // Jacobian for the library's Newton matrix in a model with algebraic states: the
    // derivatives with respect to the integration states, the algebraic states held.
    int JacobianWithAlgebraicStatesHeld(double t, const double* y, _generic_SUNMatrix* jacobian);
    // Error weights for the library: one relative tolerance, per-state absolute ones.
    int ErrorWeights(const double* y, double* weights);
    // Error handler of the library: formats one diagnostic for cvwritemsg.
    void LibraryDiagnostic(int errorCode, const char* module, const char* function, const char* text);

private:
    bool CreateMemory();
    void FreeMemory();
    // False, with a message, when a tolerance is negative or not a number.
    bool TolerancesUsable();
    _SUNContext* context;
    _generic_SUNMatrix* matrix;
    _generic_SUNLinearSolver* linearSolverObject;
    double previousTime;

    // A failure of the model inside the library call in progress.
    std::exception_ptr pendingException;
};
