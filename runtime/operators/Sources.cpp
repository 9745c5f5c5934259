#include "runtime/operators/Sources.h"

#include <cmath>

#include "runtime/operators/IntegerConversion.h"

// Written as !(t >= tz) so that a NaN on either side counts as before the start.

double Sources::Ramp(double t, double tz)
{
    if (!(t >= tz))
        return 0.0;
    return t - tz;
}

double Sources::PulseRemainder(double d, double p, double w)
{
    // A period of 0 or a quotient beyond 32 bits gives INT_MIN with the invalid flag.
    int32_t n = TruncateToInt32(d / p);
    double r = d - n * p;
    return r < w ? 1.0 : 0.0;
}

double Sources::Harmonic(double t, double tz, double w, double p)
{
    if (!(t >= tz))
        return 0.0;
    double arg = w * (t - tz) + p;
    return std::sin(arg);
}
