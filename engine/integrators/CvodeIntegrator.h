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

    // Right-hand side for the library: evaluates the model at (t, y) into ydot.
    int EvaluateForLibrary(double t, const double* y, double* ydot);
    // Error weights for the library: one relative tolerance, per-state absolute ones.
    int ErrorWeights(const double* y, double* weights);
    // Error handler of the library: formats one diagnostic for cvwritemsg.
    void LibraryDiagnostic(int errorCode, const char* module, const char* function, const char* text);

private:
    bool CreateMemory();
    void FreeMemory();
    // False, with a message, when a tolerance is negative or not a number.
    bool TolerancesUsable();
    // A difference of derivatives as a change of the states over a step of h, in the
    // library's weighted root-mean-square norm.
    double WeightedDifference(const double* a, const double* b, double h) const;
    // Whether the model's derivatives at the step start (just evaluated) differ from the
    // library's history by more than its tolerance over a step of h.
    bool HistoryMissesTheModel(double h);
    // Whether they differ by as much from the model's at the same states just before the
    // step start: a model input switched at this time. One evaluation, inside the call.
    bool InputSwitchedHere(double h);
    // One evaluation inside a library call; a stop the model raises there is kept apart
    // from one the host raises.
    void EvaluateInsideCall();

    _SUNContext* context;
    _generic_SUNMatrix* matrix;
    _generic_SUNLinearSolver* linearSolverObject;
    _generic_N_Vector* slopeVector;  // the library's derivatives at the time it reached
    _generic_N_Vector* probeVector;  // the model's just before the step start
    double previousTime;
    double callEnd;  // tout of the library call in progress

    // State of one library call.
    std::exception_ptr pendingException;
    bool insideCall;
    bool modelStopInsideCall;
    bool hostStopInsideCall;
};
