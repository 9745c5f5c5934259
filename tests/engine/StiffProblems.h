#pragma once
// The classical stiff test problems, as right-hand sides f(t, y) for the test harness.

namespace stiff {

// Robertson's chemical kinetics; y0 + y1 + y2 is conserved.
inline void Robertson(double, const double* y, double* f)
{
    f[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    f[2] = 3e7 * y[1] * y[1];
    f[1] = -f[0] - f[2];
}

// HIRES, eight reactions of plant physiology.
inline void Hires(double, const double* y, double* f)
{
    f[0] = -1.71 * y[0] + 0.43 * y[1] + 8.32 * y[2] + 0.0007;
    f[1] = 1.71 * y[0] - 8.75 * y[1];
    f[2] = -10.03 * y[2] + 0.43 * y[3] + 0.035 * y[4];
    f[3] = 8.32 * y[1] + 1.71 * y[2] - 1.12 * y[3];
    f[4] = -1.745 * y[4] + 0.43 * y[5] + 0.43 * y[6];
    f[5] = -280.0 * y[5] * y[7] + 0.69 * y[3] + 1.71 * y[4] - 0.43 * y[5] + 0.69 * y[6];
    f[6] = 280.0 * y[5] * y[7] - 1.81 * y[6];
    f[7] = -f[6];
}

// Van der Pol in the scaled form of the stiff test sets, epsilon = 1e-6 (a parameter
// of 1000 in time units of the slow motion).
inline void VanDerPol(double, const double* y, double* f)
{
    f[0] = y[1];
    f[1] = ((1.0 - y[0] * y[0]) * y[1] - y[0]) / 1e-6;
}

}  // namespace stiff
