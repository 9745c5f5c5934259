#pragma once
// Signals of time: t is the independent variable, tz the start time. Before the start
// (and for a NaN t or tz) every source is 0.
//
// Step and Pulse are inline: generated models call them several times in every
// derivative evaluation.
#include <cstdint>

#include "runtime/operators/IntegerConversion.h"

class Sources {
public:
    Sources() = delete;

    static double Step(double t, double tz)
    {
        // Written as !(t >= tz) so that a NaN on either side counts as before the start.
        if (!(t >= tz))
            return 0.0;
        return 1.0;
    }
    static double Ramp(double t, double tz);
    // Period p, width w: 1 on [tz + k p, tz + k p + w).
    static double Pulse(double t, double tz, double p, double w)
    {
        if (!(t >= tz))
            return 0.0;
        const double d = t - tz;
        // Inside the first period the quotient d / p lies below 1 and truncates to 0, so
        // the remainder is d itself and no division is needed. The bounds keep d and p
        // normal and d / p far from underflow, so the only flag the division would have
        // raised is inexact: result and status are those of the full formula.
        if (d >= 0x1p-960 && d < p && p <= 0x1p+60)
            return d < w ? 1.0 : 0.0;
        return PulseRemainder(d, p, w);
    }
    // Angular frequency w, phase p: sin(w (t - tz) + p).
    static double Harmonic(double t, double tz, double w, double p);

private:
    // Pulse from the time since the start on: the remainder after whole periods.
    static double PulseRemainder(double d, double p, double w)
    {
        // A period of 0 or a quotient beyond 32 bits gives INT_MIN with the invalid flag.
        const int32_t n = TruncateToInt32(d / p);
        const double r = d - n * p;
        return r < w ? 1.0 : 0.0;
    }
};
