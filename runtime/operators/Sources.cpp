#include "runtime/operators/Sources.h"

#include <cmath>

// Written as !(t >= tz) so that a NaN on either side counts as before the start.

double Sources::Ramp(double t, double tz)
{
    if (!(t >= tz))
        return 0.0;
    return t - tz;
}

double Sources::Harmonic(double t, double tz, double w, double p)
{
    if (!(t >= tz))
        return 0.0;
    double arg = w * (t - tz) + p;
    return std::sin(arg);
}
