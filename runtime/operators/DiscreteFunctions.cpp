#include "runtime/operators/DiscreteFunctions.h"

#include <climits>
#include <cmath>

#include "runtime/operators/IntegerConversion.h"

int32_t DiscreteFunctions::LogicalSwitch(bool cond, int32_t a, int32_t b)
{
    return cond ? a : b;
}

double DiscreteFunctions::RealSwitch(bool cond, double a, double b)
{
    return cond ? a : b;
}

double DiscreteFunctions::FunctionSwitch(double x, double vneg, double vzero, double vpos)
{
    if (x < 0.0)
        return vneg;
    if (x > 0.0)
        return vpos;
    return vzero;  // zero and NaN
}

double DiscreteFunctions::DeadSpace(double lo, double hi, double x)
{
    if (hi > lo) {
        if (x > hi)
            return x - hi;
        if (x > lo)
            return 0.0;
    }
    return x - lo;
}

double DiscreteFunctions::Limiter(double lo, double hi, double x, bool soft)
{
    double g = lo;  // also for an empty band and a NaN x
    if (hi > lo) {
        if (x > hi)
            g = hi;
        else if (x > lo)
            g = x;
    }
    return soft ? g + 0.01 * (x - g) : g;
}

int32_t DiscreteFunctions::Modulus(int32_t a, int32_t b)
{
    // The two divisions the processor refuses get the values of a - b * trunc(a / b):
    // with b = 0 that is a, and INT_MIN by -1 divides exactly.
    if (b == 0)
        return a;
    if (b == -1)
        return 0;
    return a % b;
}

int32_t DiscreteFunctions::Sgn(double x)
{
    if (x > 0.0)
        return 1;
    if (x < 0.0)
        return -1;
    return 0;
}

double DiscreteFunctions::Sign(double a, double b)
{
    if (b > 0.0)
        return std::fabs(a);
    if (b < 0.0)
        return -std::fabs(a);
    return std::fabs(a) * 0.0;
}

double DiscreteFunctions::Quantizer(double q, double x)
{
    if (q == 0.0)
        return x;
    // Out of range (or NaN) gives INT_MIN with the invalid flag, as the processor does.
    int32_t n = TruncateToInt32(std::fabs(x / q) + 0.5);
    if (x > 0.0)
        return n * q;
    if (x < 0.0)
        return -(n * q);
    return 0.0;
}
