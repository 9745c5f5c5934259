/*
 * Supplies Fehlberg's 4(5) stage points, error estimate and fifth-order update to
 * EmbeddedRungeKuttaIntegrator. Each SetStagePoint call first keeps the derivative just evaluated
 * in odeDerivs as the previous stage's k, then places the next point. The calls must therefore
 * come in order 2 to 6, each after an evaluation. k1 and y0 come from work vectors 2 and 1, and k6
 * is odeDerivs after the last evaluation.
 */
#include "engine/integrators/RungeKuttaFehlberg5Integrator.h"

#include <cmath>

namespace {

const char* const kStageMessages[] = {"Second derivative evaluation.", "Third derivative evaluation.",
                                      "Fourth derivative evaluation.", "Fifth derivative evaluation.",
                                      "Sixth derivative evaluation."};

const EmbeddedRungeKuttaIntegrator::Pair kFehlberg45 = {6, 752400.0, 0.8, 0.9, 0.2, kStageMessages};

}  // namespace

RungeKuttaFehlberg5Integrator::RungeKuttaFehlberg5Integrator() : EmbeddedRungeKuttaIntegrator(kFehlberg45)
{
    algorithmId = AlgorithmRungeKuttaFehlberg5;
    currentOrder = 5;
}

RungeKuttaFehlberg5Integrator::~RungeKuttaFehlberg5Integrator() {}

// Fehlberg's coefficients over common denominators.
void RungeKuttaFehlberg5Integrator::SetStagePoint(int stage, double t0, double h)
{
    const double* y0 = workVectors[1];
    const double* k1 = workVectors[2];
    double* k2 = workVectors[3];
    double* k3 = workVectors[4];
    double* k4 = workVectors[5];
    double* k5 = workVectors[6];
    double* y = odeStates;
    // f holds the derivatives at the point the previous call placed.
    const double* f = odeDerivs;
    switch (stage) {
    case 2:
        *indVar = t0 + h / 4.0;
        for (uint32_t i = 0; i < nOde; ++i)
            y[i] = y0[i] + (h / 4.0) * k1[i];
        break;
    case 3:
        *indVar = t0 + 3.0 * h / 8.0;
        for (uint32_t i = 0; i < nOde; ++i) {
            k2[i] = f[i];
            y[i] = y0[i] + (3.0 * h / 32.0) * (k1[i] + 3.0 * k2[i]);
        }
        break;
    case 4:
        *indVar = t0 + 12.0 * h / 13.0;
        for (uint32_t i = 0; i < nOde; ++i) {
            k3[i] = f[i];
            // The coefficients sum to 2028 = 2197 times 12/13, which matches the stage time; the
            // other stages check the same way.
            y[i] = y0[i] + (h / 2197.0) * (1932.0 * k1[i] - 7200.0 * k2[i] + 7296.0 * k3[i]);
        }
        break;
    case 5:
        *indVar = t0 + h;
        for (uint32_t i = 0; i < nOde; ++i) {
            k4[i] = f[i];
            y[i] = y0[i] + (h / 4104.0) * (8341.0 * k1[i] - 32832.0 * k2[i] + 29440.0 * k3[i] - 845.0 * k4[i]);
        }
        break;
    // Stage 6 and any number other than 2 to 5 land here.
    default:
        *indVar = t0 + h / 2.0;
        for (uint32_t i = 0; i < nOde; ++i) {
            k5[i] = f[i];
            y[i] = y0[i] + (h / 20520.0) * (-6080.0 * k1[i] + 41040.0 * k2[i] - 28352.0 * k3[i] +
                                            9295.0 * k4[i] - 5643.0 * k5[i]);
        }
        break;
    }
}

void RungeKuttaFehlberg5Integrator::EstimateErrors()
{
    const double* k1 = workVectors[2];
    const double* k3 = workVectors[4];
    const double* k4 = workVectors[5];
    const double* k5 = workVectors[6];
    const double* k6 = odeDerivs;
    // Equals 752400/h times the gap between the fourth- and fifth-order solutions, up to sign; k2
    // carries no weight in either.
    for (uint32_t i = 0; i < nOde; ++i)
        currentErrors[i] =
            std::fabs(-2090.0 * k1[i] + 22528.0 * k3[i] + 21970.0 * k4[i] - 15048.0 * k5[i] - 27360.0 * k6[i]);
}

void RungeKuttaFehlberg5Integrator::Advance(double h)
{
    const double* y0 = workVectors[1];
    const double* k1 = workVectors[2];
    const double* k3 = workVectors[4];
    const double* k4 = workVectors[5];
    const double* k5 = workVectors[6];
    const double* k6 = odeDerivs;
    // The weights sum to 7618050, so a constant derivative f gives y0 + h f; k2 is again unused.
    for (uint32_t i = 0; i < nOde; ++i)
        odeStates[i] = y0[i] + (h / 7618050.0) * (902880.0 * k1[i] + 3953664.0 * k3[i] + 3855735.0 * k4[i] -
                                                  1371249.0 * k5[i] + 277020.0 * k6[i]);
}
