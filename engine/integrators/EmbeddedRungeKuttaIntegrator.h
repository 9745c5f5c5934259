#pragma once
#include "engine/integrators/Integrator.h"

// Step control shared by the embedded Runge-Kutta pairs: one accepted step per Step,
// retried from the same start with a smaller step while the error test fails, and the
// next step size proposed from the error of the accepted attempt. A pair supplies its
// stages, its error combination and its result.
//
// Work vectors: 1 holds the states at the start, 2 the slope there (k1), 3 onwards the
// later slopes; the last stage's slope stays in the derivative array.
class EmbeddedRungeKuttaIntegrator : public Integrator {
public:
    struct Pair {
        int stages;
        double errorDivisor;       // the local error estimate is h E / errorDivisor
        double shrinkNumerator;    // factor after a rejection: shrinkNumerator / r^exponent
        double growthNumerator;    // factor after acceptance: growthNumerator / r^exponent
        double exponent;
        const char* const* stageMessages;  // trace headings of stages 2 .. stages
    };

    ~EmbeddedRungeKuttaIntegrator() override;
    void Step() override;

protected:

    explicit EmbeddedRungeKuttaIntegrator(const Pair& pair);

    // Sets the independent variable and the states to those of stage 2 .. stages, and
    // saves the derivative array (the slope of the stage before) into its work vector.
    virtual void SetStagePoint(int stage, double t0, double h) = 0;
    // |error combination of the slopes| of every integration state, into currentErrors.
    virtual void EstimateErrors() = 0;
    // States := start states + h times the result combination.
    virtual void Advance(double h) = 0;

private:
    void FailStep(uint32_t worst);

    const Pair& pair;
};
