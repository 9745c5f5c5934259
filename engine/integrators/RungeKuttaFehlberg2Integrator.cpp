/*
 * Supplies Fehlberg's 1(2) stage points, error estimate and second-order update to
 * EmbeddedRungeKuttaIntegrator. y0 and k1 are read from work vectors 1 and 2, and k2 is kept in
 * work vector 3. k3 is whatever odeDerivs holds after the evaluation at the last point.
 */
#include "engine/integrators/RungeKuttaFehlberg2Integrator.h"

#include <cmath>

namespace {

const char* const kStageMessages[] = {"Second derivative evaluation.", "Third derivative evaluation."};

const EmbeddedRungeKuttaIntegrator::Pair kFehlberg12 = {3, 512.0, 0.8, 0.8, 0.5, kStageMessages};

}  // namespace

RungeKuttaFehlberg2Integrator::RungeKuttaFehlberg2Integrator() : EmbeddedRungeKuttaIntegrator(kFehlberg12)
{
    algorithmId = AlgorithmRungeKuttaFehlberg2;
    currentOrder = 2;
}

RungeKuttaFehlberg2Integrator::~RungeKuttaFehlberg2Integrator() {}

void RungeKuttaFehlberg2Integrator::SetStagePoint(int stage, double t0, double h)
{
    const double* y0 = workVectors[1];
    const double* k1 = workVectors[2];
    double* k2 = workVectors[3];
    double* y = odeStates;
    const double* f = odeDerivs;
    if (stage == 2) {
        *indVar = t0 + h / 2.0;
        for (uint32_t i = 0; i < nOde; ++i)
            y[i] = y0[i] + (h / 2.0) * k1[i];
    } else {
        // The first-order solution.
        *indVar = t0 + h;
        for (uint32_t i = 0; i < nOde; ++i) {
            k2[i] = f[i];
            // Weights 1 and 255 sum to 256, so a constant derivative moves y by exactly h times
            // it.
            y[i] = y0[i] + (h / 256.0) * (k1[i] + 255.0 * k2[i]);
        }
    }
}

void RungeKuttaFehlberg2Integrator::EstimateErrors()
{
    const double* k1 = workVectors[2];
    const double* k3 = odeDerivs;
    // The two solutions differ by h/512 times (k3 - k1); the h/512 factor is left out here.
    for (uint32_t i = 0; i < nOde; ++i)
        currentErrors[i] = std::fabs(k3[i] - k1[i]);
}

void RungeKuttaFehlberg2Integrator::Advance(double h)
{
    const double* y0 = workVectors[1];
    const double* k1 = workVectors[2];
    const double* k2 = workVectors[3];
    const double* k3 = odeDerivs;
    for (uint32_t i = 0; i < nOde; ++i)
        odeStates[i] = y0[i] + (h / 512.0) * (k1[i] + 510.0 * k2[i] + k3[i]);
}
